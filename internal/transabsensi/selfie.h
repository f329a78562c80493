#pragma once
// Selfie photos: the base64 part of a data URL, decoded and stored as a file of its own.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace internal::transabsensi {

// The piece between the first and the second comma; nullopt when there is no comma.
std::optional<std::string_view> SelfieBase64(std::string_view selfie);

// Standard alphabet with padding, line breaks skipped; "illegal base64 data at input byte N".
platform::MaybeError DecodeSelfie(std::string_view base64_text, std::string& out);

// `path` with every missing parent, permission bits 0777 before the umask. A folder that
// exists (or appears meanwhile) is success; failures read "mkdir <path>: <reason>".
platform::MaybeError MkdirAll(const std::string& path);

// Adds to photo_stored_bytes_total: the bytes of a photo whose attendance row went in.
void CountPhotoStored(uint64_t bytes);

// The open photo file; closed (not removed) when dropped.
class PhotoFile {
 public:
  PhotoFile() = default;
  PhotoFile(const PhotoFile&) = delete;
  PhotoFile& operator=(const PhotoFile&) = delete;
  ~PhotoFile();

  // Creates folder + name exclusively (0666 before the umask). When the name is taken it tries
  // "<stem>_2.jpg", "<stem>_3.jpg", ... and leaves the name it used in `name`.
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

// Clock texts of one reading in local time.
struct ClockTexts {
  std::string clock;      // 07:05:09
  std::string timestamp;  // 2026-12-23_07_05_09
  std::string month;      // 202612
};
ClockTexts FormatClock(std::time_t t);

}  // namespace internal::transabsensi
