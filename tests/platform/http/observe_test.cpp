// The request layer: counts by route pattern and status, and one JSON access log line per request
// with the request's id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <regex>

#include "platform/http/observe.h"
#include "platform/http/request_id.h"
#include "platform/http/router.h"
#include "tests/platform/http/client.h"

namespace {

namespace http = platform::http;
namespace json = boost::json;

// A router behind the request ids and the request layer, counting into a registry and logging
// into a pipe.
class Observe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    http::ObserveOptions options;
    options.registry = &registry;
    options.access_log_fd = fds_[1];
    options.proxies = &proxies;
    router.Use(http::RequestIds(&proxies), http::Observe(options));
  }
  // Everything logged so far; the log ends here.
  std::string Log() {
    close(fds_[1]);
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) log.append(buf, static_cast<size_t>(n));
    close(fds_[0]);
    return log;
  }

  // Every line of the log, parsed.
  std::vector<json::object> Lines() {
    std::string log = Log();
    std::vector<json::object> lines;
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      boost::system::error_code ec;
      json::value v = json::parse(log.substr(start, end - start), ec);
      EXPECT_FALSE(ec) << log;
      EXPECT_TRUE(v.is_object()) << log;
      if (!ec && v.is_object()) lines.push_back(v.as_object());
    }
    return lines;
  }

  platform::metrics::Registry registry;
  http::TrustedProxies proxies;
  http::Router router;

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(Observe, CountsByRoutePatternAndWritesOneJsonLinePerRequest) {
  router.Handle({"GET"}, "/img/{type}/{name}", [](http::ResponseWriter& w, http::Request& r) {
    r.operation_name = "named\"op\n";
    w.Write("12345");
  });
  http_test::RunningServer server(router.AsHandler());

  ASSERT_EQ(http_test::Get(server.port(), "GET", "/img/a/b%C3%A9%FF?x=1")->result_int(), 200u);
  ASSERT_EQ(http_test::Get(server.port(), "GET", "/img/a/c")->result_int(), 200u);
  ASSERT_EQ(http_test::Get(server.port(), "GET", "/nothing")->result_int(), 404u);
  ASSERT_EQ(http_test::Get(server.port(), "POST", "/img/a/c")->result_int(), 405u);

  std::string text = registry.Expose("t");
  EXPECT_NE(text.find("t_http_requests_total{route=\"/img/{type}/{name}\",status=\"200\"} 2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("t_http_requests_total{route=\"/img/{type}/{name}\",status=\"405\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("t_http_requests_total{route=\"unmatched\",status=\"404\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("t_http_request_duration_seconds_count{route=\"/img/{type}/{name}\"} 3\n"), std::string::npos);

  std::vector<json::object> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  const json::object& first = lines[0];
  EXPECT_EQ(first.size(), 11u);
  EXPECT_EQ(first.at("level"), "info");
  EXPECT_EQ(first.at("method"), "GET");
  EXPECT_EQ(first.at("path"), "/img/a/b\xC3\xA9\xEF\xBF\xBD");  // invalid UTF-8 as U+FFFD
  EXPECT_EQ(first.at("status"), 200);
  EXPECT_EQ(first.at("bytes"), 5);
  EXPECT_EQ(first.at("operation"), "named\"op\n");
  EXPECT_TRUE(first.at("duration").is_double());
  EXPECT_GE(first.at("duration").as_double(), 0.0);
  const std::string remote(first.at("remote").as_string());
  EXPECT_EQ(remote.rfind("127.0.0.1:", 0), 0u) << remote;
  const std::string time(first.at("time").as_string());
  EXPECT_EQ(time.size(), 24u) << time;  // 2026-12-30T21:12:48.439Z
  EXPECT_EQ(time.back(), 'Z');
  EXPECT_EQ(lines[2].at("status"), 404);
  EXPECT_EQ(lines[2].at("operation"), "");
  EXPECT_EQ(lines[3].at("status"), 405);
  EXPECT_EQ(lines[3].at("bytes"), 0);
  // Made ids: the layer's prefix and a counter, a new one for each request.
  const std::regex made("[0-9a-f]{12}-[0-9a-f]+");
  std::set<std::string> ids;
  for (const json::object& line : lines) {
    std::string id(line.at("request_id").as_string());
    EXPECT_TRUE(std::regex_match(id, made)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), lines.size());
}

// X-Request-Id is taken only from a trusted proxy, and only when it is plain and short; the id
// used goes back in the answer and into the access log, which also names the user agent.
TEST_F(Observe, RequestIdFromTrustedProxiesOnly) {
  router.Handle({"GET"}, "/", [](http::ResponseWriter& w, http::Request& r) {
    if (r.Header("Fail") == "1") w.WriteHeader(503);
  });
  http_test::RunningServer server(router.AsHandler());
  struct Case {
    bool trusted;
    std::string sent;
    bool taken;
  };
  const std::vector<Case> cases = {
      {false, "edge-7f3a", false},
      {true, "edge-7f3a", true},
      {true, "9b2c1d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d", true},
      {true, std::string(http::kMaxRequestIdLength, 'a'), true},
      {true, std::string(http::kMaxRequestIdLength + 1, 'a'), false},
      {true, "two words", false},
      {true, "quote\"", false},
      {true, "caf\xc3\xa9", false},
  };
  std::vector<std::string> answered;
  for (const Case& c : cases) {
    ASSERT_FALSE(proxies.Set(c.trusted ? "127.0.0.1" : "10.9.9.9"));
    http_test::Client client(server.port());
    auto res = client.Exchange("GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: probe/1.0\r\nX-Request-Id: " + c.sent +
                               "\r\nFail: " + (c.taken ? "0" : "1") + "\r\n\r\n");
    ASSERT_TRUE(res);
    answered.emplace_back((*res)["X-Request-Id"]);
  }
  std::vector<json::object> lines = Lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string logged(lines[i].at("request_id").as_string());
    EXPECT_EQ(logged, answered[i]) << i;
    EXPECT_EQ(logged == c.sent, c.taken) << i << ": " << logged;
    EXPECT_EQ(lines[i].at("user_agent"), "probe/1.0");
    EXPECT_EQ(lines[i].at("level"), c.taken ? "info" : "error") << i;  // the 503s
  }
}

// An answer finished by a coroutine after the handler returned is counted and logged with the
// status, body and time it ends with, not as it stood when the handler returned.
TEST_F(Observe, DeferredAnswersAreRecordedWhenComplete) {
  router.Handle({"GET"}, "/later", [](http::ResponseWriter& w, http::Request&) {
    w.Defer([](http::ResponseWriter& w) -> boost::asio::awaitable<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await timer.async_wait(boost::asio::use_awaitable);
      w.WriteHeader(422);
      w.Write("abc");
    }(w));
  });
  http_test::RunningServer server(router.AsHandler());
  ASSERT_EQ(http_test::Get(server.port(), "GET", "/later")->result_int(), 422u);

  std::string text = registry.Expose("t");
  EXPECT_NE(text.find("t_http_requests_total{route=\"/later\",status=\"422\"} 1\n"), std::string::npos) << text;
  std::string log = Log();
  json::object line = json::parse(log.substr(0, log.find('\n'))).as_object();
  EXPECT_EQ(line.at("status"), 422);
  EXPECT_EQ(line.at("bytes"), 3);
  EXPECT_GE(line.at("duration").as_double(), 0.05);
}

}  // namespace
