#pragma once
// The server's own framing steps, shared with the fuzz target.
#include <string>

#include <boost/beast/http/verb.hpp>

#include "platform/http/response.h"

namespace platform::http {

// Completes w's header (Content-Type sniffed when unset, Content-Length, Date, Connection) and
// writes the status line and header block into head. keep_alive turns false when the handler
// asked to close. Returns whether a body follows the head.
bool SerializeHead(ResponseWriter& w, boost::beast::http::verb verb, unsigned version, bool& keep_alive,
                   std::string& head);

}  // namespace platform::http
