#include "platform/http/fileserver_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

// Flags of the file that is sent: never blocks on a FIFO, never becomes a terminal.
constexpr int kSendFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// Links followed in one lookup, as the kernel allows.
constexpr int kMaxLinks = 40;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

OpenedFile Failed(int error_number) {
  OpenedFile out;
  out.error_number = error_number;
  out.error = std::strerror(error_number);
  return out;
}

OpenedFile Opened(Fd fd) {
  auto file = std::make_shared<File>(fd.release());
  if (!file->ok()) return Failed(file->stat_errno());
  OpenedFile out;
  out.file = std::move(file);
  return out;
}

int OpenAt(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Appends the non-empty elements of a slash-separated path to `parts`, in order, at `at`.
void Split(std::string_view path, std::deque<std::string>& parts, std::deque<std::string>::iterator at) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) elements.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts.insert(at, elements.begin(), elements.end());
}

// The fallback: one element at a time, each opened without following a link; a link's text is
// read and its elements take its place. Folders passed are kept open, so ".." goes back to the
// folder actually passed and can never climb above the first.
OpenedFile Walk(Fd root, std::string_view relative) {
  if (!relative.empty() && relative.front() == '/') return Failed(EXDEV);
  std::vector<Fd> folders;
  folders.push_back(std::move(root));
  std::deque<std::string> parts;
  Split(relative, parts, parts.end());
  int links = 0;
  while (!parts.empty()) {
    std::string name = std::move(parts.front());
    parts.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() == 1) return Failed(EXDEV);
      folders.pop_back();
      continue;
    }
    Fd step(OpenAt(folders.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (step.get() < 0) return Failed(errno);
    struct stat st {};
    if (::fstat(step.get(), &st) != 0) return Failed(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Failed(ELOOP);
      char target[4096];
      ssize_t n = ::readlinkat(step.get(), "", target, sizeof target);
      if (n < 0) return Failed(errno);
      if (static_cast<size_t>(n) == sizeof target) return Failed(ENAMETOOLONG);
      std::string_view text(target, static_cast<size_t>(n));
      if (text.empty()) return Failed(ENOENT);
      if (text.front() == '/') return Failed(EXDEV);
      Split(text, parts, parts.begin());
      continue;
    }
    if (parts.empty()) {
      // Opened again by name for reading; a link swapped in meanwhile fails with ELOOP.
      Fd file(OpenAt(folders.back().get(), name.c_str(), kSendFlags | O_NOFOLLOW));
      if (file.get() < 0) return Failed(errno);
      return Opened(std::move(file));
    }
    if (!S_ISDIR(st.st_mode)) return Failed(ENOTDIR);
    folders.push_back(std::move(step));
  }
  // The path ended at a folder ("", ".", "a/.."): open that one.
  Fd folder(OpenAt(folders.back().get(), ".", kSendFlags));
  if (folder.get() < 0) return Failed(errno);
  return Opened(std::move(folder));
}

}  // namespace

OpenedFile OpenBeneath(const std::string& root, std::string_view relative, BeneathMethod method) {
  // The system would read shorter names than the ones given.
  if (root.find('\0') != std::string::npos || relative.find('\0') != std::string_view::npos) return Failed(EINVAL);
  Fd folder(OpenAt(AT_FDCWD, root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Failed(errno);
  if (method == BeneathMethod::kWalk) return Walk(std::move(folder), relative);

  const std::string path(relative.empty() ? "." : relative);
  open_how how{};
  how.flags = static_cast<uint64_t>(kSendFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, folder.get(), path.c_str(), &how, sizeof how);
    if (fd >= 0) return Opened(Fd(static_cast<int>(fd)));
    int err = errno;
    // EAGAIN: a rename raced the lookup; ENOSYS, or EPERM from a seccomp filter: no openat2.
    if ((err == EINTR || err == EAGAIN) && attempt < 8) continue;
    if (err == ENOSYS || err == EPERM) return Walk(std::move(folder), relative);
    return Failed(err);
  }
}

}  // namespace platform::http
