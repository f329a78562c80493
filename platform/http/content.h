#pragma once
// Answering a GET or HEAD over a content whose size, modification time and entity tag are known
// before its bytes are read: the preconditions, then the ranges and the parts of the body. The
// file sender answers with file ranges; a content kept elsewhere (an object store) with streams.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// Step one: sets Last-Modified (from `modified`, whole seconds; 0 = unknown, not sent) and
// evaluates the request's preconditions against it and the ETag field on w (none when unset):
// answers 304 or 412 and returns nullopt, else returns whether a Range may be honoured.
std::optional<bool> AnswerPreconditions(ResponseWriter& w, const Request& r, std::int64_t modified);

// Step two, with the Content-Type set on w: Accept-Ranges and the body of `size` bytes, whole
// (200), one range (206 with Content-Range) or several (206 multipart/byteranges, the framing
// added as text), or 416 for a range that does not overlap the content or a malformed Range.
// Ranges adding up to more than the content send it whole. `add(offset, length)` appends each
// piece of the content to w, in order.
void AnswerContent(ResponseWriter& w, const Request& r, bool range_allowed, std::uint64_t size,
                   const std::function<void(std::uint64_t offset, std::uint64_t length)>& add);

// An error in place of the content: its validators are removed, as they do not describe it.
void ContentError(ResponseWriter& w, std::string_view text, unsigned status);

}  // namespace platform::http
