/*
 * Opens a log file for appending and, on Reopen, swaps a newly opened file in under the same
 * descriptor number, so callers holding fd() need no update.
 */
#include "platform/log/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error/path_error.h"

namespace platform::log {

namespace {

int OpenAppend(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<LogFile> LogFile::Open(std::string path) {
  int fd = OpenAppend(path);
  if (fd < 0) return Result<LogFile>::Fail(PathError("open", path, errno));
  return Result<LogFile>::Ok(std::unique_ptr<LogFile>(new LogFile(std::move(path), fd)));
}

LogFile::~LogFile() { ::close(fd_); }

MaybeError LogFile::Reopen() {
  int fresh = OpenAppend(path_);
  if (fresh < 0) return Error{PathError("open", path_, errno)};
  int moved;
  do {
    // Descriptor flags are not copied by duplication, so close-on-exec is asked for again.
    moved = ::dup3(fresh, fd_, O_CLOEXEC);
  } while (moved < 0 && (errno == EINTR || errno == EBUSY));
  // Saved first, as close may overwrite errno.
  int err = errno;
  ::close(fresh);
  if (moved < 0) return Error{PathError("dup3", path_, err)};
  return std::nullopt;
}

}  // namespace platform::log
