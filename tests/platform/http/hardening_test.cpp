// The server against hostile or careless clients: oversized fields, byte budgets, time-outs, the
// connection cap, answering from the header alone, and a graceful shutdown.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/http/client.h"

namespace {

using namespace platform::http;
using namespace std::chrono_literals;
using http_test::Client;
using http_test::Get;
using http_test::RunningServer;
using Clock = std::chrono::steady_clock;
namespace bhttp = boost::beast::http;

void Echo(ResponseWriter& w, Request& r) { w.Write(r.path + " body=" + std::to_string(r.body.size())); }

// Reads until the server closes (at most 5 s); returns what came and how long it took.
std::pair<std::string, Clock::duration> UntilClosed(Client& c) {
  timeval tv{5, 0};
  setsockopt(c.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto start = Clock::now();
  std::string got = c.ReadToEnd();
  return {got, Clock::now() - start};
}

TEST(Hardening, FieldsOver64KiBAre431AndServingGoesOn) {
  RunningServer s(Echo);  // default limits: a 1 MiB header block
  std::vector<std::string> cases = {
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65535, 'A') + "\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(65530, 'A') + "\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(70000, 'N') + ": v\r\n\r\n",
      // A trailer field after a chunked body.
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " + std::string(70000, 'A') +
          "\r\n\r\n",
  };
  for (const auto& raw : cases) {
    Client c(s.port());
    auto res = c.Exchange(raw);
    ASSERT_TRUE(res) << raw.substr(0, 40);
    EXPECT_EQ(res->result_int(), 431u) << raw.substr(0, 40);
    EXPECT_FALSE(res->keep_alive());
    EXPECT_EQ(Get(s.port(), "GET", "/still")->body(), "/still body=0");
  }
  // Just under the container's bound a field passes.
  auto ok = Get(s.port(), "GET", "/long", "X-Big: " + std::string(65000, 'A') + "\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result_int(), 200u);
}

// Requests whose body a proxy in front might frame otherwise than the server: each is refused and
// its connection ends, so the request hidden in its body is never served.
TEST(Hardening, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  std::mutex mu;
  std::vector<std::string> served;
  ServerOptions o;
  o.idle_timeout = 1s;  // a connection left open ends soon
  RunningServer s(
      [&](ResponseWriter& w, Request& r) {
        std::lock_guard lock(mu);
        served.push_back(r.path);
        Echo(w, r);
      },
      o);
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string chunk = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string head;  // after the request line
    std::string body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"Host: t\r\nTransfer-Encoding: xchunked\r\n", hidden, 400},
      {"Host: t\r\nTransfer-Encoding: gzip\r\n", hidden, 400},
      {"Host: t\r\nTransfer-Encoding: identity\r\n", hidden, 400},
      {"Host: t\r\nTransfer-Encoding: chunked, identity\r\n", chunk + hidden, 400},
      {"Host: t\r\nTransfer-Encoding: chunked, chunked\r\n", chunk + hidden, 400},
      {"Host: t\r\nTransfer-Encoding: ,\r\n", hidden, 400},
      {"Host: t\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", chunk + hidden, 501},
      {"Host: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", chunk + hidden, 400},
      {"Host: t\r\nTransfer-Encoding: gzip, chunked\r\n", chunk + hidden, 501},
      {"Host: t\r\nTransfer-Encoding: x;q=1, CHUNKED\r\n", chunk + hidden, 501},
      {"Host: t\r\nTransfer-Encoding: gzip\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n", hidden, 400},
      {"Host: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n", chunk + hidden, 400},
      {"Host: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n", chunk + hidden, 400},
      {"", hidden, 400},                        // HTTP/1.1 without Host
      {"Host: t\r\nHost: u\r\n", hidden, 400},  // two of them
      {"Host: a@b\r\n", hidden, 400},
      {"Host: a/b\r\n", hidden, 400},
      {"Host: a:8x\r\n", hidden, 400},
  };
  for (const Case& c : cases) {
    Client client(s.port());
    auto res = client.Exchange("POST /smuggler HTTP/1.1\r\n" + c.head + "\r\n" + c.body);
    ASSERT_TRUE(res) << c.head;
    EXPECT_EQ(res->result_int(), c.status) << c.head;
    EXPECT_FALSE(res->keep_alive()) << c.head;
    EXPECT_EQ(UntilClosed(client).first, "") << c.head;
  }
  // HTTP/1.0 has no transfer codings.
  Client old(s.port());
  auto res = old.Exchange("POST /smuggler HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + hidden);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 400u);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(served.empty()) << served.front();
  }

  // Sound framing passes: codings in any letter case with spaces and empty list elements, a
  // request of HTTP/1.0 without Host, an empty Host, IP literals; the pipelined request after it is served.
  for (std::string head :
       {"Host: t\r\nTransfer-Encoding: ,  Chunked \r\n",
        "Host: t\r\nTransfer-Encoding: \r\nTransfer-Encoding: chunked\r\n", "Host:\r\nTransfer-Encoding: chunked\r\n",
        "Host: [::1]:80\r\nTransfer-Encoding: chunked\r\n", "Host: 127.0.0.1:8080\r\nTransfer-Encoding: chunked\r\n"}) {
    Client client(s.port());
    auto first = client.Exchange("POST /ok HTTP/1.1\r\n" + head + "\r\n" + chunk + hidden);
    ASSERT_TRUE(first) << head;
    EXPECT_EQ(first->body(), "/ok body=5") << head;
    auto second = client.Read();
    ASSERT_TRUE(second) << head;
    EXPECT_EQ(second->body(), "/hidden body=0") << head;
  }
  EXPECT_EQ(Get(s.port(), "GET", "/one-oh")->result_int(), 200u);
  Client plain(s.port());
  auto one_oh = plain.Exchange("GET /one-oh HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(one_oh);
  EXPECT_EQ(one_oh->result_int(), 200u);
}

TEST(Hardening, FaultOnAnIOThreadEndsOneConnection) {
  ServerOptions o;
  o.io_threads = 1;
  o.run_inline = [](const Request&) { return true; };
  RunningServer s(
      [](ResponseWriter& w, Request& r) {
        if (r.path == "/throw") {
          w.Hijack([](boost::asio::ip::tcp::socket, bhttp::request<bhttp::string_body>) {
            throw std::runtime_error("taken over badly");
          });
          return;
        }
        w.Write("fine");
      },
      o);
  for (int i = 0; i < 3; ++i) {
    Client c(s.port());
    ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(UntilClosed(c).first, "");
    EXPECT_EQ(Get(s.port(), "GET", "/ok")->body(), "fine");
  }
}

TEST(Hardening, BodyBudgetAnswers503BeforeReading) {
  ServerOptions o;
  o.body_budget = 1000;
  RunningServer s(Echo, o);
  // One client holds 800 bytes of the budget while it sends its body slowly.
  Client holder(s.port());
  ASSERT_TRUE(holder.Send("POST /holder HTTP/1.1\r\nHost: t\r\nContent-Length: 800\r\n\r\nabc"));
  std::this_thread::sleep_for(100ms);

  for (std::string head : std::vector<std::string>{
           "Content-Length: 300\r\n\r\n", "Content-Length: 300\r\nExpect: 100-continue\r\n\r\n",
           "Transfer-Encoding: chunked\r\n\r\n12c\r\n" + std::string(300, 'c') + "\r\n0\r\n\r\n"}) {
    Client c(s.port());
    auto res = c.Exchange("POST /other HTTP/1.1\r\nHost: t\r\n" + head);
    ASSERT_TRUE(res) << head;
    EXPECT_EQ(res->result_int(), 503u) << head;
    EXPECT_EQ((*res)["Retry-After"], "1");
    EXPECT_FALSE(res->keep_alive());
  }
  // Bodiless requests are not held back.
  EXPECT_EQ(Get(s.port(), "GET", "/get")->result_int(), 200u);

  ASSERT_TRUE(holder.Send(std::string(797, 'z')));
  EXPECT_EQ(holder.Read()->body(), "/holder body=800");
  // Given back once the request is answered.
  auto after = Get(s.port(), "POST", "/other", "Content-Length: 300\r\n\r\n" + std::string(300, 'y'));
  EXPECT_EQ(after->body(), "/other body=300");
}

TEST(Hardening, TimeOutsCloseConnections) {
  ServerOptions o;
  o.header_timeout = 300ms;
  o.idle_timeout = 300ms;
  o.body_timeout = 300ms;
  o.write_timeout = 300ms;
  RunningServer s(
      [](ResponseWriter& w, Request& r) {
        if (r.path == "/big") return w.Write(std::string(64 << 20, 'b'));
        w.Write("ok");
      },
      o);

  struct Case {
    const char* name;
    std::function<void(Client&)> act;
  };
  std::vector<Case> cases = {
      {"nothing sent", [](Client&) {}},
      {"header half sent", [](Client& c) { c.Send("GET / HTTP/1.1\r\nHost: t\r\n"); }},
      {"idle after an answer", [](Client& c) { ASSERT_TRUE(c.Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")); }},
      {"body half sent", [](Client& c) { c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"); }},
  };
  for (const auto& k : cases) {
    Client c(s.port());
    k.act(c);
    auto [got, took] = UntilClosed(c);
    EXPECT_GE(took, 150ms) << k.name;
    EXPECT_LT(took, 3s) << k.name;
  }

  // A header trickled a byte at a time is bounded from its first byte, not from the last.
  {
    Client c(s.port());
    auto start = Clock::now();
    bool cut = false;
    std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(200, 's');
    for (char ch : head) {
      if (!c.Send(std::string(1, ch))) {
        cut = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
      if (Clock::now() - start > 2s) break;
    }
    if (!cut) cut = UntilClosed(c).second < 3s;
    EXPECT_TRUE(cut);
    EXPECT_LT(Clock::now() - start, 3s);
  }

  // A client that stops reading a large answer is cut off.
  {
    Client c(s.port());
    ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::this_thread::sleep_for(1s);
    EXPECT_LT(UntilClosed(c).first.size(), size_t{64} << 20);
  }
  EXPECT_EQ(Get(s.port(), "GET", "/")->body(), "ok");
}

TEST(Hardening, ConnectionCapClosesIdleConnectionsFirst) {
  ServerOptions o;
  o.max_connections = 4;
  o.io_threads = 1;
  RunningServer s([](ResponseWriter& w, Request& r) { w.Write(r.path); }, o);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(s.port()));
    ASSERT_TRUE(idle.back()->Exchange("GET /idle HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  Client busy(s.port());  // mid-request: not idle
  ASSERT_TRUE(busy.Send("GET /busy HTTP/1.1\r\nHost: t\r\n"));
  std::this_thread::sleep_for(100ms);

  // At the cap, short requests still get through.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(s.port(), "GET", "/new")->body(), "/new");
  ASSERT_TRUE(busy.Send("\r\n"));
  auto b = busy.Read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body(), "/busy");
  // The longest-idle connection was the one closed.
  EXPECT_EQ(UntilClosed(*idle[0]).first, "");
}

TEST(Hardening, AnswerFromTheHeaderAloneBeforeTheBody) {
  ServerOptions o;
  o.answer_without_body = [](const Request& r) { return r.Header("X-Refuse") == "yes"; };
  std::atomic<int> calls{0};
  RunningServer s(
      [&](ResponseWriter& w, Request& r) {
        ++calls;
        w.Write("from header, body=" + std::to_string(r.body.size()));
      },
      o);
  Client c(s.port());
  // 60 MB declared, none of it sent: the answer comes anyway, and the connection ends.
  auto res = c.Exchange("POST /up HTTP/1.1\r\nHost: t\r\nX-Refuse: yes\r\nContent-Length: 60000000\r\n\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "from header, body=0");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_EQ(UntilClosed(c).first, "");
  EXPECT_EQ(Get(s.port(), "POST", "/up", "Content-Length: 2\r\n\r\nhi")->body(), "from header, body=2");
  EXPECT_EQ(calls.load(), 2);
}

// Clients that send their whole body before reading, as simple ones do, still get an answer that
// came before the body: the server stops sending and drops what comes until the client is done,
// where closing at once would reset the connection and take the answer with it.
TEST(Hardening, EarlyAnswersReachClientsThatKeepSending) {
  ServerOptions o;
  o.max_body = 32 << 20;
  o.body_budget = 1 << 20;  // a 16 MiB body is over it
  o.answer_without_body = [](const Request& r) { return r.Header("X-Refuse") == "yes"; };
  RunningServer s(Echo, o);
  const std::string body(16 << 20, 'b');
  struct Case {
    std::string head;
    unsigned status;
  };
  const std::vector<Case> kinds = {
      {"Content-Length: " + std::to_string(body.size()) + "\r\n", 503},
      {"Content-Length: " + std::to_string(body.size()) + "\r\nX-Refuse: yes\r\n", 200},
      {"Transfer-Encoding: chunked\r\n", 503},
  };
  std::vector<std::future<std::optional<http_test::Response>>> answers;
  for (int i = 0; i < 21; ++i) {
    const Case& c = kinds[i % kinds.size()];
    bool chunked = c.head.find("chunked") != std::string::npos;
    answers.push_back(std::async(std::launch::async, [&, chunked, head = c.head] {
      Client client(s.port());
      std::string raw = "POST /up HTTP/1.1\r\nHost: t\r\n" + head + "\r\n";
      if (chunked) raw += "1000000\r\n";
      if (!client.Send(raw) || !client.Send(body)) return std::optional<http_test::Response>();
      return client.Read();
    }));
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    auto res = answers[i].get();
    ASSERT_TRUE(res) << "client " << i << " got no answer";
    EXPECT_EQ(res->result_int(), kinds[i % kinds.size()].status) << i;
    EXPECT_FALSE(res->keep_alive());
  }

  // Bounded: one that never stops is cut off after about a body's worth.
  Client endless(s.port());
  ASSERT_TRUE(endless.Send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 999999999999\r\n\r\n"));
  size_t sent = 0;
  while (sent < (uint64_t{256} << 20) && endless.Send(std::string_view(body).substr(0, 1 << 20))) sent += 1 << 20;
  EXPECT_LT(sent, uint64_t{256} << 20);
}

TEST(Hardening, ShutdownLetsRequestsInFlightFinish) {
  std::promise<void> started;
  ServerOptions o;
  Server server(
      "127.0.0.1:0",
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/slow") {
          started.set_value();
          std::this_thread::sleep_for(300ms);
        }
        w.Write(r.path);
      },
      o);
  ASSERT_FALSE(server.Listen());
  std::atomic<int> hooks{0};
  server.OnShutdown([&] { ++hooks; });
  std::thread serving([&] { server.Serve(); });
  uint16_t port = server.port();

  Client idle(port);
  ASSERT_TRUE(idle.Exchange("GET /idle HTTP/1.1\r\nHost: t\r\n\r\n"));
  Client slow(port);
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  started.get_future().wait();
  EXPECT_EQ(server.InFlight(), 1u);
  EXPECT_EQ(server.Connections(), 2u);

  auto done = std::async(std::launch::async, [&] { return server.Shutdown(5s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_EQ(UntilClosed(idle).first, "");  // idle connections are closed at once
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket fresh(io);
  boost::system::error_code ec;
  fresh.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);

  auto res = slow.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200u);
  EXPECT_EQ(res->body(), "/slow");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(done.get());
  EXPECT_EQ(server.InFlight(), 0u);
  serving.join();
}

}  // namespace
