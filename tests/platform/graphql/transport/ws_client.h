#pragma once
// Test clients for the websocket transport: a Beast client whose every wait has a deadline, and a
// raw frame client for what Beast refuses to report (an end without a close frame) or to send.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace ws_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using namespace std::chrono_literals;

struct Handshake {
  std::vector<std::string> subprotocols;
  std::string origin;  // none when empty
};

class Client {
 public:
  Client() : ws_(io_) {}

  // Connects and upgrades on /query; false when the upgrade fails.
  bool Connect(uint16_t port, const Handshake& h = {}, std::string target = "/query") {
    beast::get_lowest_layer(ws_).expires_after(5s);
    error_code ec;
    beast::get_lowest_layer(ws_).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws_.set_option(websocket::stream_base::decorator([h](websocket::request_type& req) {
      std::string list;
      for (const auto& p : h.subprotocols) list += (list.empty() ? "" : ", ") + p;
      if (!list.empty()) req.set(beast::http::field::sec_websocket_protocol, list);
      if (!h.origin.empty()) req.set(beast::http::field::origin, h.origin);
    }));
    ws_.read_message_max(64u << 20);
    bool done = false;
    ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), target, [&](error_code e) {
      ec = e;
      done = true;
    });
    Run(done, 5s);
    beast::get_lowest_layer(ws_).expires_never();
    return done && !ec;
  }

  std::string Subprotocol() const {
    auto it = response_.find(beast::http::field::sec_websocket_protocol);
    return it == response_.end() ? std::string() : std::string(it->value());
  }

  bool Write(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    error_code ec;
    bool done = false;
    ws_.async_write(asio::buffer(text), [&](error_code e, size_t) {
      ec = e;
      done = true;
    });
    Run(done, 5s);
    return done && !ec;
  }

  // The next text message; none on close, error or timeout (see error()).
  std::optional<std::string> Read(std::chrono::milliseconds timeout = 5000ms) {
    error_code ec;
    bool done = false;
    buffer_.consume(buffer_.size());
    ws_.async_read(buffer_, [&](error_code e, size_t) {
      ec = e;
      done = true;
    });
    Run(done, timeout);
    if (!done) {
      timed_out_ = true;
      return std::nullopt;
    }
    error_ = ec;
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }

  bool timed_out() const { return timed_out_; }
  error_code error() const { return error_; }
  websocket::close_reason reason() const { return ws_.reason(); }

 private:
  // Runs the loop until done or the deadline; an unfinished operation is cancelled by closing.
  void Run(bool& done, std::chrono::milliseconds timeout) {
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(deadline - std::chrono::steady_clock::now());
    }
    if (!done) {
      beast::get_lowest_layer(ws_).socket().cancel();
      io_.restart();
      while (!done) io_.run_one_for(1s);
      done = false;
    }
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  error_code error_;
  bool timed_out_ = false;
};

// Frames by hand over a blocking socket; reads give up after 5 seconds.
class RawClient {
 public:
  RawClient() : socket_(io_) {}

  bool Connect(uint16_t port, const std::string& subprotocol, const std::string& target = "/query") {
    error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    struct timeval tv {
      5, 0
    };
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = "GET " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!subprotocol.empty()) req += "Sec-WebSocket-Protocol: " + subprotocol + "\r\n";
    req += "\r\n";
    asio::write(socket_, asio::buffer(req), ec);
    if (ec) return false;
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      ssize_t got = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      in_.append(chunk, static_cast<size_t>(got));
    }
    std::string head = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    return head.rfind("HTTP/1.1 101", 0) == 0;
  }

  // One masked frame (mask zero, so the payload goes as is).
  static std::string EncodeFrame(uint8_t opcode, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      f.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(payload.size() >> 8));
      f.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
      f.push_back(static_cast<char>(0x80 | 127));
      for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((uint64_t{payload.size()} >> (8 * i)) & 0xff));
    }
    f.append(4, '\0');
    f += payload;
    return f;
  }
  bool Send(uint8_t opcode, const std::string& payload) { return SendBytes(EncodeFrame(opcode, payload)); }
  bool SendText(const std::string& text) { return Send(0x1, text); }
  // Bytes as they are, many frames at once if need be; safe beside a reading thread.
  bool SendBytes(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(socket_.native_handle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Whether the last read failed because the server ended the connection (not a time-out).
  bool ended() const { return ended_; }

  struct Frame {
    uint8_t opcode = 0;
    std::string payload;
  };
  std::optional<Frame> ReadFrame() {
    uint8_t h[2];
    if (!ReadExact(h, 2)) return std::nullopt;
    uint64_t len = h[1] & 0x7f;
    if (len >= 126) {
      uint8_t ext[8];
      size_t k = len == 126 ? 2 : 8;
      if (!ReadExact(ext, k)) return std::nullopt;
      len = 0;
      for (size_t i = 0; i < k; ++i) len = (len << 8) | ext[i];
    }
    Frame f;
    f.opcode = h[0] & 0x0f;
    f.payload.resize(len);
    if (len > 0 && !ReadExact(reinterpret_cast<uint8_t*>(f.payload.data()), len)) return std::nullopt;
    return f;
  }
  // Skips text frames up to the close frame; returns its code and reason.
  std::optional<std::pair<uint16_t, std::string>> ReadClose() {
    for (;;) {
      auto f = ReadFrame();
      if (!f) return std::nullopt;
      if (f->opcode != 0x8) continue;
      if (f->payload.size() < 2) return std::make_pair(uint16_t{0}, std::string());
      uint16_t code =
          static_cast<uint16_t>((static_cast<uint8_t>(f->payload[0]) << 8) | static_cast<uint8_t>(f->payload[1]));
      return std::make_pair(code, f->payload.substr(2));
    }
  }

 private:
  bool ReadExact(uint8_t* out, size_t n) {
    size_t have = std::min(n, in_.size());
    std::copy_n(in_.data(), have, out);
    in_.erase(0, have);
    if (have == n) return true;
    // recv itself, so that the receive timeout applies.
    while (have < n) {
      ssize_t got = ::recv(socket_.native_handle(), out + have, n - have, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return false;
      }
      have += static_cast<size_t>(got);
    }
    return true;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string in_;  // read past the handshake, not yet taken
  bool ended_ = false;
};

}  // namespace ws_test
