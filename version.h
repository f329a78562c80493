#pragma once
// The build's version and commit, set by the build (CMake); "unknown" outside it.
#include <string_view>

namespace server {

#ifdef ABSENSI_VERSION
inline constexpr std::string_view kVersion = ABSENSI_VERSION;
#else
inline constexpr std::string_view kVersion = "unknown";
#endif
#ifdef ABSENSI_COMMIT
inline constexpr std::string_view kCommit = ABSENSI_COMMIT;
#else
inline constexpr std::string_view kCommit = "unknown";
#endif

}  // namespace server
