/*
 * Decides from a request's precondition headers whether the content is sent, reported as unchanged
 * or refused. CheckPreconditions settles If-Match or its date fallback, then If-None-Match or its
 * date fallback, and returns as soon as one of them ends the request; only then does If-Range
 * decide about ranges. The helpers cut the header text into views of the caller's strings and keep
 * no state.
 */
#include "platform/http/conditional.h"

#include <optional>

#include "platform/http/httpdate.h"

namespace platform::http {
namespace {

// kNone means that no condition was evaluated, which is what lets If-Unmodified-Since be consulted
// after If-Match.
enum class Cond { kNone, kTrue, kFalse };

std::string_view TrimSpace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

struct Scanned {
  std::string_view etag;  // empty when the text does not start with an entity tag
  std::string_view rest;
};

// An entity tag, "x" or W/"x", at the start of the text.
Scanned ScanETag(std::string_view s) {
  s = TrimSpace(s);
  std::size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  // The subtraction cannot wrap: start is 2 only when two characters were found there.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

// Weak tags start with W, so they fail here even when both texts are equal. The empty check must
// precede a[0].
bool StrongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

bool WeakMatch(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
  return strip(a) == strip(b);
}

// Walks a list of entity tags; `match` decides per tag. "*" matches anything.
template <class Match>
Cond ListHas(std::string_view list, Match match) {
  while (true) {
    list = TrimSpace(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return Cond::kTrue;
    Scanned s = ScanETag(list);
    // A malformed tag ends the walk: in "a", b, "c" only the first is compared.
    if (s.etag.empty()) break;
    if (match(s.etag)) return Cond::kTrue;
    list = s.rest;
  }
  return Cond::kFalse;
}

bool GetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// True when the content was not modified after the date (to the second).
std::optional<bool> NotModifiedSince(std::string_view date, std::int64_t modified) {
  if (date.empty() || modified == 0) return std::nullopt;
  auto t = ParseHttpDate(date);
  if (!t) return std::nullopt;
  // Equal counts as unmodified: content changed at second 1000 passes a date of 1000, but not one
  // of 999.
  return modified <= *t;
}

}  // namespace

PreconditionOutcome CheckPreconditions(const Preconditions& r, std::int64_t modified, std::string_view etag) {
  using Answer = PreconditionOutcome::Answer;

  Cond match = Cond::kNone;
  if (!r.if_match.empty()) match = ListHas(r.if_match, [&](std::string_view t) { return StrongMatch(t, etag); });
  if (match == Cond::kNone) {
    if (auto unmodified = NotModifiedSince(r.if_unmodified_since, modified))
      match = *unmodified ? Cond::kTrue : Cond::kFalse;
  }
  if (match == Cond::kFalse) return {Answer::kPreconditionFailed, false};

  // A present If-None-Match rules out If-Modified-Since even when none of its tags match.
  if (!r.if_none_match.empty()) {
    // A match here means the client's copy is current.
    if (ListHas(r.if_none_match, [&](std::string_view t) { return WeakMatch(t, etag); }) == Cond::kTrue)
      return {GetOrHead(r.method) ? Answer::kNotModified : Answer::kPreconditionFailed, false};
  } else if (GetOrHead(r.method)) {
    if (auto unmodified = NotModifiedSince(r.if_modified_since, modified); unmodified && *unmodified)
      return {Answer::kNotModified, false};
  }

  bool range_allowed = true;
  if (GetOrHead(r.method) && !r.if_range.empty()) {
    Scanned s = ScanETag(r.if_range);
    if (!s.etag.empty()) {
      range_allowed = StrongMatch(s.etag, etag);
    } else {
      auto t = modified == 0 ? std::nullopt : ParseHttpDate(r.if_range);
      // The date must be equal here, not merely later; an unparseable one also means the whole
      // content.
      range_allowed = t && *t == modified;
    }
  }
  return {Answer::kProceed, range_allowed};
}

}  // namespace platform::http
