/*
 * Cuts the base64 text out of a selfie data URL, decodes it, and stores photo bytes under a file
 * name no other request holds. Create must succeed before WriteAndSync or Remove, since it sets
 * the descriptor and path both work on. The destructor only closes the descriptor, so a photo that
 * is no longer wanted stays on disk until Remove is called.
 */
#include "internal/transabsensi/selfie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/encoding/base64.h"
#include "platform/error/path_error.h"
#include "platform/metrics/registry.h"

namespace internal::transabsensi {

namespace {
// Bounds the search for a free name; past it the last "file exists" failure is answered.
constexpr int kMaxNameTries = 1000;
}  // namespace

std::optional<std::string_view> SelfieBase64(std::string_view selfie) {
  size_t first = selfie.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = selfie.substr(first + 1);
  // Without a second comma, find gives npos and substr keeps everything to the end;
  // "data:image/jpeg;base64,AAAA" yields "AAAA".
  return rest.substr(0, rest.find(','));
}

platform::MaybeError DecodeSelfie(std::string_view base64_text, std::string& out) {
  return platform::encoding::base64::Decode(platform::encoding::base64::Alphabet::Standard, base64_text, out);
}

using platform::PathError;

// Works from the deepest element upwards by recursion: each call makes its parent first, then
// itself. A path that exists but is no directory fails with ENOTDIR.
platform::MaybeError MkdirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return platform::InternalError(PathError("mkdir", path, ENOTDIR));
  }
  // Make sure the parent exists, then this element.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  // For "/a/b/", i is 4 and j is 3, so the parent is "/a"; there j is 1, which ends the recursion
  // before the root.
  if (j > 1) {
    if (platform::MaybeError err = MkdirAll(path.substr(0, j - 1))) return err;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    // Saved at once, because the lstat below may overwrite errno.
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return platform::InternalError(PathError("mkdir", path, err));
  }
  return std::nullopt;
}

PhotoFile::~PhotoFile() { Close(); }

void PhotoFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// On success, name holds the file name really used: if "x.jpg" is taken, "x_2.jpg" is tried next,
// then "x_3.jpg". The caller must store that one, not the name it passed in.
platform::MaybeError PhotoFile::Create(const std::string& folder, std::string& name) {
  // Exclusive creation: two requests in the same second must not share (and truncate) a file.
  std::string_view stem = name;
  if (stem.ends_with(".jpg")) stem.remove_suffix(4);
  std::string candidate = name;
  for (int n = 1;; ++n) {
    if (n > 1) candidate = std::string(stem) + "_" + std::to_string(n) + ".jpg";
    std::string path = folder + candidate;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(path);
      name = std::move(candidate);
      return std::nullopt;
    }
    int err = errno;
    if (err == EINTR) {
      // Cancels the loop's increment, so an interrupted open retries the same name and uses up no
      // try.
      --n;
      continue;
    }
    if (err != EEXIST || n >= kMaxNameTries) return platform::InternalError(PathError("open", path, err));
  }
}

platform::MaybeError PhotoFile::WriteAndSync(std::string_view bytes) {
  platform::MaybeError failure;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = platform::InternalError(PathError("write", path_, errno));
      break;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!failure && ::fsync(fd_) != 0) failure = platform::InternalError(PathError("sync", path_, errno));
  // Either the whole photo is synced or no file is left behind. On success the descriptor stays
  // open until Close or the destructor.
  if (failure) {
    Close();
    ::unlink(path_.c_str());
  }
  return failure;
}

platform::MaybeError PhotoFile::Remove() {
  Close();
  // A file already gone counts as removed, so this also succeeds after a failed WriteAndSync has
  // unlinked it.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return platform::InternalError(PathError("remove", path_, errno));
  }
  return std::nullopt;
}

ClockTexts FormatClock(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 give 2026 and month 12.
  int year = tm.tm_year + 1900;
  char clock[64], stamp[96], month[48];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d_%02d_%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  std::snprintf(month, sizeof month, "%04d%02d", year, tm.tm_mon + 1);
  return ClockTexts{clock, stamp, month};
}

namespace {
platform::metrics::Counter& photo_stored =
    platform::metrics::Default().AddCounter("photo_stored_bytes_total", "Bytes of selfie photos stored.").With({});
}  // namespace

void CountPhotoStored(uint64_t bytes) { photo_stored.Add(bytes); }

}  // namespace internal::transabsensi
