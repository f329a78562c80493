#pragma once
// The one flow behind clock-in and clock-out.
#include <string>

#include "internal/dependencies.h"
#include "internal/transabsensi/transabsensi.h"
#include "platform/error/error.h"

namespace internal::transabsensi::detail {

enum class ClockKind { In, Out };

platform::Result<TransAbsensiResponse> ClockAbsensi(
    const Dependencies& deps, ClockKind kind, const std::string& staffId, const std::string& companyId,
    const std::string& currentLatitude, const std::string& currentLongitude, const std::string& currentDistance,
    const std::string& selfie, const std::string& token, const std::string& isSelfie);

}  // namespace internal::transabsensi::detail
