#include "platform/http/fileserver.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/http/conditional.h"
#include "platform/http/httpdate.h"
#include "platform/http/mime.h"
#include "platform/http/range.h"
#include "platform/http/sniff.h"

namespace platform::http {
namespace {

namespace bhttp = boost::beast::http;

void OpenError(ResponseWriter& w, int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:  // a file where the path expects a folder: nothing exists there
      Error(w, "404 page not found", 404);
      return;
    case EACCES:
    case EPERM: Error(w, "403 Forbidden", 403); return;
    default: Error(w, "500 Internal Server Error", 500);
  }
}

// A redirect relative to the request's own path, so it stays right behind a path prefix.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.raw_query.empty()) {
    location += '?';
    location += r.raw_query;
  }
  w.Header().set(bhttp::field::location, location);
  w.WriteHeader(301);
}

// The last element of a slash-separated path, trailing slashes ignored.
std::string_view BaseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string Boundary() {
  unsigned char raw[30];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof raw);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string_view HeaderOf(const bhttp::fields& h, bhttp::field f) {
  auto it = h.find(f);
  return it == h.end() ? std::string_view{} : std::string_view(it->value());
}

void NotModified(ResponseWriter& w) {
  auto& h = w.Header();
  h.erase(bhttp::field::content_type);
  h.erase(bhttp::field::content_length);
  h.erase(bhttp::field::content_encoding);
  if (h.find(bhttp::field::etag) != h.end()) h.erase(bhttp::field::last_modified);
  w.WriteHeader(304);
}

// An error in place of the content: the content's validators do not describe it.
void ContentError(ResponseWriter& w, std::string_view text, unsigned status) {
  auto& h = w.Header();
  h.erase(bhttp::field::last_modified);
  h.erase(bhttp::field::etag);
  h.erase(bhttp::field::cache_control);
  h.erase(bhttp::field::content_encoding);
  Error(w, text, status);
}

}  // namespace

bool ContainsDotDot(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool IsRegularFile(const File& file) {
  struct stat st {};
  return ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode);
}

OpenedFile OpenForSending(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    // The system would read a shorter name than the one we were given.
    OpenedFile out;
    out.error_number = EINVAL;
    out.error = std::strerror(EINVAL);
    return out;
  }
  return OpenFile(path, O_NONBLOCK | O_NOCTTY);
}

namespace {

// The checks on the request's URL that come before any file is touched; true when they answered.
bool RefuseOrRedirect(ResponseWriter& w, const Request& r) {
  if (ContainsDotDot(r.path)) {
    // The URL path often builds the file path; refuse rather than guess whether ".." was meant.
    Error(w, "invalid URL path", 400);
    return true;
  }
  if (r.path.ends_with("/index.html")) {
    LocalRedirect(w, r, "./");
    return true;
  }
  return false;
}

void ServeOpened(ResponseWriter& w, const Request& r, const std::string& path, std::shared_ptr<File> file) {
  std::string name = path;
  if (file->is_directory()) {
    if (r.path.empty() || r.path.back() != '/') {
      LocalRedirect(w, r, std::string(BaseName(r.path)) + "/");
      return;
    }
    // No listings: a folder is served only through its index page.
    std::string index = path;
    while (!index.empty() && index.back() == '/') index.pop_back();
    index += "/index.html";
    OpenedFile page = OpenForSending(index);
    if (!page.file || !IsRegularFile(*page.file)) {
      Error(w, "404 page not found", 404);
      return;
    }
    file = std::move(page.file);
    name = std::move(index);
  }
  if (!IsRegularFile(*file)) {
    Error(w, "403 Forbidden", 403);
    return;
  }
  ServeContent(w, r, name, file);
}

}  // namespace

void ServeFile(ResponseWriter& w, const Request& r, const std::string& path) {
  if (RefuseOrRedirect(w, r)) return;
  OpenedFile opened = OpenForSending(path);
  if (!opened.file) {
    OpenError(w, opened.error_number);
    return;
  }
  ServeOpened(w, r, path, std::move(opened.file));
}

void ServeFile(ResponseWriter& w, const Request& r, const std::string& path, std::shared_ptr<File> file) {
  if (RefuseOrRedirect(w, r)) return;
  ServeOpened(w, r, path, std::move(file));
}

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, const std::shared_ptr<File>& file) {
  auto& h = w.Header();
  const std::int64_t modified = file->mtime().tv_sec;
  if (modified != 0) h.set(bhttp::field::last_modified, FormatHttpDate(modified));

  const Preconditions pre{r.method,
                          r.Header("If-Match"),
                          r.Header("If-Unmodified-Since"),
                          r.Header("If-None-Match"),
                          r.Header("If-Modified-Since"),
                          r.Header("If-Range")};
  const PreconditionOutcome outcome = CheckPreconditions(pre, modified, HeaderOf(h, bhttp::field::etag));
  switch (outcome.answer) {
    case PreconditionOutcome::Answer::kNotModified: NotModified(w); return;
    case PreconditionOutcome::Answer::kPreconditionFailed: w.WriteHeader(412); return;
    case PreconditionOutcome::Answer::kProceed: break;
  }

  const auto size = static_cast<std::int64_t>(file->size());
  std::string type;
  if (auto it = h.find(bhttp::field::content_type); it != h.end()) {
    type = std::string(it->value());
  } else {
    type = std::string(TypeByExtension(Extension(name)));
    if (type.empty()) {
      char head[kSniffLen];
      const ssize_t n = file->ReadAt(head, sizeof head, 0);
      if (n < 0) {
        ContentError(w, "500 Internal Server Error", 500);
        return;
      }
      type = DetectContentType(std::string_view(head, static_cast<std::size_t>(n)));
    }
    h.set(bhttp::field::content_type, type);
  }

  RangeSpec parsed = ParseRange(outcome.range_allowed ? r.Header("Range") : std::string_view{}, size);
  switch (parsed.status) {
    case RangeSpec::Status::kOk: break;
    case RangeSpec::Status::kNoOverlap:
      if (size == 0) break;  // clients that always send a Range still get an empty file whole
      h.set(bhttp::field::content_range, "bytes */" + std::to_string(size));
      ContentError(w, "invalid range: failed to overlap", 416);
      return;
    case RangeSpec::Status::kMalformed: ContentError(w, "invalid range", 416); return;
  }
  // Ranges adding up to more than the file are an attack or a confused client: send it whole.
  if (TotalLength(parsed.ranges) > size) parsed.ranges.clear();

  h.set(bhttp::field::accept_ranges, "bytes");
  if (parsed.ranges.empty()) {
    w.WriteHeader(200);
    if (size > 0) w.AddFileRange(file, 0, static_cast<std::uint64_t>(size));
    return;
  }
  if (parsed.ranges.size() == 1) {
    const ByteRange& one = parsed.ranges.front();
    h.set(bhttp::field::content_range, one.ContentRange(size));
    w.WriteHeader(206);
    w.AddFileRange(file, static_cast<std::uint64_t>(one.start), static_cast<std::uint64_t>(one.length));
    return;
  }
  const std::string boundary = Boundary();
  h.set(bhttp::field::content_type, "multipart/byteranges; boundary=" + boundary);
  w.WriteHeader(206);
  bool first = true;
  for (const ByteRange& part : parsed.ranges) {
    std::string head = first ? "--" : "\r\n--";
    first = false;
    head += boundary;
    head += "\r\nContent-Range: ";
    head += part.ContentRange(size);
    head += "\r\nContent-Type: ";
    head += type;
    head += "\r\n\r\n";
    w.AddText(std::move(head));
    w.AddFileRange(file, static_cast<std::uint64_t>(part.start), static_cast<std::uint64_t>(part.length));
  }
  w.AddText("\r\n--" + boundary + "--\r\n");
}

}  // namespace platform::http
