#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/encoding/ascii.h"
#include "platform/http/wire.h"

namespace platform::http {
namespace bhttp = boost::beast::http;

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The codings of every Transfer-Encoding field, joined as one list: 400 unless the last is
// "chunked" and the only one so named; 501 when any comes before it, since none is decoded here.
unsigned CodingsFault(const bhttp::fields& fields) {
  std::string_view last;
  bool chunked_before = false, other_before = false, malformed_before = false;
  auto [from, to] = fields.equal_range(bhttp::field::transfer_encoding);
  for (auto it = from; it != to; ++it) {
    std::string_view list = it->value();
    for (;;) {
      size_t comma = list.find(',');
      std::string_view coding = TrimSpace(list.substr(0, comma));
      if (!coding.empty()) {  // empty list elements are allowed and ignored
        if (!last.empty()) {
          std::string_view name = TrimSpace(last.substr(0, last.find(';')));
          bool token = !name.empty();
          for (char c : name) token = token && IsTokenChar(c);
          if (encoding::EqualFold(last, "chunked"))
            chunked_before = true;
          else if (token)
            other_before = true;
          else
            malformed_before = true;
        }
        last = coding;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (!encoding::EqualFold(last, "chunked") || chunked_before || malformed_before) return 400;
  return other_before ? 501 : 0;
}

bool IsRegNameChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// uri-host [ ":" port ], or empty.
bool ValidHost(std::string_view h) {
  size_t end = 0;
  if (!h.empty() && h.front() == '[') {
    end = h.find(']');
    if (end == std::string_view::npos || end == 1) return false;
    for (char c : h.substr(1, end - 1)) {
      if (!IsRegNameChar(c) && c != ':') return false;
    }
    ++end;
  } else {
    end = std::min(h.find(':'), h.size());
    for (char c : h.substr(0, end)) {
      if (!IsRegNameChar(c)) return false;
    }
  }
  std::string_view rest = h.substr(end);
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

unsigned FramingFault(const bhttp::fields& fields, unsigned version) {
  auto [host, hosts_end] = fields.equal_range(bhttp::field::host);
  if (host == hosts_end) {
    if (version >= 11) return 400;
  } else if (std::next(host) != hosts_end || !ValidHost(host->value())) {
    return 400;
  }
  if (fields.count(bhttp::field::transfer_encoding) == 0) return 0;
  // Beast lets a Content-Length after a coding other than chunked through, and HTTP/1.0 has no
  // transfer codings: either way the body's end is unknown.
  if (version < 11 || fields.count(bhttp::field::content_length) > 0) return 400;
  return CodingsFault(fields);
}

}  // namespace platform::http
