#pragma once
// Handlers and middleware.
#include <functional>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
// Takes the next handler and returns the handler that runs before it.
using Middleware = std::function<Handler(Handler)>;

// Where a route's handler runs. kPool: on the bounded worker pool (it may block: files).
// kInline: on the connection's I/O thread, for handlers that never block; what such a handler
// must wait for it defers as a coroutine (ResponseWriter::Defer).
enum class Dispatch { kPool, kInline };

}  // namespace platform::http
