/*
 * Gives both attendance operations a single coroutine, told apart by a ClockKind argument; deps
 * and request are held by reference, so both must outlive the awaited call.
 */
#pragma once
// The one flow behind clock-in and clock-out.
#include <boost/asio/awaitable.hpp>

#include "internal/dependencies.h"
#include "internal/transabsensi/transabsensi.h"
#include "platform/error/error.h"

namespace internal::transabsensi::detail {

enum class ClockKind { In, Out };

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> ClockAbsensi(const Dependencies& deps, ClockKind kind,
                                                                            const ClockRequest& request);

}  // namespace internal::transabsensi::detail
