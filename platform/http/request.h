#pragma once
// One parsed HTTP request as handlers see it.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/http/context.h"

namespace platform::http {

struct Request {
  explicit Request(const boost::beast::http::fields& h) : headers(h) {}
  // Route parameters and the method point into this object and the parsed message: never copied.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string_view method;  // as sent, case kept
  boost::beast::http::verb verb = boost::beast::http::verb::unknown;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string target;     // request target as sent
  std::string raw_path;   // path part of the target as sent
  std::string path;       // raw_path with its escapes decoded
  std::string raw_query;  // after the first '?', without it
  const boost::beast::http::fields& headers;
  std::string body;  // the whole body, within the server's cap
  Context context;
  boost::asio::ip::tcp::endpoint remote;  // the client's address
  // The server's bounded pool for blocking work; a hijacked connection runs its blocking
  // steps here, never on its I/O thread.
  boost::asio::any_io_executor workers;
  // Holds the connection's place under the server's connection cap; whoever takes the connection
  // over (Hijack) keeps it for as long as it keeps the socket.
  std::shared_ptr<const void> connection;

  // First value of a header, or "" when absent.
  std::string_view Header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string_view{} : std::string_view(it->value());
  }
  std::string_view Host() const { return Header("Host"); }

  // Text of the route parameter {name}, or "" when the route has none of that name.
  std::string_view Param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return v;
    }
    return {};
  }

  // The path the router matches: the decoded path, unless the path as sent holds an escape that
  // escaping the decoded path would not produce (such as %2F); then the path as sent.
  std::string_view RoutingPath() const;

  // Filled by the router: names point into the route's pattern, values into path or raw_path.
  std::vector<std::pair<std::string_view, std::string_view>> params;
  // The matched route's pattern, set by the router (it outlives the request); empty for a 404.
  std::string_view route;
  // What the handler served, for the access log: a GraphQL operation's name, when it has one.
  std::string operation_name;
};

}  // namespace platform::http
