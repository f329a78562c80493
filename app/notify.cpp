/*
 * Turns the socket name from the environment into a Unix address and sends the state there as one
 * datagram, on a descriptor that lives only for the call.
 */
#include "app/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace app {

platform::MaybeError NotifyServiceManager(std::string_view state) {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || *where == '\0') return std::nullopt;
  const std::string_view name(where);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path may fill sun_path to its last byte: it then goes without a closing NUL, which Linux
  // accepts.
  if ((name[0] != '/' && name[0] != '@') || name.size() < 2 || name.size() > sizeof addr.sun_path) {
    return platform::Error{"NOTIFY_SOCKET \"" + std::string(name) + "\" is neither a socket path nor an @name"};
  }
  std::memcpy(addr.sun_path, name.data(), name.size());
  // "@mgr" counts 4 bytes past the offset, "/run/n" 6 and then 1 more; counting zero bytes after
  // an abstract name would address another socket.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') {
    addr.sun_path[0] = '\0';  // an abstract name: no file, and exactly this long
  } else if (name.size() < sizeof addr.sun_path) {
    ++length;  // the path's closing NUL
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Error{std::string("notify socket: ") + std::strerror(errno)};
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                          reinterpret_cast<const sockaddr*>(&addr), length);
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (sent < 0) return platform::Error{"notify " + std::string(name) + ": " + std::strerror(err)};
  return std::nullopt;
}

}  // namespace app
