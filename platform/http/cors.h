#pragma once
// Cross-origin resource sharing: answers preflight requests and marks actual ones.
#include <string>
#include <vector>

#include "platform/http/handler.h"

namespace platform::http {

struct CorsOptions {
  std::vector<std::string> allowed_origins;  // empty or "*": every origin
  std::vector<std::string> allowed_methods;  // empty: GET, POST, HEAD (OPTIONS always passes a preflight)
  std::vector<std::string> allowed_headers;  // "*": every header; empty: none requested may be
  std::vector<std::string> exposed_headers;
  bool allow_credentials = false;
  int max_age = 0;                   // seconds; 0 sends none
  bool options_passthrough = false;  // true: preflights reach the next handler
  unsigned options_success_status = 204;
};

// The layer, installed with Router::Use(cors.Handler()); it must outlive the router. It only reads
// its settings after construction, so requests share it without a lock.
class Cors {
 public:
  explicit Cors(CorsOptions options);
  Middleware Handler() const;
  // True for a preflight: method exactly "OPTIONS" with a non-empty Access-Control-Request-Method.
  static bool IsPreflight(const Request& r);

  void HandlePreflight(ResponseWriter& w, const Request& r) const;
  void HandleActual(ResponseWriter& w, const Request& r) const;

 private:
  bool OriginAllowed(std::string_view origin) const;
  bool MethodAllowed(std::string_view method) const;
  bool HeadersAllowed(const std::vector<std::string>& names) const;

  CorsOptions options_;
  bool all_origins_ = false;
  bool all_headers_ = false;
  std::vector<std::string> origins_;  // lower case
  std::vector<std::string> methods_;
  std::vector<std::string> headers_;  // canonical form
};

}  // namespace platform::http
