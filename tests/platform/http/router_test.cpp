// Router and CORS answers over loopback, wired as the service wires them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/http/cors.h"
#include "platform/http/router.h"
#include "tests/platform/http/client.h"

namespace {

using namespace platform::http;
using http_test::Get;
namespace bhttp = boost::beast::http;

// Checks how routes are matched, how refusals are answered and what the CORS layer adds. The
// fixture puts the layer in front of three routes and hands the router to a running server; its
// tests send requests through sockets and read the answers. The RouterSetup tests use no server:
// they work on a Router directly and, where they need an answer, call ServeHTTP with a hand-made
// Request. In both, layers go in before the first route, because Use throws afterwards.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : cors_(Options()) {
    router_.Use(cors_.Handler());
    router_.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}", [](ResponseWriter& w, Request& r) {
      w.Write("t=" + std::string(r.Param("typeAbsensi")) + " s=" + std::string(r.Param("subfolder")) +
              " i=" + std::string(r.Param("imgname")));
    });
    router_.HandleAll(
        "/", [](ResponseWriter& w, Request&) { w.Write("ide"); }, Dispatch::kInline);
    router_.HandleAll("/query", [this](ResponseWriter& w, Request& r) {
      ++query_calls_;
      w.Write("query " + std::string(r.method));
    });
    ServerOptions options;
    // The CORS layer answers a preflight even on a path without a route, such as /anything below,
    // so preflights are picked out apart from the routes' own dispatch choice. Of the three routes
    // only / asks to run inline.
    options.run_inline = [this](const Request& r) { return Cors::IsPreflight(r) || router_.Inline(r); };
    server_ = std::make_unique<http_test::RunningServer>(router_.AsHandler(), options);
  }

  // Static because it runs in the initializer of cors_, before the fixture is built. No methods
  // are listed, so the layer's default set applies; the tests below show that it takes GET and
  // POST but not PUT.
  static CorsOptions Options() {
    CorsOptions o;
    o.allowed_origins = {"*"};
    o.allowed_headers = {"*"};
    o.allow_credentials = true;
    return o;
  }

  uint16_t port() const { return server_->port(); }

  Cors cors_;
  Router router_;
  // Tells an answer given by the layer from one given by the /query handler. Atomic because the
  // handler raises it on a server thread while the test's thread reads it.
  std::atomic<int> query_calls_{0};
  // Declared last so that it is destroyed first: its callbacks use the router and the counter
  // above through this.
  std::unique_ptr<http_test::RunningServer> server_;
};

TEST_F(RouterTest, NotFoundAnswer) {
  // Near misses of the routes. A trailing slash makes /query/ a different path, and /img needs
  // exactly three segments after it. An empty last segment does not match, though
  // ParametersAndRawPathRule shows that empty ones further forward do.
  for (const char* target : {"/nothing", "/query/", "/img/clockin/202401/", "/img/a/b", "/img/a/b/c/d", "//"}) {
    auto res = Get(port(), "GET", target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->result_int(), 404u) << target;
    EXPECT_EQ(res->body(), "404 page not found\n") << target;
    EXPECT_EQ((*res)[bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ((*res)["X-Content-Type-Options"], "nosniff");
  }
}

TEST_F(RouterTest, MethodNotAllowedAnswers) {
  struct Case {
    const char* method;
    const char* target;
  };
  // A GET route does not take HEAD. Method names are case-sensitive, so "get" is as unknown as
  // FOO, and by default an unknown method gets 405 even on /nothing, where GET gets 404.
  for (Case c : {Case{"POST", "/img/clockin/202401/a.jpg"}, Case{"HEAD", "/img/clockin/202401/a.jpg"},
                 Case{"PUT", "/img/a/b/c"}, Case{"FOO", "/query"}, Case{"get", "/"}, Case{"FOO", "/nothing"}}) {
    auto res = Get(port(), c.method, c.target);
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->result_int(), 405u) << c.method << " " << c.target;
    EXPECT_EQ(res->body(), "");
    // By default a 405 does not name the allowed methods; SetAllowHeader, tested below, turns that
    // on.
    EXPECT_EQ(res->find(bhttp::field::allow), res->end());
    EXPECT_EQ(res->find(bhttp::field::content_type), res->end());
  }
}

TEST_F(RouterTest, ParametersAndRawPathRule) {
  struct Case {
    const char* target;
    const char* body;
  };
  // One escape that is not standard switches the whole path to the form sent, not just its own
  // segment: in /img/a%2fb/%41/d the %41 stays as it is instead of becoming A.
  for (Case c : {Case{"/img/clockin/202401/a.jpg", "t=clockin s=202401 i=a.jpg"},
                 Case{"/img//202401/a.jpg", "t= s=202401 i=a.jpg"}, Case{"/img/clockin//a.jpg", "t=clockin s= i=a.jpg"},
                 Case{"/img/a%20b/c/d%21", "t=a b s=c i=d!"},  // standard escapes: decoded path
                 Case{"/img/a%2Fb/c/d", "t=a%2Fb s=c i=d"},    // escaped slash: path as sent
                 Case{"/img/a%2fb/%41/d", "t=a%2fb s=%41 i=d"}, Case{"/img/x/y/z?q=1", "t=x s=y i=z"}}) {
    auto res = Get(port(), "GET", c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->result_int(), 200u) << c.target;
    EXPECT_EQ(res->body(), c.body) << c.target;
  }
  // The decoded path would have four segments after /img; the raw one has three.
  auto res = Get(port(), "GET", "/img/a/b%2Fc");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 404u);
}

TEST_F(RouterTest, EveryMethodRoutesAndHeadGetsNoBody) {
  for (std::string_view m : kMethods) {
    auto res = Get(port(), std::string(m), "/query");
    ASSERT_TRUE(res) << m;
    EXPECT_EQ(res->result_int(), 200u) << m;
    EXPECT_EQ(res->body(), m == "HEAD" ? "" : "query " + std::string(m));
  }
  // CONNECT names a host; its empty path routes as "/".
  auto connect = Get(port(), "CONNECT", "example.com:443");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->body(), "ide");
  auto head = Get(port(), "HEAD", "/");
  ASSERT_TRUE(head);
  // HEAD announces the length GET would have, the 3 bytes of "ide", without sending them.
  EXPECT_EQ((*head)[bhttp::field::content_length], "3");
}

TEST_F(RouterTest, PreflightAnsweredByLayer) {
  auto res = Get(port(), "OPTIONS", "/query",
                 "Origin: http://example.com\r\nAccess-Control-Request-Method: POST\r\n"
                 "Access-Control-Request-Headers: content-type,authorization\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 204u);
  EXPECT_EQ((*res)[bhttp::field::vary], "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  EXPECT_EQ((*res)["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ((*res)["Access-Control-Allow-Methods"], "POST");
  // The requested names are put into canonical form and joined again with a comma and a space.
  EXPECT_EQ((*res)["Access-Control-Allow-Headers"], "Content-Type, Authorization");
  EXPECT_EQ((*res)["Access-Control-Allow-Credentials"], "true");
  EXPECT_EQ(res->find(bhttp::field::content_length), res->end());
  EXPECT_EQ(res->body(), "");
  // /query takes OPTIONS too, so only the zero count proves that the layer answered without
  // calling the route.
  EXPECT_EQ(query_calls_.load(), 0);
}

TEST_F(RouterTest, PreflightHeaderListsKeptWhenAlreadyCanonical) {
  auto res = Get(port(), "OPTIONS", "/anything",
                 "Origin: http://a\r\nAccess-Control-Request-Method: GET\r\n"
                 "Access-Control-Request-Headers: X-One\r\nAccess-Control-Request-Headers: X-Two\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 204u);
  std::vector<std::string> values;
  // Names that are already canonical go back field by field: two request fields stay two answer
  // fields instead of one "X-One, X-Two". The range is needed to see both, since operator[] gives
  // only the first.
  auto range = res->equal_range("Access-Control-Allow-Headers");
  for (auto it = range.first; it != range.second; ++it) values.emplace_back(it->value());
  EXPECT_EQ(values, (std::vector<std::string>{"X-One", "X-Two"}));
}

TEST_F(RouterTest, PreflightRefusedCarriesVaryOnly) {
  // Three grounds for refusal: a method outside the allowed set, a lower-case method name, and no
  // Origin. The status is 204 in each case, so a client can tell a refusal only by the missing
  // Allow fields.
  for (const char* extra :
       {"Origin: http://a\r\nAccess-Control-Request-Method: PUT\r\n",
        "Origin: http://a\r\nAccess-Control-Request-Method: post\r\n", "Access-Control-Request-Method: POST\r\n"}) {
    auto res = Get(port(), "OPTIONS", "/query", extra);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 204u) << extra;
    EXPECT_EQ((*res)[bhttp::field::vary], "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    EXPECT_EQ(res->find("Access-Control-Allow-Origin"), res->end()) << extra;
    EXPECT_EQ(res->find("Access-Control-Allow-Methods"), res->end());
    EXPECT_EQ(res->find("Access-Control-Allow-Credentials"), res->end());
  }
  EXPECT_EQ(query_calls_.load(), 0);
}

// Access-Control-Request-Method is what makes an OPTIONS request a preflight. Without it the
// request reaches its handler and is marked like any actual request, with Vary naming Origin
// alone.
TEST_F(RouterTest, OptionsWithoutRequestMethodIsRouted) {
  auto res = Get(port(), "OPTIONS", "/query", "Origin: http://a\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200u);
  EXPECT_EQ(res->body(), "query OPTIONS");
  EXPECT_EQ((*res)[bhttp::field::vary], "Origin");
  EXPECT_EQ((*res)["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(query_calls_.load(), 1);
}

TEST_F(RouterTest, ActualRequestsMarked) {
  auto get404 = Get(port(), "GET", "/nothing", "Origin: http://a\r\n");
  ASSERT_TRUE(get404);
  EXPECT_EQ(get404->result_int(), 404u);
  EXPECT_EQ((*get404)[bhttp::field::vary], "Origin");
  EXPECT_EQ((*get404)["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ((*get404)["Access-Control-Allow-Credentials"], "true");

  // The layer does not block a method outside its set: the handler runs and answers 200, and only
  // the Allow fields are left out, which is what makes a browser withhold the answer from the
  // calling page.
  auto put = Get(port(), "PUT", "/query", "Origin: http://a\r\n");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->result_int(), 200u);
  EXPECT_EQ(put->body(), "query PUT");
  EXPECT_EQ((*put)[bhttp::field::vary], "Origin");
  EXPECT_EQ(put->find("Access-Control-Allow-Origin"), put->end());
  EXPECT_EQ(put->find("Access-Control-Allow-Credentials"), put->end());

  auto plain = Get(port(), "GET", "/");
  ASSERT_TRUE(plain);
  // Vary is sent even when the request had no Origin, so that a cache does not reuse this unmarked
  // answer for a request that has one.
  EXPECT_EQ((*plain)[bhttp::field::vary], "Origin");
  EXPECT_EQ(plain->find("Access-Control-Allow-Origin"), plain->end());
}

TEST(RouterSetup, MiddlewareAfterRouteIsAFault) {
  Router r;
  r.HandleAll("/", [](ResponseWriter&, Request&) {});
  EXPECT_THROW(r.Use([](Handler h) { return h; }), std::logic_error);
  // Method names are checked when the route is registered, so a misspelt one fails at start-up and
  // not as a route that never matches.
  EXPECT_THROW(r.Handle({"FETCH"}, "/x", [](ResponseWriter&, Request&) {}), std::logic_error);
}

TEST(RouterSetup, MiddlewareRunsOutermostFirstAndSeesAnswersWithoutRoute) {
  Router r;
  std::string trace;
  r.Use(
      [&](Handler next) {
        // next is captured by value because the parameter is gone by the time the returned handler
        // runs.
        return Handler([&, next](ResponseWriter& w, Request& q) {
          trace += "a";
          next(w, q);
          trace += "A";
        });
      },
      [&](Handler next) {
        return Handler([&, next](ResponseWriter& w, Request& q) {
          trace += "b";
          next(w, q);
          trace += "B";
        });
      });
  r.HandleAll("/x", [&](ResponseWriter&, Request&) { trace += "h"; });
  boost::beast::http::fields f;
  // The layer given first is the outermost: it enters first and leaves last. /y has no route, so
  // "h" is missing, but both layers still run around the 404.
  for (auto [path, want] : {std::pair{"/x", "abhBA"}, std::pair{"/y", "abBA"}}) {
    trace.clear();
    Request q(f);
    q.method = "GET";
    q.raw_path = q.path = path;
    ResponseWriter w;
    r.ServeHTTP(w, q);
    EXPECT_EQ(trace, want);
  }
}

// Asked for, a 405 names the route's methods, and an unknown method on an unknown path is a 404.
TEST(RouterSetup, AllowHeaderWhenAskedFor) {
  Router r;
  r.SetAllowHeader();
  r.Handle({"GET"}, "/metrics", [](ResponseWriter&, Request&) {});
  r.Handle({"POST", "DELETE"}, "/items/{id}", [](ResponseWriter&, Request&) {});
  boost::beast::http::fields f;
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* allow;  // null: no Allow field
  };
  // Allow is sorted, not in the order of registration: the route registered with POST, DELETE
  // answers "DELETE, POST".
  for (Case c : {Case{"POST", "/metrics", 405, "GET"}, Case{"FOO", "/metrics", 405, "GET"},
                 Case{"GET", "/items/7", 405, "DELETE, POST"}, Case{"FOO", "/nothing", 404, nullptr},
                 Case{"GET", "/metrics", 200, nullptr}}) {
    Request q(f);
    q.method = c.method;
    q.raw_path = q.path = c.path;
    ResponseWriter w;
    r.ServeHTTP(w, q);
    EXPECT_EQ(w.status(), c.status) << c.method << " " << c.path;
    auto allow = w.Header().find(bhttp::field::allow);
    if (c.allow == nullptr) {
      EXPECT_EQ(allow, w.Header().end()) << c.method << " " << c.path;
    } else {
      ASSERT_NE(allow, w.Header().end()) << c.method << " " << c.path;
      EXPECT_EQ(allow->value(), c.allow);
    }
  }
}

TEST(RouterSetup, StaticSegmentsWinOverParameters) {
  Router r;
  r.Handle({"GET"}, "/a/{x}", [](ResponseWriter& w, Request& q) { w.Write("param " + std::string(q.Param("x"))); });
  r.Handle({"GET"}, "/a/b", [](ResponseWriter& w, Request&) { w.Write("static"); });
  r.Handle({"POST"}, "/a/c", [](ResponseWriter& w, Request&) { w.Write("post"); });
  boost::beast::http::fields f;
  // A static segment wins only if its route has the method. /a/c is registered for POST alone, so
  // GET falls back to /a/{x} and gets "param c" rather than a 405.
  for (auto [path, want] : {std::pair{"/a/b", "static"}, std::pair{"/a/z", "param z"}, std::pair{"/a/c", "param c"}}) {
    Request q(f);
    q.method = "GET";
    q.raw_path = q.path = path;
    ResponseWriter w;
    r.ServeHTTP(w, q);
    ASSERT_EQ(w.segments().size(), 1u);
    EXPECT_EQ(w.segments()[0].text, want);
  }
}

}  // namespace
