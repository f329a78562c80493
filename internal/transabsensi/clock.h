#pragma once
// The one flow behind clock-in and clock-out.
#include <string>

#include "internal/dependencies.h"
#include "internal/transabsensi/transabsensi.h"
#include "platform/error/error.h"

namespace internal::transabsensi::detail {

enum class ClockKind { In, Out };

platform::Result<TransAbsensiResponse> ClockAbsensi(
    const Dependencies& deps, ClockKind kind, const std::string& staff_id, const std::string& company_id,
    const std::string& current_latitude, const std::string& current_longitude, const std::string& current_distance,
    const std::string& selfie, const std::string& token, const std::string& is_selfie);

}  // namespace internal::transabsensi::detail
