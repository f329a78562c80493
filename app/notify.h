#pragma once
// Start-up and stop as the service manager sees them (a unit of Type=notify): "READY=1" once the
// server listens, "STOPPING=1" when a drain begins. Each is one datagram to the socket that
// NOTIFY_SOCKET names: a path, or an abstract socket name after "@". Without NOTIFY_SOCKET (not
// started by a service manager) nothing is sent.
#include <string_view>

#include "platform/error/error.h"

namespace app {

// Sends `state` ("READY=1") without waiting: a manager that does not take it leaves it unsent,
// with the failure returned. None when sent or when there is no NOTIFY_SOCKET.
platform::MaybeError NotifyServiceManager(std::string_view state);

}  // namespace app
