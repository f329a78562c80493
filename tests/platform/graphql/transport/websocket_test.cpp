// GraphQL over websocket against a generated executable schema (the tests' echo.graphqls), over
// loopback, in both subprotocols: handshake refusals, subprotocol choice, keep-alive, ping/pong,
// operations, cancellation, the failure table's close codes and the connection's bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/graphql/transport/server.h"
#include "platform/graphql/transport/websocket.h"
#include "platform/graphql/value/json_value.h"
#include "tests/platform/graphql/test_schema/resolvers.h"
#include "tests/platform/graphql/transport/ws_client.h"
#include "tests/platform/http/client.h"

namespace {

namespace gql = platform::graphql;
namespace transport = platform::graphql::transport;
using namespace std::chrono_literals;
using ws_test::Client;
using ws_test::Handshake;
using ws_test::RawClient;

// Offers both subprotocols, for which the server picks graphql-ws. Ready() compares its argument
// with this list as a whole to decide whether a ka must be read, so the contents and their order
// matter there.
const std::vector<std::string> kBoth{"graphql-ws", "graphql-transport-ws"};
const std::vector<std::string> kTransport{"graphql-transport-ws"};

// The endpoint with its websocket transport on /query; on /fake the same transport runs a
// runner that adds a slow operation ("slow": runs until cancelled), a fault ("fault") and an echo
// of the initialisation payload ("init") to the real ones.
class WebsocketTest : public ::testing::Test {
 protected:
  // Order matters here: the runner for /fake is built from the finished endpoint_, and the server
  // is started last because its handler uses endpoint_, runner_, options_ and registry_ from the
  // first request on.
  WebsocketTest() {
    endpoint_ = std::make_shared<transport::Server>(test_schema::Executable(std::make_shared<test_schema::Root>()));
    endpoint_->SetWebsocketTransport(std::make_shared<transport::Websocket>());
    // Small enough for a test to exceed with one message: BoundsOfAConnection sends a query of
    // 5000 spaces. The long pings of ClientThatNeverReadsIsCutOff must stay below it.
    options_.max_message = 4096;
    options_.max_operations = 8;
    // Ignores the text of the fault, so the "kaput" thrown by FakeRun must reach the client as
    // "internal system error".
    options_.recover = [](std::string_view) { return gql::GraphQLError("internal system error"); };
    auto real = transport::EndpointRunner(*endpoint_);
    transport::WebsocketRunner fake;
    // The real runner is captured by value because the local variable is gone when the constructor
    // returns, while this lambda runs for as long as the server does.
    fake.run = [this, real](transport::WebsocketOperation& op, transport::WebsocketSink& sink) {
      return FakeRun(real, op, sink);
    };
    runner_ = std::make_shared<const transport::WebsocketRunner>(std::move(fake));
    server_ = std::make_unique<http_test::RunningServer>(
        [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
          // options_ is read at each upgrade, so a test can change a limit after construction,
          // provided it does so before it connects. Requests to other paths go to the endpoint,
          // which does not see options_ or registry_.
          if (r.path == "/fake") return transport::Upgrade(w, r, runner_, options_, registry_);
          endpoint_->ServeHTTP(w, r);
        });
  }

  uint16_t port() const { return server_->port(); }

  // The real operations, and "slow", "fault" and "init"; on the connection's strand, as they are.
  boost::asio::awaitable<void> FakeRun(transport::WebsocketRunner real, transport::WebsocketOperation& op,
                                       transport::WebsocketSink& sink) {
    if (op.params.query == "slow") {
      ++slow_started_;
      boost::asio::any_io_executor loop = co_await boost::asio::this_coro::executor;
      boost::asio::steady_timer timer(loop);
      // The flag is looked at between waits of 10 ms, so a cancellation is noticed quickly without
      // blocking the executor. Without one the loop ends after 500 rounds, about 5 seconds, and
      // slow_cancelled_ stays as it was.
      for (int i = 0; i < 500 && !op.cancelled->load(); ++i) {
        timer.expires_after(10ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      if (op.cancelled->load()) ++slow_cancelled_;
      // Sent after a cancellation too. StopCancelsARunningOperation relies on this: it expects the
      // connection to pass on nothing more for the stopped id.
      sink.Next(R"({"data":{"slow":true}})");
      co_return;
    }
    if (op.params.query == "fault") throw std::runtime_error("kaput");
    if (op.params.query == "init") {
      // The payload is written back as JSON, which lets a test compare it with what
      // connection_init carried. "none" stands for a connection_init without a payload.
      sink.Next(op.init_payload ? gql::ToJson(gql::JsonValue(*op.init_payload)) : "none");
      co_return;
    }
    co_await real.run(op, sink);
  }

  // A connected, initialised client on /fake (ack, and in graphql-ws the first ka, consumed).
  std::unique_ptr<Client> Ready(const std::vector<std::string>& protocols = kBoth) {
    auto c = std::make_unique<Client>();
    // These checks are EXPECT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failure the calling test therefore still
    // gets the client and goes on.
    EXPECT_TRUE(c->Connect(port(), Handshake{protocols, {}}, "/fake"));
    EXPECT_TRUE(c->Write(R"({"type":"connection_init"})"));
    EXPECT_EQ(c->Read(), R"({"type":"connection_ack"})");
    // Only kBoth leads to the ka being consumed. Another list that ends in graphql-ws would leave
    // it unread, and the caller's first Read() would return it in place of an answer.
    if (protocols == kBoth) {
      EXPECT_EQ(c->Read(), R"({"type":"ka"})");
    }
    return c;
  }

  std::shared_ptr<transport::Server> endpoint_;
  // Used for /fake only; connections on /query run with the endpoint's own settings.
  transport::WebsocketOptions options_;
  std::shared_ptr<const transport::WebsocketRunner> runner_;
  // Holds the connections made through /fake, so CloseAll() and size() in the tests do not cover
  // those on /query.
  std::shared_ptr<transport::WebsocketRegistry> registry_ = std::make_shared<transport::WebsocketRegistry>();
  // Both counters are raised by the server while the test thread polls them, hence atomic.
  std::atomic<int> slow_started_{0};
  std::atomic<int> slow_cancelled_{0};
  // Declared last so that it is destroyed first: its handler captures this and uses the members
  // above, which must still exist while the server is stopping.
  std::unique_ptr<http_test::RunningServer> server_;
};

// Builds a raw request for http_test::Client. Every header in extra must end in CRLF, since the
// final CRLF added here is the empty line that closes the header block. The Host port is a fixed
// 1, not the server's port, and the origin cases are judged against it.
std::string Upgrade(const std::string& method, const std::string& extra) {
  return method + " /query HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + extra + "\r\n";
}
// A complete set of handshake headers. A case either adds an Origin to it or spells out its own
// set with one header changed or missing.
const std::string kGood =
    "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

TEST_F(WebsocketTest, HandshakeRefusals) {
  struct Case {
    std::string name, method, headers;
    unsigned status;
  };
  // Each row spoils one thing in an otherwise good handshake, so the status can be traced to that
  // one condition. The second row has the right host but port 2 against the Host header's port 1,
  // which is enough for a 403.
  const std::vector<Case> cases = {
      {"foreign origin", "GET", kGood + "Origin: http://evil.example\r\n", 403},
      {"origin port differs", "GET", kGood + "Origin: http://127.0.0.1:2\r\n", 403},
      {"origin null", "GET", kGood + "Origin: null\r\n", 403},
      {"not GET", "POST", kGood, 405},
      {"no upgrade token", "GET",
       "Connection: keep-alive\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       400},
      {"other upgrade", "GET",
       "Connection: Upgrade\r\nUpgrade: h2c\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       400},
      {"version 8", "GET",
       "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       400},
      {"no key", "GET", "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n", 400},
      {"short key", "GET",
       "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: abcd\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = http_test::Client(port()).Exchange(Upgrade(c.method, c.headers));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    // Expected on every refusal, including those for origin or method, not only when the version
    // was wrong.
    EXPECT_EQ(res->base()["Sec-Websocket-Version"], "13");
    std::string text(platform::http::StatusText(c.status));
    // The body is the status text on a line of its own, followed by a GraphQL error response as
    // JSON; only the first line varies with the status.
    EXPECT_EQ(res->body(), text + "\n" + R"({"errors":[{"message":"unable to upgrade"}],"data":null})");
  }
  // Same origin, letters in another case: accepted.
  auto res = http_test::Client(port()).Exchange("GET /query HTTP/1.1\r\nHost: Example.COM:1\r\n" + kGood +
                                                "Origin: http://example.com:1\r\n\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 101);
  Client c;
  EXPECT_TRUE(c.Connect(port(), Handshake{kBoth, "http://127.0.0.1:" + std::to_string(port())}));
}

TEST_F(WebsocketTest, SubprotocolChoice) {
  struct Case {
    std::vector<std::string> offered;
    std::string chosen;
  };
  // The first row shows that the server's preference decides, not the client's order. The last two
  // show that offering nothing known is no refusal: the connection opens without a subprotocol.
  const std::vector<Case> cases = {
      {{"graphql-transport-ws", "graphql-ws"}, "graphql-ws"},
      {{"graphql-transport-ws"}, "graphql-transport-ws"},
      {{"mqtt", "graphql-ws"}, "graphql-ws"},
      {{"mqtt"}, ""},
      {{}, ""},
  };
  for (const Case& k : cases) {
    Client c;
    ASSERT_TRUE(c.Connect(port(), Handshake{k.offered, {}}));
    EXPECT_EQ(c.Subprotocol(), k.chosen);
    // Without a subprotocol the connection speaks graphql-ws: ack, then ka at once.
    ASSERT_TRUE(c.Write(R"({"type":"connection_init","payload":{}})"));
    EXPECT_EQ(c.Read(), R"({"type":"connection_ack"})");
    if (k.chosen != "graphql-transport-ws") {
      EXPECT_EQ(c.Read(), R"({"type":"ka"})");
    }
  }
}

TEST_F(WebsocketTest, GraphqlWsAckKeepAliveAndOneOperation) {
  Client c;
  ASSERT_TRUE(c.Connect(port(), Handshake{kBoth, {}}));
  ASSERT_EQ(c.Subprotocol(), "graphql-ws");
  ASSERT_TRUE(c.Write(R"({"type":"connection_init"})"));
  EXPECT_EQ(c.Read(), R"({"type":"connection_ack"})");
  EXPECT_EQ(c.Read(), R"({"type":"ka"})");
  ASSERT_TRUE(c.Write(R"({"id":"1","type":"start","payload":{"query":"{__typename}"}})"));
  EXPECT_EQ(c.Read(), R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"data"})");
  EXPECT_EQ(c.Read(), R"({"id":"1","type":"complete"})");
  // The next keep-alive comes 10 seconds after the first.
  auto start = std::chrono::steady_clock::now();
  // The wait of 12 seconds leaves room beyond the interval of 10. The clock was started after the
  // operation, a little later than the first ka, so the lower bound is 9 seconds rather than 10.
  // This test takes about ten seconds to run.
  EXPECT_EQ(c.Read(12000ms), R"({"type":"ka"})");
  EXPECT_GT(std::chrono::steady_clock::now() - start, 9s);
}

TEST_F(WebsocketTest, TransportWsPingPongAndNoKeepAlive) {
  Client c;
  ASSERT_TRUE(c.Connect(port(), Handshake{kTransport, {}}));
  ASSERT_EQ(c.Subprotocol(), "graphql-transport-ws");
  ASSERT_TRUE(c.Write(R"({"type":"connection_init"})"));
  EXPECT_EQ(c.Read(), R"({"type":"connection_ack"})");
  ASSERT_TRUE(c.Write(R"({"type":"ping","payload":{"n":12.50,"s":"x"}})"));
  // The payload must come back with its number as written: 12.50 would turn into 12.5 if it passed
  // through a double.
  EXPECT_EQ(c.Read(), R"({"payload":{"n":12.50,"s":"x"},"type":"pong"})");
  ASSERT_TRUE(c.Write(R"({"type":"ping"})"));
  EXPECT_EQ(c.Read(), R"({"type":"pong"})");
  ASSERT_TRUE(c.Write(R"({"type":"pong","payload":1})"));  // accepted, unanswered
  ASSERT_TRUE(c.Write(R"({"id":"a","type":"subscribe","payload":{"query":"{__typename}"}})"));
  EXPECT_EQ(c.Read(), R"({"payload":{"data":{"__typename":"Query"}},"id":"a","type":"next"})");
  EXPECT_EQ(c.Read(), R"({"id":"a","type":"complete"})");
  // Silence is the expected result. timed_out() then tells a quiet connection from one that has
  // been closed, for which Read() would return nothing as well.
  EXPECT_FALSE(c.Read(300ms));
  EXPECT_TRUE(c.timed_out());
}

TEST_F(WebsocketTest, PreparationErrorsAndFaults) {
  auto c = Ready();
  // Validation fails: protocol class, so an error message with the array of errors.
  ASSERT_TRUE(c->Write(R"({"id":"v","type":"start","payload":{"query":"{nope}"}})"));
  auto msg = c->Read();
  ASSERT_TRUE(msg);
  // rfind with position 0 is a prefix test. The rest of the error object is left open, and the
  // next check finds the id and type at the message's end.
  EXPECT_EQ(msg->rfind(R"({"payload":[{"message":"Cannot query field \"nope\" on type \"Query\".")", 0), 0) << *msg;
  EXPECT_NE(msg->find(R"("id":"v","type":"error"})"), std::string::npos) << *msg;
  EXPECT_EQ(c->Read(), R"({"id":"v","type":"complete"})");
  // A persisted query not found is of the user class: a data message holding the error.
  ASSERT_TRUE(c->Write(
      R"({"id":"p","type":"start","payload":{"extensions":{"persistedQuery":{"version":1,"sha256Hash":"ab"}}}})"));
  EXPECT_EQ(
      c->Read(),
      R"({"payload":{"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null},"id":"p","type":"data"})");
  EXPECT_EQ(c->Read(), R"({"id":"p","type":"complete"})");
  // A payload that is no request: "invalid json", complete, and the connection stays.
  for (std::string bad : {R"({"id":"j","type":"start"})", R"({"id":"j","type":"start","payload":"x"})",
                          R"({"id":"j","type":"start","payload":{"query":5}})"}) {
    ASSERT_TRUE(c->Write(bad));
    EXPECT_EQ(c->Read(), R"({"payload":[{"message":"invalid json"}],"id":"j","type":"error"})");
    EXPECT_EQ(c->Read(), R"({"id":"j","type":"complete"})");
  }
  // A fault while the operation runs.
  ASSERT_TRUE(c->Write(R"({"id":"f","type":"start","payload":{"query":"fault"}})"));
  // The exception leaves FakeRun through the awaited coroutine and is turned into a message by
  // options_.recover; the operation still gets its complete.
  EXPECT_EQ(c->Read(), R"({"payload":[{"message":"internal system error"}],"id":"f","type":"error"})");
  EXPECT_EQ(c->Read(), R"({"id":"f","type":"complete"})");
  // Shows that neither the errors nor the fault ended the connection, and that an ordinary query
  // still passes through FakeRun to the real runner.
  ASSERT_TRUE(c->Write(R"({"id":"ok","type":"start","payload":{"query":"{__typename}"}})"));
  EXPECT_EQ(c->Read(), R"({"payload":{"data":{"__typename":"Query"}},"id":"ok","type":"data"})");
}

TEST_F(WebsocketTest, InitialisationPayloadReachesOperations) {
  auto c = std::make_unique<Client>();
  ASSERT_TRUE(c->Connect(port(), Handshake{kTransport, {}}, "/fake"));
  ASSERT_TRUE(c->Write(R"({"type":"connection_init","payload":{"token":"t","n":1}})"));
  EXPECT_EQ(c->Read(), R"({"type":"connection_ack"})");
  ASSERT_TRUE(c->Write(R"({"id":"1","type":"subscribe","payload":{"query":"init"}})"));
  // The text given to sink.Next() appears as the payload member, with its keys in the order the
  // client sent them.
  EXPECT_EQ(c->Read(), R"({"payload":{"token":"t","n":1},"id":"1","type":"next"})");
}

TEST_F(WebsocketTest, StopCancelsARunningOperation) {
  for (const auto& protocols : {kBoth, kTransport}) {
    bool classic = protocols == kBoth;
    auto c = Ready(protocols);
    // slow_cancelled_ keeps counting over both rounds of the loop, so the check below is against
    // this starting value. slow_started_ is instead set back to 0 at the end of a round.
    int before = slow_cancelled_;
    ASSERT_TRUE(c->Write(std::string(R"({"id":"s","type":")") + (classic ? "start" : "subscribe") +
                         R"(","payload":{"query":"slow"}})"));
    while (slow_started_ == 0) std::this_thread::sleep_for(5ms);
    // Sent only once the operation is known to run; stopped any earlier, it might never enter the
    // loop that counts cancellations. The message is called stop in graphql-ws and complete in
    // graphql-transport-ws.
    ASSERT_TRUE(c->Write(std::string(R"({"id":"s","type":")") + (classic ? "stop" : "complete") + R"("})"));
    // Nothing more arrives for the cancelled operation; the next one is answered.
    std::string start = classic ? "start" : "subscribe";
    ASSERT_TRUE(c->Write(R"({"id":"n","type":")" + start + R"(","payload":{"query":"{__typename}"}})"));
    auto first = c->Read();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find(R"("id":"n")"), std::string::npos) << *first;
    EXPECT_EQ(c->Read(), R"({"id":"n","type":"complete"})");
    EXPECT_FALSE(c->Read(200ms));
    // The count rises on the server's side, when the timer next wakes, so it is polled for up to 2
    // seconds rather than read once.
    for (int i = 0; i < 200 && slow_cancelled_ == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(slow_cancelled_, before + 1);
    slow_started_ = 0;
  }
}

TEST_F(WebsocketTest, ManyOperationsAtOnceGetWholeAnswers) {
  for (const auto& protocols : {kBoth, kTransport}) {
    auto c = Ready(protocols);
    std::string start = protocols == kBoth ? "start" : "subscribe";
    std::string data = protocols == kBoth ? "data" : "next";
    constexpr int kOps = 100;  // beyond the per-connection cap of 8, so reading waits in between
    for (int i = 0; i < kOps; ++i) {
      ASSERT_TRUE(c->Write(
          R"({"id":")" + std::to_string(i) + R"(","type":")" + start +
          R"(","payload":{"query":"query Q($n: String!) { a: __typename b: __type(name: $n) { name } }","variables":{"n":"Reply"}}})"));
    }
    std::set<std::string> answered, completed;
    // Answers of different operations may arrive in any order, so progress is counted by id. A
    // failed Read() leaves the test through the ASSERT, which keeps the loop from running forever.
    while (completed.size() < kOps) {
      auto msg = c->Read();
      ASSERT_TRUE(msg) << c->error().message();
      // Parsing every message shows that concurrent answers are not mixed within one frame.
      auto parsed = gql::ParseJsonKeepingNumbers(*msg);
      ASSERT_FALSE(parsed.error) << *msg;
      const gql::JsonValue* id = parsed.value.Find("id");
      ASSERT_TRUE(id && id->AsString());
      std::string type = *parsed.value.Find("type")->AsString();
      if (type == data) {
        EXPECT_EQ(gql::ToJson(*parsed.value.Find("payload")), R"({"data":{"a":"Query","b":{"name":"Reply"}}})");
        // For any one id the data must come before its complete; the two sets check this from both
        // sides.
        EXPECT_FALSE(completed.count(*id->AsString()));
        answered.insert(*id->AsString());
      } else {
        ASSERT_EQ(type, "complete") << *msg;
        EXPECT_TRUE(answered.count(*id->AsString()));
        completed.insert(*id->AsString());
      }
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(kOps));
  }
}

// What the connection answers and how it closes, message by message.
TEST_F(WebsocketTest, FailureTable) {
  struct Case {
    std::string name;
    std::string protocol;  // "" speaks graphql-ws
    bool init;             // connection_init (and its answers) first
    std::string message;
    std::string answer;  // a message before the close, or none
    uint16_t code;       // 0: the connection ends without a close frame (the client reports 1006)
    std::string reason;
  };
  const std::string init = R"({"type":"connection_init"})";
  // The table follows a pattern. Before initialisation a bad message closes with a code, and
  // graphql-ws often explains itself first with a connection_error, which graphql-transport-ws
  // never gets. After it, a message that is out of place still closes with 1002, but one that
  // cannot be decoded ends the connection with no close frame.
  const std::vector<Case> cases = {
      {"first not json, graphql-ws", "graphql-ws", false, "{oops",
       R"({"payload":{"message":"invalid json"},"type":"connection_error"})", 1002, "decoding error"},
      {"first not json, transport-ws", "graphql-transport-ws", false, "{oops", "", 1002, "decoding error"},
      {"first of unknown type", "graphql-ws", false, R"({"type":"hello"})", "", 1002, "decoding error"},
      {"first is a list", "graphql-ws", false, "[]", "", 1002, "decoding error"},
      {"first is start", "graphql-ws", false, R"({"type":"start","id":"1"})",
       R"({"payload":{"message":"unexpected message start"},"type":"connection_error"})", 1002, "unexpected message"},
      {"first is ping, transport-ws", "graphql-transport-ws", false, R"({"type":"ping"})", "", 1002,
       "unexpected message"},
      {"first is terminate", "graphql-ws", false, R"({"type":"connection_terminate"})", "", 1000, "terminated"},
      {"init payload not an object", "graphql-ws", false, R"({"type":"connection_init","payload":[1]})",
       R"({"payload":{"message":"invalid json"},"type":"connection_error"})", 1002, "decoding error"},
      {"init payload not an object, transport-ws", "graphql-transport-ws", false,
       R"({"type":"connection_init","payload":"x"})", "", 1002, "decoding error"},
      {"terminate", "graphql-ws", true, R"({"type":"connection_terminate"})", "", 1000, "terminated"},
      {"second init", "graphql-ws", true, init,
       R"({"payload":{"message":"unexpected message connection_init"},"type":"connection_error"})", 1002,
       "unexpected message"},
      {"client ka", "", true, R"({"type":"ka"})",
       R"({"payload":{"message":"unexpected message ka"},"type":"connection_error"})", 1002, "unexpected message"},
      {"client next, transport-ws", "graphql-transport-ws", true, R"({"type":"next","id":"1"})", "", 1002,
       "unexpected message"},
      {"later not json", "graphql-ws", true, "nope", "", 0, ""},
      {"later unknown type", "graphql-ws", true, R"({"type":"ping"})", "", 0, ""},
      {"terminate is unknown in transport-ws", "graphql-transport-ws", true, R"({"type":"connection_terminate"})", "",
       0, ""},
      {"id not text", "graphql-transport-ws", true, R"({"type":"subscribe","id":7,"payload":{}})", "", 0, ""},
      {"id too long to repeat", "graphql-transport-ws", true,
       R"({"type":"subscribe","id":")" + std::string(257, '<') + R"(","payload":{}})", "", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The raw client shows single frames, which is needed to tell a close frame from a connection
    // that simply ends.
    RawClient c;
    ASSERT_TRUE(c.Connect(port(), k.protocol));
    if (k.init) {
      ASSERT_TRUE(c.SendText(init));
      auto ack = c.ReadFrame();
      ASSERT_TRUE(ack);
      EXPECT_EQ(ack->payload, R"({"type":"connection_ack"})");
      if (k.protocol != "graphql-transport-ws") {
        auto ka = c.ReadFrame();
        ASSERT_TRUE(ka);
        EXPECT_EQ(ka->payload, R"({"type":"ka"})");
      }
    }
    ASSERT_TRUE(c.SendText(k.message));
    if (!k.answer.empty()) {
      auto answer = c.ReadFrame();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->payload, k.answer);
    }
    auto close = c.ReadFrame();
    // ended() separates a finished connection from a read that merely timed out. Streaming
    // close->payload is fine here, as gtest evaluates it only when the check fails, and then there
    // is a frame.
    if (k.code == 0) {
      EXPECT_FALSE(close) << close->payload;
      EXPECT_TRUE(c.ended());
      continue;
    }
    ASSERT_TRUE(close);
    // A text frame where the close is expected fails here, and its payload is printed.
    ASSERT_EQ(close->opcode, 0x8) << close->payload;
    ASSERT_GE(close->payload.size(), 2u);
    // A close payload starts with the code as two bytes, high byte first: 0x03 0xEA gives 0x0300 |
    // 0xEA = 1002. The casts to uint8_t come first because char may be signed, and a negative 0xEA
    // would set all the high bits. The reason follows from byte 2.
    uint16_t code =
        static_cast<uint16_t>((static_cast<uint8_t>(close->payload[0]) << 8) | static_cast<uint8_t>(close->payload[1]));
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(close->payload.substr(2), k.reason);
  }
}

TEST_F(WebsocketTest, TransportWsRunningIdUsedAgainCloses4409) {
  auto c = Ready(kTransport);
  // An id may be used again once its operation has completed.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(c->Write(R"({"id":"a","type":"subscribe","payload":{"query":"{__typename}"}})"));
    EXPECT_EQ(c->Read(), R"({"payload":{"data":{"__typename":"Query"}},"id":"a","type":"next"})");
    EXPECT_EQ(c->Read(), R"({"id":"a","type":"complete"})");
  }
  ASSERT_TRUE(c->Write(R"({"id":"s","type":"subscribe","payload":{"query":"slow"}})"));
  // Sent without waiting for the first to start: the id counts as taken as soon as its subscribe
  // has been handled.
  ASSERT_TRUE(c->Write(R"({"id":"s","type":"subscribe","payload":{"query":"{__typename}"}})"));
  EXPECT_FALSE(c->Read());
  EXPECT_EQ(c->reason().code, 4409);
  EXPECT_EQ(c->reason().reason, "Subscriber for s already exists");
  for (int i = 0; i < 200 && slow_cancelled_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slow_cancelled_, 1);

  // A close reason holds 123 bytes: a long id is cut, on a character boundary.
  std::string id;
  for (int i = 0; i < 60; ++i) id += "\xc3\xa9";  // é, two bytes each
  auto d = Ready(kTransport);
  // The full reason would be 15 bytes for "Subscriber for ", 120 for the id and 15 for " already
  // exists", 150 in all, so it has to be cut inside the id.
  ASSERT_TRUE(d->Write(R"({"id":")" + id + R"(","type":"subscribe","payload":{"query":"slow"}})"));
  ASSERT_TRUE(d->Write(R"({"id":")" + id + R"(","type":"subscribe","payload":{"query":"slow"}})"));
  EXPECT_FALSE(d->Read());
  EXPECT_EQ(d->error(), ws_test::websocket::error::closed) << d->error().message();
  EXPECT_EQ(d->reason().code, 4409);
  std::string reason(d->reason().reason.data(), d->reason().reason.size());
  EXPECT_LE(reason.size(), 123u);
  EXPECT_EQ(reason.rfind("Subscriber for \xc3\xa9", 0), 0u) << reason;
  // 15 bytes plus whole letters of two bytes is always odd, for example 15 + 54 * 2 = 123. An even
  // size would mean that a letter was cut in half.
  EXPECT_EQ(reason.size() % 2, 1u) << reason;  // "Subscriber for " and whole two-byte letters
}

// Operations sent faster than their answers are read: reading pauses while the answers wait,
// and every operation is answered.
TEST_F(WebsocketTest, FloodOfOperationsIsAnsweredInFull) {
  RawClient c;
  ASSERT_TRUE(c.Connect(port(), "graphql-transport-ws"));
  ASSERT_TRUE(c.SendText(R"({"type":"connection_init"})"));
  auto ack = c.ReadFrame();
  ASSERT_TRUE(ack);
  constexpr int kOps = 10000;
  std::string flood;
  for (int i = 0; i < kOps; ++i) {
    // The frames are encoded beforehand into one buffer, so that sending is not slowed by building
    // them.
    flood += RawClient::EncodeFrame(
        0x1, R"({"id":")" + std::to_string(i) + R"(","type":"subscribe","payload":{"query":"{__typename}"}})");
  }
  std::atomic<bool> sent{false};
  // Sending needs its own thread: once the server pauses reading, SendBytes() can block until
  // answers are read, and a single thread would wait for itself. Nothing between here and join()
  // may return early, since destroying a joinable std::thread terminates the program.
  std::thread writer([&] { sent = c.SendBytes(flood); });
  std::this_thread::sleep_for(500ms);  // not reading meanwhile
  int next = 0, complete = 0, other = 0;
  while (next + complete + other < 2 * kOps) {
    auto frame = c.ReadFrame();
    // An early end only leaves the loop, so that the writer is still joined and the counts below
    // report what is lacking.
    if (!frame) break;
    // A next is recognised by its type alone. A complete must carry the number of completes seen
    // so far as its id, so the completes have to arrive in the order of sending; one out of order
    // is counted in other.
    if (frame->payload.find(R"("type":"next")") != std::string::npos)
      ++next;
    else if (frame->payload == R"({"id":")" + std::to_string(complete) + R"(","type":"complete"})")
      ++complete;
    else
      ++other;
  }
  writer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(next, kOps);
  EXPECT_EQ(complete, kOps);
  EXPECT_EQ(other, 0);
  // The connection must still be usable after the flood, with no surplus frame ahead of the pong.
  ASSERT_TRUE(c.SendText(R"({"type":"ping"})"));
  auto pong = c.ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->payload, R"({"type":"pong"})");
}

TEST_F(WebsocketTest, ClosedFromOutsideWithTerminated) {
  auto a = Ready();
  auto b = Ready(kTransport);
  ASSERT_TRUE(b->Write(R"({"id":"s","type":"subscribe","payload":{"query":"slow"}})"));
  while (slow_started_ == 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(registry_->size(), 2u);
  // Without arguments the close is 1000 "terminated", the same as a client's connection_terminate
  // gets.
  registry_->CloseAll();
  for (Client* c : {a.get(), b.get()}) {
    // For b this also shows that the slow operation's late message is not delivered ahead of the
    // close.
    EXPECT_FALSE(c->Read());
    EXPECT_EQ(c->error(), ws_test::websocket::error::closed);
    EXPECT_EQ(c->reason().code, 1000);
    EXPECT_EQ(c->reason().reason, "terminated");
  }
  // The running operation was cancelled with its connection.
  for (int i = 0; i < 200 && slow_cancelled_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slow_cancelled_, 1);
}

TEST_F(WebsocketTest, ClosedGoingAwayForAServerThatShutsDown) {
  auto c = Ready(kTransport);
  registry_->CloseAll(1001, "going away");
  EXPECT_FALSE(c->Read());
  EXPECT_EQ(c->reason().code, 1001);
  EXPECT_EQ(c->reason().reason, "going away");
}

TEST_F(WebsocketTest, BoundsOfAConnection) {
  {
    // Binary frames are refused with 1003.
    RawClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws"));
    // Opcode 0x2 is a binary frame. Its content is a valid connection_init, so the frame type
    // alone is the cause of the refusal.
    ASSERT_TRUE(c.Send(0x2, R"({"type":"connection_init"})"));
    auto close = c.ReadClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 1003);
  }
  {
    // A message beyond the limit (4096 bytes on /fake) is closed with 1009.
    auto c = Ready();
    ASSERT_TRUE(c->Write(R"({"type":"start","id":"x","payload":{"query":")" + std::string(5000, ' ') + R"("}})"));
    EXPECT_FALSE(c->Read());
    EXPECT_EQ(c->reason().code, 1009);
  }
  {
    // A client that never answers the close frame is cut off after the close timeout.
    options_.close_timeout = 300ms;
    RawClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws", "/fake"));
    ASSERT_TRUE(c.SendText(R"({"type":"connection_terminate"})"));
    auto close = c.ReadClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 1000);
    auto start = std::chrono::steady_clock::now();
    // The client sends no close frame in reply, so this read ends only when the server drops the
    // connection. The limit of 3 seconds is ten times the time-out, to allow for a slow machine.
    EXPECT_FALSE(c.ReadFrame());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  {
    // Text that is not UTF-8 ends the connection.
    RawClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws"));
    // The byte 0xff never occurs in UTF-8. An ordinary literal is used because a raw one would
    // keep the escape as four characters.
    ASSERT_TRUE(c.SendText("{\"type\":\"connection_init\",\"payload\":{\"a\":\"\xff\"}}"));
    auto close = c.ReadClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 1007);
  }
}

TEST_F(WebsocketTest, ClientThatNeverReadsIsCutOff) {
  // Pings answered into a connection whose client never reads: reading pauses once the pongs
  // wait, so the client's sending stalls, and taking nothing for the write time-out cuts it off.
  options_.max_queued_bytes = 64 * 1024;
  options_.write_timeout = 300ms;
  RawClient c;
  ASSERT_TRUE(c.Connect(port(), "graphql-transport-ws", "/fake"));
  ASSERT_TRUE(c.SendText(R"({"type":"connection_init"})"));
  // About 3 KB, below the 4096 bytes of max_message, so the connection is not closed for size. The
  // pong repeats the payload, so the unread output grows as fast as the input.
  std::string ping = R"({"type":"ping","payload":")" + std::string(3000, 'p') + R"("})";
  auto start = std::chrono::steady_clock::now();
  bool cut = false;
  // Up to 20000 pings make some 60 MB, meant to be far more than the socket buffers and the 64 KB
  // queue hold. The first failed send shows the cut and ends the loop.
  for (int i = 0; i < 20000 && !cut; ++i) cut = !c.SendText(ping);
  EXPECT_TRUE(cut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(WebsocketTest, NoConnectionInitWithinTheTimeout) {
  // Set ahead of the connections below, which send no connection_init at all.
  options_.init_timeout = 200ms;
  struct Case {
    std::string protocol;
    std::string before_close;  // graphql-ws tells why first
  };
  for (const Case& k :
       {Case{"graphql-transport-ws", ""},
        Case{"graphql-ws",
             R"({"payload":{"message":"Connection initialisation timeout"},"type":"connection_error"})"}}) {
    RawClient c;
    ASSERT_TRUE(c.Connect(port(), k.protocol, "/fake")) << k.protocol;
    if (!k.before_close.empty()) {
      auto error = c.ReadFrame();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->payload, k.before_close);
    }
    auto close = c.ReadClose();
    ASSERT_TRUE(close) << k.protocol;
    EXPECT_EQ(close->first, 4408) << k.protocol;
    EXPECT_EQ(close->second, "Connection initialisation timeout");
  }
  // An initialised connection outlives the time-out.
  auto c = Ready(kTransport);
  // Twice the time-out, so a timer still running after connection_init would have closed the
  // connection by now.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(c->Write(R"({"type":"ping"})"));
  EXPECT_EQ(c->Read(), R"({"type":"pong"})");
}

}  // namespace
