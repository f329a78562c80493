/*
 * Turns a content's size, modification time and tag into a status, header fields and body pieces.
 * AnswerPreconditions comes first: nullopt means the response is already answered and the caller
 * must stop, while a value is handed on to AnswerContent as range_allowed. Both read fields the
 * caller has put on the writer beforehand, the ETag for the first and the Content-Type for the
 * second. The content's bytes are not touched here; the add callback supplies them.
 */
#include "platform/http/content.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/http/conditional.h"
#include "platform/http/httpdate.h"
#include "platform/http/range.h"

namespace platform::http {
namespace {

namespace bhttp = boost::beast::http;

// The boundary must not occur inside any part. 30 random bytes, written as 60 hex digits, make
// that practically impossible without searching the content.
std::string Boundary() {
  unsigned char raw[30];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it has.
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

// The view points into the field's own storage and must not be used after that field is replaced
// or erased.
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

}  // namespace

void ContentError(ResponseWriter& w, std::string_view text, unsigned status) {
  auto& h = w.Header();
  h.erase(bhttp::field::last_modified);
  h.erase(bhttp::field::etag);
  h.erase(bhttp::field::cache_control);
  h.erase(bhttp::field::content_encoding);
  Error(w, text, status);
}

std::optional<bool> AnswerPreconditions(ResponseWriter& w, const Request& r, std::int64_t modified) {
  auto& h = w.Header();
  if (modified != 0) h.set(bhttp::field::last_modified, FormatHttpDate(modified));
  const Preconditions pre{r.method,
                          r.Header("If-Match"),
                          r.Header("If-Unmodified-Since"),
                          r.Header("If-None-Match"),
                          r.Header("If-Modified-Since"),
                          r.Header("If-Range")};
  const PreconditionOutcome outcome = CheckPreconditions(pre, modified, HeaderOf(h, bhttp::field::etag));
  switch (outcome.answer) {
    case PreconditionOutcome::Answer::kNotModified: NotModified(w); return std::nullopt;
    case PreconditionOutcome::Answer::kPreconditionFailed: w.WriteHeader(412); return std::nullopt;
    case PreconditionOutcome::Answer::kProceed: break;
  }
  return outcome.range_allowed;
}

void AnswerContent(ResponseWriter& w, const Request& r, bool range_allowed, std::uint64_t content_size,
                   const std::function<void(std::uint64_t offset, std::uint64_t length)>& add) {
  auto& h = w.Header();
  const auto size = static_cast<std::int64_t>(content_size);
  // When If-Range was not satisfied, an empty text is parsed instead, as if the request had no
  // Range header.
  RangeSpec parsed = ParseRange(range_allowed ? r.Header("Range") : std::string_view{}, size);
  switch (parsed.status) {
    case RangeSpec::Status::kOk: break;
    case RangeSpec::Status::kNoOverlap:
      if (size == 0) break;  // clients that always send a Range still get an empty content whole
      h.set(bhttp::field::content_range, "bytes */" + std::to_string(size));
      ContentError(w, "invalid range: failed to overlap", 416);
      return;
    case RangeSpec::Status::kMalformed: ContentError(w, "invalid range", 416); return;
  }
  // Ranges adding up to more than the content are an attack or a confused client: send it whole.
  if (TotalLength(parsed.ranges) > size) parsed.ranges.clear();

  h.set(bhttp::field::accept_ranges, "bytes");
  // The list is empty when no range applies or when it was cleared just above; both send
  // everything.
  if (parsed.ranges.empty()) {
    w.WriteHeader(200);
    if (size > 0) add(0, content_size);
    return;
  }
  if (parsed.ranges.size() == 1) {
    const ByteRange& one = parsed.ranges.front();
    h.set(bhttp::field::content_range, one.ContentRange(size));
    w.WriteHeader(206);
    add(static_cast<std::uint64_t>(one.start), static_cast<std::uint64_t>(one.length));
    return;
  }
  // Copied, not viewed, because the field is overwritten two lines below while each part still
  // needs the original type.
  const std::string type(HeaderOf(h, bhttp::field::content_type));
  const std::string boundary = Boundary();
  h.set(bhttp::field::content_type, "multipart/byteranges; boundary=" + boundary);
  w.WriteHeader(206);
  bool first = true;
  for (const ByteRange& part : parsed.ranges) {
    // The line break before a delimiter belongs to the delimiter, not to the part it follows, so
    // the first one has none.
    std::string head = first ? "--" : "\r\n--";
    first = false;
    head += boundary;
    head += "\r\nContent-Range: ";
    head += part.ContentRange(size);
    head += "\r\nContent-Type: ";
    head += type;
    head += "\r\n\r\n";
    w.AddText(std::move(head));
    add(static_cast<std::uint64_t>(part.start), static_cast<std::uint64_t>(part.length));
  }
  // The trailing "--" marks the end of the last part.
  w.AddText("\r\n--" + boundary + "--\r\n");
}

}  // namespace platform::http
