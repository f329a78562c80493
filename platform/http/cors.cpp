/*
 * Adds the response headers that let a browser page from another origin use the answers. The
 * constructor brings the options into comparable form once, and requests afterwards only read
 * them. Handler wraps the next handler and passes each request to HandlePreflight or HandleActual.
 * Both add Vary first and return early when a check fails, so a refusal shows only as missing
 * allow headers, which the browser then enforces.
 */
#include "platform/http/cors.h"

#include <algorithm>

#include "platform/encoding/ascii.h"
#include "platform/http/path.h"

namespace platform::http {
namespace bhttp = boost::beast::http;
namespace {

// Names the request headers a preflight answer depends on, so a cache does not reuse it for a
// different combination.
constexpr std::string_view kPreflightVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = encoding::AsciiLower(c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A pattern with one "*" matches any text with its prefix and suffix.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // Only the first star is a wildcard; a later one is compared as plain text.
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  std::string_view pre = pattern.substr(0, star), post = pattern.substr(star + 1);
  // The length check keeps prefix and suffix from overlapping: "ab*ba" needs at least 4
  // characters, so "aba" does not match. It also keeps the subtraction below from wrapping.
  return text.size() >= pre.size() + post.size() && text.substr(0, pre.size()) == pre &&
         text.substr(text.size() - post.size()) == post;
}

}  // namespace

Cors::Cors(CorsOptions options) : options_(std::move(options)) {
  if (options_.allowed_origins.empty()) all_origins_ = true;
  for (const auto& o : options_.allowed_origins) {
    if (o == "*") all_origins_ = true;
    // Lowered here because OriginAllowed lowers the request's origin; a pattern with capitals
    // would otherwise never match.
    origins_.push_back(Lower(o));
  }
  if (options_.allowed_methods.empty()) {
    methods_ = {"GET", "POST", "HEAD"};
  } else {
    // Methods keep their spelling and are compared exactly, so a configured "get" does not admit
    // "GET".
    methods_ = options_.allowed_methods;
  }
  // Origin is accepted as a requested header whatever the options list.
  headers_.push_back("Origin");
  for (const auto& h : options_.allowed_headers) {
    if (h == "*") all_headers_ = true;
    headers_.push_back(CanonicalHeaderKey(h));
  }
}

bool Cors::IsPreflight(const Request& r) {
  return r.method == "OPTIONS" && !r.Header("Access-Control-Request-Method").empty();
}

bool Cors::OriginAllowed(std::string_view origin) const {
  if (all_origins_) return true;
  std::string lower = Lower(origin);
  return std::any_of(origins_.begin(), origins_.end(), [&](const std::string& p) { return WildcardMatch(p, lower); });
}

bool Cors::MethodAllowed(std::string_view method) const {
  // Applies to actual requests too, as HandleActual asks the same question.
  if (method == "OPTIONS") return true;
  return std::find(methods_.begin(), methods_.end(), method) != methods_.end();
}

// The names must already be in canonical form, since the comparison is exact. One unlisted name
// refuses the whole request.
bool Cors::HeadersAllowed(const std::vector<std::string>& names) const {
  if (all_headers_ || names.empty()) return true;
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(headers_.begin(), headers_.end(), n) != headers_.end();
  });
}

void Cors::HandlePreflight(ResponseWriter& w, const Request& r) const {
  auto& out = w.Header();
  // Inserted before the first return, so refused preflights carry it too, and added beside any
  // Vary field already there instead of replacing it.
  out.insert(bhttp::field::vary, kPreflightVary);
  std::string_view origin = r.Header("Origin");
  if (origin.empty() || !OriginAllowed(origin)) return;
  std::string_view method = r.Header("Access-Control-Request-Method");
  if (!MethodAllowed(method)) return;

  // Requested header names, split at commas and put in canonical form.
  std::vector<std::string_view> sent;
  std::vector<std::string> names;
  // Stays false while every received value is a single name already in canonical form; the values
  // can then be echoed as they came.
  bool changed = false;
  auto range = r.headers.equal_range("Access-Control-Request-Headers");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view v = it->value();
    sent.push_back(v);
    if (v.find(',') == std::string_view::npos) {
      names.push_back(CanonicalHeaderKey(v));
      if (names.back() != v) changed = true;
      continue;
    }
    changed = true;
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view part = Trim(v.substr(0, comma));
      // Empty parts are dropped: "x-one,, x-two" gives two names.
      if (!part.empty()) names.push_back(CanonicalHeaderKey(part));
      v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    }
  }
  if (!HeadersAllowed(names)) return;

  // The field holds a single origin or "*", so a configured list is answered with the one origin
  // that asked.
  out.set(bhttp::field::access_control_allow_origin, all_origins_ ? std::string_view("*") : origin);
  // Naming just the requested method is enough for the browser to go ahead.
  out.set(bhttp::field::access_control_allow_methods, method);
  if (!sent.empty()) {
    // insert adds a further field instead of replacing, so older values must go first.
    out.erase(bhttp::field::access_control_allow_headers);
    if (changed) {
      std::string joined;
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined += ", ";
        joined += names[i];
      }
      out.insert(bhttp::field::access_control_allow_headers, joined);
    } else {
      for (std::string_view v : sent) out.insert(bhttp::field::access_control_allow_headers, v);
    }
  }
  if (options_.allow_credentials) out.set(bhttp::field::access_control_allow_credentials, "true");
  if (options_.max_age > 0) out.set(bhttp::field::access_control_max_age, std::to_string(options_.max_age));
}

void Cors::HandleActual(ResponseWriter& w, const Request& r) const {
  auto& out = w.Header();
  out.insert(bhttp::field::vary, "Origin");
  std::string_view origin = r.Header("Origin");
  // A failed check only leaves the headers out; Handler still calls the next handler, so the
  // request takes effect.
  if (origin.empty() || !OriginAllowed(origin) || !MethodAllowed(r.method)) return;
  out.set(bhttp::field::access_control_allow_origin, all_origins_ ? std::string_view("*") : origin);
  if (!options_.exposed_headers.empty()) {
    std::string joined;
    for (size_t i = 0; i < options_.exposed_headers.size(); ++i) {
      if (i) joined += ", ";
      joined += CanonicalHeaderKey(options_.exposed_headers[i]);
    }
    out.set(bhttp::field::access_control_expose_headers, joined);
  }
  if (options_.allow_credentials) out.set(bhttp::field::access_control_allow_credentials, "true");
}

Middleware Cors::Handler() const {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
      if (IsPreflight(r)) {
        HandlePreflight(w, r);
        // The headers are set before either branch, because they must be in place when the status
        // is written. A refused preflight gets the same success status.
        if (options_.options_passthrough) {
          next(w, r);
        } else {
          w.WriteHeader(options_.options_success_status);
        }
        return;
      }
      HandleActual(w, r);
      next(w, r);
    };
  };
}

}  // namespace platform::http
