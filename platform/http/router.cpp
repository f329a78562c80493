/*
 * Matches requests against registered patterns segment by segment and calls the handler stored for
 * the method. Handle splits each pattern into segments once; Find then compares a request's path
 * with every route and returns the best one, from which Serve either calls the handler or answers
 * 404 or 405. Compose wraps Serve in the middleware, and both ServeHTTP and AsHandler enter
 * through that chain. Inline runs the same search before the call to tell where the handler
 * belongs.
 */
#include "platform/http/router.h"

#include <stdexcept>

#include "platform/http/path.h"

namespace platform::http {
namespace {

int MethodIndex(std::string_view method) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return static_cast<int>(i);
  }
  return -1;
}

// Calls f on each segment of a path that begins with "/": "/" has one empty segment.
template <class F>
bool ForEachSegment(std::string_view path, F&& f) {
  // Segments are views into path, and the second argument to f marks the last: "/a/b/" gives "a",
  // "b" and a final empty one. False means a missing leading "/" or that f stopped the walk.
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    if (!f(path.substr(0, slash), slash == std::string_view::npos)) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", 404); }

}  // namespace

// Parameter values are cut from the text chosen here, so they carry raw_path's escapes when that
// is returned.
std::string_view Request::RoutingPath() const {
  if (IsStandardEscaping(raw_path)) return path;
  return raw_path;
}

Router::Router() { Compose(); }

void Router::Use(Middleware m) {
  if (!routes_.empty()) throw std::logic_error("router: all middleware must be installed before routes");
  middleware_.push_back(std::move(m));
  Compose();
}

void Router::Compose() {
  // The innermost handler keeps this, so the router must stay at its address from construction on.
  Handler h = [this](ResponseWriter& w, Request& r) { Serve(w, r); };
  // Wrapping from last to first leaves the first installed outermost: A then B gives A(B(Serve)).
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
  chain_ = std::move(h);
}

void Router::Handle(const std::vector<std::string_view>& methods, std::string_view pattern, Handler handler,
                    http::Dispatch dispatch) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::logic_error("router: pattern must begin with '/': " + std::string(pattern));
  }
  Route* route = nullptr;
  // Patterns are compared as text, so GET and POST on one pattern share a route, while "/a/{x}"
  // and "/a/{y}" become two.
  for (auto& r : routes_) {
    if (r->pattern == pattern) route = r.get();
  }
  if (!route) {
    auto fresh = std::make_unique<Route>();
    fresh->pattern = std::string(pattern);
    ForEachSegment(fresh->pattern, [&](std::string_view seg, bool) {
      Segment s;
      if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
        s.param = true;
        s.text = std::string(seg.substr(1, seg.size() - 2));
      } else {
        s.text = std::string(seg);
      }
      fresh->segments.push_back(std::move(s));
      return true;
    });
    route = fresh.get();
    routes_.push_back(std::move(fresh));
  }
  for (std::string_view m : methods) {
    int i = MethodIndex(m);
    if (i < 0) throw std::logic_error("router: unknown method " + std::string(m));
    // Registering a method again on the same pattern replaces its handler.
    route->handlers[i] = handler;
    route->dispatch[i] = dispatch;
  }
}

void Router::HandleAll(std::string_view pattern, Handler handler, http::Dispatch dispatch) {
  Handle(std::vector<std::string_view>(kMethods.begin(), kMethods.end()), pattern, std::move(handler), dispatch);
}

Router::Match Router::Find(const Request& r, std::vector<std::pair<std::string_view, std::string_view>>* params) const {
  Match best;
  best.method = MethodIndex(r.method);
  std::string_view path = r.RoutingPath();
  if (path.empty()) path = "/";

  // Among the routes whose pattern fits, literal segments win over parameters, left to right;
  // the first fitting route that has the method is taken.
  const Route* chosen = nullptr;
  // Kept whatever the method, so that a known path with the wrong method can be told from an
  // unknown path.
  const Route* fitting = nullptr;
  // Both routes fit the same path and so have equally many segments. For "/a/b", "/a/{x}" beats
  // "/{y}/b" at the first segment; on a tie the route registered earlier stays.
  auto more_specific = [](const Route* a, const Route* b) {
    for (size_t i = 0; i < a->segments.size(); ++i) {
      if (a->segments[i].param != b->segments[i].param) return !a->segments[i].param;
    }
    return false;
  };
  for (const auto& route : routes_) {
    size_t i = 0;
    bool fits = ForEachSegment(path, [&](std::string_view seg, bool last) {
      if (i >= route->segments.size()) return false;
      const Segment& s = route->segments[i++];
      // "/users/" does not fit "/users/{id}", but "/a//b" fits "/a/{x}/b" with x empty.
      if (s.param) return !(last && seg.empty());
      return seg == s.text;
    });
    // The count catches a path that ends early: "/a" against "/a/{id}" passes the walk with i at 1
    // of 2.
    if (!fits || i != route->segments.size()) continue;
    if (!fitting || more_specific(route.get(), fitting)) fitting = route.get();
    if (best.method >= 0 && route->handlers[best.method] && (!chosen || more_specific(route.get(), chosen))) {
      chosen = route.get();
    }
  }
  best.route = chosen ? chosen : fitting;
  // A second walk, for the winner only, keeps losing routes from leaving parameters behind. Names
  // point into the route and values into the request's text, so both must outlast params.
  if (params && chosen) {
    params->clear();
    size_t i = 0;
    ForEachSegment(path, [&](std::string_view seg, bool) {
      const Segment& s = chosen->segments[i++];
      if (s.param) params->emplace_back(s.text, seg);
      return true;
    });
  }
  return best;
}

void Router::MethodNotAllowed(ResponseWriter& w, const Route* route) const {
  if (allow_header_ && route != nullptr) {
    std::string allow;
    for (size_t i = 0; i < kMethods.size(); ++i) {
      if (!route->handlers[i]) continue;
      if (!allow.empty()) allow += ", ";
      allow += kMethods[i];
    }
    w.Header().set(boost::beast::http::field::allow, allow);
  }
  w.WriteHeader(405);
}

void Router::Serve(ResponseWriter& w, Request& r) const {
  Match m = Find(r, &r.params);
  // Without Allow, a method outside kMethods answers 405 whatever the path.
  if (m.method < 0 && !allow_header_) return MethodNotAllowed(w, nullptr);
  if (!m.route) return NotFound(w, r);
  // Set ahead of the method check, so a 405 for a known path carries its pattern too.
  r.route = m.route->pattern;
  // A negative method must be ruled out before it is used as an index.
  if (m.method < 0 || !m.route->handlers[m.method]) return MethodNotAllowed(w, m.route);
  m.route->handlers[m.method](w, r);
}

void Router::ServeHTTP(ResponseWriter& w, Request& r) const { chain_(w, r); }

Handler Router::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { chain_(w, r); };
}

bool Router::Inline(const Request& r) const {
  // Agrees with Serve's own search as long as no middleware changes the request's method or path
  // in between.
  Match m = Find(r, nullptr);
  if (m.method < 0 || !m.route || !m.route->handlers[m.method]) return true;
  return m.route->dispatch[m.method] == http::Dispatch::kInline;
}

}  // namespace platform::http
