#pragma once
// The one flow behind clock-in and clock-out, with the wall clock passed in.
#include <ctime>
#include <string>

#include "graph/model/models_gen.h"
#include "platform/error/error.h"

namespace internal::transabsensi::detail {

enum class ClockKind { In, Out };

using WallClock = std::time_t (*)();

platform::Result<graph::model::TransAbsensiResponse> ClockAbsensi(
    ClockKind kind, const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
    const std::string& currentLongitude, const std::string& currentDistance, const std::string& selfie,
    const std::string& token, const std::string& isSelfie, WallClock now);

}  // namespace internal::transabsensi::detail
