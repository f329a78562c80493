#pragma once
// The folders back end's files: folders made with their parents, and photo files created
// exclusively, written and flushed to stable storage. Blocking calls, for the file pool.
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace pkg::photostore {

// Bounds the search for a free name; past it the last "file exists" failure is answered.
inline constexpr int kMaxNameTries = 1000;

// `path` with every missing parent, permission bits 0777 before the umask. A folder that
// exists (or appears meanwhile) is success; failures read "mkdir <path>: <reason>".
platform::MaybeError MkdirAll(const std::string& path);

// The name a photo gets on its n-th try: `name` itself, then "<stem>_2.jpg", "<stem>_3.jpg", ...
std::string NameTry(std::string_view name, int n);

// An open photo file; closed (not removed) when dropped.
class PhotoFile {
 public:
  PhotoFile() = default;
  PhotoFile(const PhotoFile&) = delete;
  PhotoFile& operator=(const PhotoFile&) = delete;
  ~PhotoFile();

  // Creates folder + name exclusively (0666 before the umask). When the name is taken it tries
  // the next NameTry and leaves the name it used in `name`.
  platform::MaybeError Create(const std::string& folder, std::string& name);

  // Writes all bytes and flushes them to stable storage. On failure the file is closed and
  // removed, so no partial photo stays behind.
  platform::MaybeError WriteAndSync(std::string_view bytes);

  // Closes and removes the file (for a photo that no row will name); "remove <path>: <reason>".
  platform::MaybeError Remove();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  void Close();
  int fd_ = -1;
  std::string path_;
};

}  // namespace pkg::photostore
