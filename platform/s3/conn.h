#pragma once
// One connection to the store (plain TCP, or TLS over it) with its read buffer, and the settings
// every connection of a Client shares. A connection belongs to one event loop.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "platform/s3/client.h"

namespace platform::s3::detail {

namespace beast = boost::beast;
namespace http = beast::http;

// The endpoint as read from Options::endpoint, with the settings, shared read-only by the Client,
// its pools and bodies still being read (so it outlives whichever ends first).
struct Target {
  Options options;
  bool tls = false;
  std::string host;         // to connect to: a name or an address (IPv6 without brackets)
  std::string port;         // "80" when the URL names none
  std::string host_header;  // the URL's authority as given (bucket first when virtual-hosted)
  std::string path_prefix;  // "/bucket" in path style, "" virtual-hosted
  std::string display;      // host:port for messages
  std::unique_ptr<boost::asio::ssl::context> tls_context;
};

using Request = http::request<http::span_body<const char>>;
using Parser = http::response_parser<http::buffer_body>;

// How an exchange with the store ended below HTTP.
enum class Failure { kNone, kTimedOut, kUnreachable, kBroken, kBadAnswer };

struct Io {
  Failure failure = Failure::kNone;
  boost::system::error_code ec;
  size_t bytes = 0;  // written by Write
};

class Conn {
 public:
  Conn(const boost::asio::any_io_executor& ex, const Target& target);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  using Deadline = std::chrono::steady_clock::time_point;
  // Each fails as kTimedOut once the deadline passes.
  // Resolves the host, connects and (for TLS) shakes hands.
  boost::asio::awaitable<Io> Connect(const Target& target, Deadline deadline);
  boost::asio::awaitable<Io> Write(Request& request, Deadline deadline);
  // Until the answer's head is in.
  boost::asio::awaitable<Io> ReadHead(Parser& parser, Deadline deadline);
  // Into the parser's body buffer until it is full or the body complete.
  boost::asio::awaitable<Io> ReadBody(Parser& parser, Deadline deadline);
  // No round trip: whether the store has not closed the connection (nor sent anything unasked).
  bool LooksAlive();
  void Close();

  std::chrono::steady_clock::time_point idle_since{};

 private:
  using Plain = beast::tcp_stream;
  using Tls = beast::ssl_stream<beast::tcp_stream>;
  beast::tcp_stream& Lowest();

  std::variant<Plain, Tls> stream_;
  beast::flat_buffer buffer_;
};

}  // namespace platform::s3::detail
