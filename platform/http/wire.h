#pragma once
// The server's own framing steps, shared with the fuzz target.
#include <cstddef>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/http/response.h"

namespace platform::http {

// Writes the status line and header block into head: w's header completed as the server sends it
// (Content-Type sniffed when unset, Content-Length, Date, Connection), w itself left as it is.
// keep_alive turns false when the handler asked to close. Returns whether a body follows the head.
bool SerializeHead(const ResponseWriter& w, boost::beast::http::verb verb, unsigned version, bool& keep_alive,
                   std::string& head);

// Feeds bytes to a request parser and returns how many it used. A field too long for the header
// container (64 KiB and more, which it throws for) comes back as header_limit, like a header
// block over the parser's limit.
size_t ParseSome(boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
                 boost::asio::const_buffer bytes, boost::system::error_code& ec);

// What the parser lets through but the request's framing or Host forbids, checked once its header
// is in: 0 when sound, else the status to answer before closing the connection. 400: a
// Transfer-Encoding whose codings (every field's, in order) do not end in a single "chunked", one
// in an HTTP/1.0 request, one beside Content-Length; an HTTP/1.1 request without Host, more than
// one Host, or one that is no host and port. 501: a coding before "chunked", as none is decoded.
unsigned FramingFault(const boost::beast::http::fields& fields, unsigned version);

}  // namespace platform::http
