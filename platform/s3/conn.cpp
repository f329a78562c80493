/*
 * Carries HTTP exchanges one after another over a single socket, plain or TLS, as coroutines that
 * report I/O failures in an Io. Connect comes first; then each exchange is one Write, one ReadHead
 * and as many ReadBody calls as the body takes. These steps set their deadline on the lowest TCP
 * stream, whose timer covers the TLS traffic above it too. The reading steps share buffer_, so
 * bytes read past the end of one wait there for the next.
 */
#include "platform/s3/conn.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>

namespace platform::s3::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The head of an answer is small; a store that sends more is not one.
constexpr size_t kHeadLimit = 16 << 10;

// end_of_stream (closed before an answer began) and partial_message (closed in the middle of one)
// belong to Beast's HTTP category but mean a lost connection, so they count as kBroken, like
// socket errors. What is left of that category, such as a head over kHeadLimit, is kBadAnswer.
Failure Classify(const error_code& ec) {
  if (ec == beast::error::timeout) return Failure::kTimedOut;
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return Failure::kBadAnswer;
  }
  return Failure::kBroken;
}

}  // namespace

// With target.tls set, tls_context must be set too, as it is dereferenced here. With the default
// read_chunk of 64 KiB the buffer may grow to 64 + 16 = 80 KiB.
Conn::Conn(const asio::any_io_executor& ex, const Target& target)
    : stream_(target.tls ? std::variant<Plain, Tls>(std::in_place_index<1>, ex, *target.tls_context)
                         : std::variant<Plain, Tls>(std::in_place_index<0>, ex)),
      buffer_(std::max<size_t>(target.options.read_chunk, 64 << 10) + kHeadLimit) {
  // Beast reads at most the buffer's free capacity (at least 512 bytes) at a time: without room
  // kept, a body came in reads of a few hundred bytes, each a system call and a timer change.
  buffer_.reserve(std::max<size_t>(target.options.read_chunk, 64 << 10));
}

beast::tcp_stream& Conn::Lowest() {
  if (auto* tls = std::get_if<Tls>(&stream_)) return beast::get_lowest_layer(*tls);
  return std::get<Plain>(stream_);
}

asio::awaitable<Io> Conn::Connect(const Target& t, Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  Io io;
  error_code ec;
  tcp::resolver::results_type endpoints;
  asio::ip::address address = asio::ip::make_address(t.host, ec);
  const bool literal = !ec;
  unsigned short port = static_cast<unsigned short>(std::stoul(t.port));
  if (literal) {
    endpoints = tcp::resolver::results_type::create(tcp::endpoint(address, port), t.host, t.port);
  } else {
    // A name: the lookup runs on the resolver's own thread; the timer cuts it short. Both hold
    // the resolver, as the timer may fire after the lookup has finished.
    auto resolver = std::make_shared<tcp::resolver>(ex);
    asio::steady_timer timer(ex);
    timer.expires_at(deadline);
    timer.async_wait([resolver](const error_code& e) {
      if (!e) resolver->cancel();
    });
    ec = {};
    endpoints = co_await resolver->async_resolve(t.host, t.port, tcp::resolver::numeric_service,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled lookup reports only that it was aborted, so the clock decides between a time-out
    // and a name that did not resolve.
    bool late = std::chrono::steady_clock::now() >= deadline;
    timer.cancel();
    if (ec) {
      io.failure = late ? Failure::kTimedOut : Failure::kUnreachable;
      io.ec = ec;
      co_return io;
    }
  }
  // Set once for both steps: the same expiry stays in force through the TLS handshake.
  Lowest().expires_at(deadline);
  co_await Lowest().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    io.failure = ec == beast::error::timeout ? Failure::kTimedOut : Failure::kUnreachable;
    io.ec = ec;
    co_return io;
  }
  Lowest().socket().set_option(tcp::no_delay(true), ec);
  if (auto* tls = std::get_if<Tls>(&stream_)) {
    // The server name extension carries host names only, not addresses; the certificate check set
    // up next handles both.
    if (!literal) SSL_set_tlsext_host_name(tls->native_handle(), t.host.c_str());
    tls->set_verify_callback(asio::ssl::host_name_verification(t.host));
    co_await tls->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      io.failure = ec == beast::error::timeout ? Failure::kTimedOut : Failure::kUnreachable;
      io.ec = ec;
      co_return io;
    }
  }
  co_return io;
}

asio::awaitable<Io> Conn::Write(Request& request, Deadline deadline) {
  Io io;
  Lowest().expires_at(deadline);
  // The count is filled in on failure too, so a caller can see whether part of the request had
  // gone out.
  io.bytes = co_await std::visit(
      [&](auto& s) { return http::async_write(s, request, asio::redirect_error(asio::use_awaitable, io.ec)); },
      stream_);
  if (io.ec) io.failure = Classify(io.ec);
  co_return io;
}

asio::awaitable<Io> Conn::ReadHead(Parser& parser, Deadline deadline) {
  Io io;
  parser.header_limit(kHeadLimit);
  Lowest().expires_at(deadline);
  co_await std::visit(
      [&](auto& s) {
        // This may read past the head; the surplus stays in buffer_ and becomes the start of the
        // body.
        return http::async_read_header(s, buffer_, parser, asio::redirect_error(asio::use_awaitable, io.ec));
      },
      stream_);
  if (io.ec) io.failure = Classify(io.ec);
  co_return io;
}

asio::awaitable<Io> Conn::ReadBody(Parser& parser, Deadline deadline) {
  Io io;
  Lowest().expires_at(deadline);
  co_await std::visit(
      [&](auto& s) { return http::async_read(s, buffer_, parser, asio::redirect_error(asio::use_awaitable, io.ec)); },
      stream_);
  if (io.ec == http::error::need_buffer) io.ec = {};  // the chunk is full
  if (io.ec) io.failure = Classify(io.ec);
  co_return io;
}

bool Conn::LooksAlive() {
  if (buffer_.size() != 0) return false;  // bytes beyond the last answer: out of step
  auto& socket = Lowest().socket();
  if (!socket.is_open()) return false;
  char c;
  // An open, quiet socket has nothing to read, so the peek fails with EAGAIN. A result of 0 means
  // the peer has closed, 1 means bytes nobody asked for, and other errors a dead socket.
  ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void Conn::Close() { Lowest().close(); }

}  // namespace platform::s3::detail
