#pragma once
// An open file for reading, sent by the server without reading it into memory.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace platform::http {

// Owns one read-only file descriptor; closed on destruction. Size, time and kind are taken once,
// at open, so a response keeps the length it announced even if the file changes meanwhile.
class File {
 public:
  explicit File(int fd);  // takes ownership; reads size, time and kind with fstat
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  struct timespec mtime() const {
    return mtime_;
  }  // modification time
  bool is_directory() const { return is_directory_; }
  bool ok() const { return stat_errno_ == 0; }  // false when fstat failed
  int stat_errno() const { return stat_errno_; }

  // Reads up to n bytes at offset: the count read (0 at the end), or -1 with errno set.
  ssize_t ReadAt(void* buf, size_t n, uint64_t offset) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  struct timespec mtime_ {};
  bool is_directory_ = false;
  int stat_errno_ = 0;
};

// Outcome of opening a file: the file, or the errno and its text.
struct OpenedFile {
  std::shared_ptr<File> file;  // null on failure
  int error_number = 0;
  std::string error;
};

// Opens path read-only (close-on-exec, plus extra_flags for open(2)). Directories open too;
// callers check is_directory().
OpenedFile OpenFile(const std::string& path, int extra_flags = 0);

}  // namespace platform::http
