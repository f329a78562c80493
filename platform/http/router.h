#pragma once
// URL router: exact patterns with {name} segments, method-specific routes, a middleware chain.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/handler.h"

namespace platform::http {

// The nine method names that routes can be registered for.
inline constexpr std::array<std::string_view, 9> kMethods = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
                                                             "PATCH",   "POST",   "PUT", "TRACE"};

// Built before serving and only read afterwards, so concurrent requests need no lock.
//
// A pattern is "/" followed by segments separated by "/"; a segment is literal text or {name},
// which matches one path segment (any bytes but "/", possibly empty except in the last position).
// Matching is exact: no trailing-slash redirect, no HEAD for GET. No route for the path: 404
// "404 page not found"; a route without the method, or a method outside kMethods: 405 with an
// empty body and no Allow header (unless SetAllowHeader). Both pass the middleware.
class Router {
 public:
  Router();

  // Installs middleware, outermost first. All middleware comes before the first route; a later
  // call is a programming fault (std::logic_error).
  void Use(Middleware m);
  template <class... More>
  void Use(Middleware first, Middleware second, More... more) {
    Use(std::move(first));
    Use(std::move(second), std::move(more)...);
  }

  // From now on a 405 names the route's methods in Allow ("GET, POST"), and a method outside
  // kMethods on a path without a route answers 404.
  void SetAllowHeader() { allow_header_ = true; }

  // Registers handler for the given methods (names from kMethods; others are a fault).
  void Handle(const std::vector<std::string_view>& methods, std::string_view pattern, Handler handler,
              Dispatch dispatch = Dispatch::kPool);
  // Registers handler for all nine methods.
  void HandleAll(std::string_view pattern, Handler handler, Dispatch dispatch = Dispatch::kPool);

  // Runs the middleware chain and then the route (or the 404/405 answer).
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // A handler that calls ServeHTTP; the router must outlive it.
  Handler AsHandler() const;
  // Whether the request's route runs inline (404 and 405 answers do).
  bool Inline(const Request& r) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the parameter's name
    bool param = false;
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::array<Handler, kMethods.size()> handlers;
    std::array<http::Dispatch, kMethods.size()> dispatch{};
  };
  struct Match {
    const Route* route = nullptr;  // null: no route for the path
    int method = -1;               // index in kMethods, -1 when outside them
  };

  Match Find(const Request& r, std::vector<std::pair<std::string_view, std::string_view>>* params) const;
  // 405, with Allow naming the route's methods when asked for.
  void MethodNotAllowed(ResponseWriter& w, const Route* route) const;
  void Serve(ResponseWriter& w, Request& r) const;
  void Compose();

  std::vector<Middleware> middleware_;
  std::vector<std::unique_ptr<Route>> routes_;  // stable addresses: params point into patterns
  Handler chain_;
  bool allow_header_ = false;
};

}  // namespace platform::http
