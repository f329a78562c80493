#pragma once
// Every configuration key the process reads, in one list: keys of the file that are none of
// them are warned of at start-up, by --check-config and at each reload, with the nearest one.
#include <optional>
#include <span>
#include <string_view>

namespace app {

// In the spelling of the README's table (keys are matched in any letter case).
std::span<const std::string_view> KnownKeys();

// The known key nearest to `key` (an edit distance within 40% of its length), if any.
std::optional<std::string_view> NearestKnownKey(std::string_view key);

// Whether the file's key is one the process reads, in any letter case.
bool IsKnownKey(std::string_view key);

}  // namespace app
