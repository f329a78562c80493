/*
 * Opens files and reads them by offset, repeating calls a signal interrupted and reporting other
 * failures through errno values.
 */
#include "platform/http/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::http {

// A failed fstat still leaves the descriptor owned, so the destructor closes it when OpenFile
// gives up on the file.
File::File(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    stat_errno_ = errno;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  mtime_ = st.st_mtim;
  is_directory_ = S_ISDIR(st.st_mode);
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t File::ReadAt(void* buf, size_t n, uint64_t offset) const {
  for (;;) {
    // pread leaves the descriptor's position alone, so readers sharing one File do not disturb
    // each other. A short count is returned as it is.
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

OpenedFile OpenFile(const std::string& path, int extra_flags) {
  OpenedFile out;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.error_number = errno;
    out.error = std::strerror(errno);
    return out;
  }
  auto file = std::make_shared<File>(fd);
  if (!file->ok()) {
    out.error_number = file->stat_errno();
    out.error = std::strerror(out.error_number);
    return out;
  }
  out.file = std::move(file);
  return out;
}

}  // namespace platform::http
