#include "platform/offload/cached_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::offload {

namespace {

// RESOLVE_CACHED fails (EAGAIN) where the lookup would need I/O; O_NONBLOCK keeps a FIFO or a
// device from holding the open. Kernels without openat2, or filters refusing it, fail too.
int OpenCached(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_CACHED;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// Reads the whole of fd, `size` bytes by fstat, into out (sized one byte past it, to see the end);
// RWF_NOWAIT fails (EAGAIN) where a page is not cached. A read that stops short at `size` is the
// end, so a cached file takes one read, not a second one to see nothing more.
bool ReadAll(int fd, size_t size, std::string& out) {
  size_t got = 0;
  while (got < out.size()) {
    iovec part{out.data() + got, out.size() - got};
    ssize_t n = ::preadv2(fd, &part, 1, static_cast<off_t>(got), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<size_t>(n);
    if (n == 0 || (got == size && static_cast<size_t>(n) < part.iov_len)) {
      out.resize(got);
      return true;
    }
  }
  return false;  // grown since fstat: left to the ordinary read
}

}  // namespace

bool ReadCachedFile(const std::string& path, size_t max, std::string& out) {
  out.clear();
  int fd = OpenCached(path);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size) + 1);
    ok = ReadAll(fd, static_cast<size_t>(st.st_size), out);
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace platform::offload
