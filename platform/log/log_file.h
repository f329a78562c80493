#pragma once
// A log file the process appends to under a name, reopened on demand so that it can be rotated
// by renaming (logrotate's default, with a postrotate signal): the old file keeps what was
// written before the reopen, a new one under the name gets the rest.
//
// Writers use fd() with write(2) from any thread. Reopen points that same descriptor at the new
// file in one step (dup2), so a concurrent line goes whole to one file or the other, and no
// writer ever holds a closed descriptor.
#include <memory>
#include <string>

#include "platform/error/error.h"

namespace platform::log {

class LogFile {
 public:
  // Opens (creating, mode 0644 before the umask) the file to append to.
  static Result<LogFile> Open(std::string path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Opens the name again; on failure the descriptor stays on the file it had.
  MaybeError Reopen();

 private:
  LogFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace platform::log
