/*
 * Sends one request to a port on the loopback address and splits the reply at the first blank line
 * into status, header text and body. The request is HTTP/1.0, so the reply ends when the server
 * closes the connection, and reading runs until then. Failures to connect or send leave the reply
 * text empty and so end in nullopt, as a reply without a blank line does.
 */
#pragma once
// A blocking HTTP/1.0 request (GET unless told) with a time-out on every wait, for servers that may not answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace admin_test {

struct Answer {
  int status = 0;
  std::string head;  // the status line and header fields
  std::string body;
};

inline std::optional<Answer> Fetch(uint16_t port, const std::string& target,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                                   const std::string& method = "GET") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // 1500 ms becomes 1 s and 500000 µs; the limit holds for one wait, not for the whole exchange.
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[8192];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return std::nullopt;
  Answer a;
  // In "HTTP/1.0 200 OK" the code is the three characters from offset 9, hence the minimum of 12.
  a.status = std::stoi(raw.substr(9, 3));
  a.head = raw.substr(0, head_end);
  a.body = raw.substr(head_end + 4);
  return a;
}

}  // namespace admin_test
