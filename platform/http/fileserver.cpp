/*
 * Answers requests with files from disk. Both ServeFile forms check the URL path with
 * RefuseOrRedirect, then ServeOpened swaps a folder for its index page and lets only regular files
 * through to ServeContent. That one evaluates the preconditions, settles the content type and
 * hands over file ranges as the body. Whichever step refuses or redirects has written the
 * response, so nothing may be added after it.
 */
#include "platform/http/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/http/content.h"
#include "platform/http/mime.h"
#include "platform/http/sniff.h"

namespace platform::http {
namespace {

namespace bhttp = boost::beast::http;

// Anything not listed becomes 500, including the EINVAL that OpenForSending reports for a name
// with a zero byte.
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
  // For an empty URL path the folder redirect thus becomes "./".
  if (p.empty()) return ".";
  if (p == "/") return "/";
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool ContainsDotDot(std::string_view path) {
  // Only whole elements count: "/a/../b" is refused, while "/a..b" passes this quick test but not
  // the comparison below and is accepted.
  if (path.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  // Runs one past the end so that a last element without a slash after it is checked as well.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// Asks the system again because File keeps only whether it is a directory, not the full mode.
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
  // O_NONBLOCK keeps the open from hanging on a pipe nobody writes to, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one. What was opened is checked afterwards,
  // on the descriptor itself.
  return OpenFile(path, O_NONBLOCK | O_NOCTTY);
}

// True means the response is written and the caller must return.
bool RefuseOrRedirect(ResponseWriter& w, const Request& r) {
  if (ContainsDotDot(r.path)) {
    // The URL path often builds the file path; refuse rather than guess whether ".." was meant.
    Error(w, "invalid URL path", 400);
    return true;
  }
  // "/docs/index.html" is sent to "./", which the client resolves to "/docs/", so the page has one
  // address.
  if (r.path.ends_with("/index.html")) {
    LocalRedirect(w, r, "./");
    return true;
  }
  return false;
}

namespace {

void ServeOpened(ResponseWriter& w, const Request& r, const std::string& path, std::shared_ptr<File> file) {
  std::string name = path;
  if (file->is_directory()) {
    if (r.path.empty() || r.path.back() != '/') {
      // "/docs" becomes "docs/", which resolves to "/docs/". Without the final slash, relative
      // links in the index page would resolve against the parent folder.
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
    // The name must follow the file, since ServeContent picks the type by its extension.
    name = std::move(index);
  }
  // Pipes, sockets and devices end here; they have no fixed size to announce.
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

// For a caller that has already opened the file, which must not be null. The path is still needed
// for the index page and the extension.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& path, std::shared_ptr<File> file) {
  if (RefuseOrRedirect(w, r)) return;
  ServeOpened(w, r, path, std::move(file));
}

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, const std::shared_ptr<File>& file) {
  auto& h = w.Header();
  // Evaluated before the type is looked for, so a 304 costs no read of the file. The fraction of a
  // second is dropped because HTTP dates have none.
  const std::optional<bool> range_allowed = AnswerPreconditions(w, r, file->mtime().tv_sec);
  if (!range_allowed) return;
  // A type the caller has set wins; otherwise the extension decides, and the first bytes only when
  // it is unknown.
  if (h.find(bhttp::field::content_type) == h.end()) {
    std::string type(TypeByExtension(Extension(name)));
    if (type.empty()) {
      char head[kSniffLen];
      const ssize_t n = file->ReadAt(head, sizeof head, 0);
      if (n < 0) {
        // An error can still be sent, as no status is written yet when the preconditions let the
        // request proceed.
        ContentError(w, "500 Internal Server Error", 500);
        return;
      }
      type = DetectContentType(std::string_view(head, static_cast<std::size_t>(n)));
    }
    h.set(bhttp::field::content_type, type);
  }
  AnswerContent(w, r, *range_allowed, file->size(),
                [&](std::uint64_t offset, std::uint64_t length) { w.AddFileRange(file, offset, length); });
}

}  // namespace platform::http
