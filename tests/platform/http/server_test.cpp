// The server over loopback: limits, malformed requests, keep-alive, concurrency, streaming.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/context.h"
#include "platform/http/file.h"
#include "tests/platform/http/client.h"

namespace {

using namespace platform::http;
using http_test::Client;
using http_test::Get;
using http_test::RunningServer;
namespace bhttp = boost::beast::http;

// Drives a live server through sockets, often with hand-written bytes, so that limits, connection
// reuse, threading and streaming are checked as a client sees them. Echo answers with what the
// server parsed (method, decoded path, raw query and body size), so comparing one string covers
// the whole parse. Other tests bring handlers that block, defer, stream, fail or take over the
// socket, and use ServerOptions to choose which requests run inline on the I/O thread and how many
// workers serve the rest. The Context tests at the end need no server and check a store of typed
// values.
void Echo(ResponseWriter& w, Request& r) {
  w.Header().set("Content-Type", "text/plain");
  w.Write(std::string(r.method) + " " + r.path + " q=" + r.raw_query + " body=" + std::to_string(r.body.size()));
}

TEST(Server, LimitsAnsweredBeforeTheBody) {
  ServerOptions o;
  o.max_body = 1000;
  o.max_header = 4096;
  std::atomic<int> calls{0};
  RunningServer s(
      [&](ResponseWriter& w, Request& r) {
        ++calls;
        Echo(w, r);
      },
      o);

  struct Case {
    std::string raw;
    unsigned status;
  };
  // The first two cases send no body at all, so the 413 has to come from Content-Length alone. The
  // chunked case announces no total: its first chunk is hex 3e8, or 1000 bytes, exactly the limit,
  // and the next chunk's single byte crosses it. The 5000-byte field is over the 4096 allowed for
  // the head.
  std::vector<Case> cases = {
      {"POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999\r\n\r\n", 413},
      {"POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'a') +
           "\r\n1\r\nb\r\n0\r\n\r\n",
       413},
      {"GET /x HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET /a%2 HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET nothing HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET /x HTTP/9.9\r\nHost: t\r\n\r\n", 400},
      {"GET /x\r\n\r\n", 400},
      {"G(T /x HTTP/1.1\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nBad Header: v\r\n\r\n", 400},
      {"POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
  };
  for (const auto& c : cases) {
    Client client(s.port());
    auto res = client.Exchange(c.raw);
    ASSERT_TRUE(res) << c.raw.substr(0, 60);
    EXPECT_EQ(res->result_int(), c.status) << c.raw.substr(0, 60);
    // After a refusal the server cannot tell where the next request would begin, so the connection
    // is not reused, and each case opens its own.
    EXPECT_FALSE(res->keep_alive());
  }
  EXPECT_EQ(calls.load(), 0);

  // At the limit the body is read and handled.
  auto ok = Get(s.port(), "POST", "/x", "Content-Length: 1000\r\n\r\n" + std::string(1000, 'z'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body(), "POST /x q= body=1000");
}

TEST(Server, KeepAlivePipeliningAndClose) {
  RunningServer s(Echo);
  Client c(s.port());
  // The body "abc" runs straight into the next request line, so a miscounted length would spoil
  // GET /c.
  ASSERT_TRUE(
      c.Send("GET /a?x=1 HTTP/1.1\r\nHost: t\r\n\r\nPOST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
             "GET /c HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  // Each initializer finishes before the next one starts, so the answers are read in the order a,
  // b, d.
  auto a = c.Read(), b = c.Read(), d = c.Read();
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(a->body(), "GET /a q=x=1 body=0");
  EXPECT_EQ(b->body(), "POST /b q= body=3");
  EXPECT_EQ(d->body(), "GET /c q= body=0");
  EXPECT_TRUE(a->keep_alive());
  EXPECT_FALSE(d->keep_alive());
  EXPECT_EQ(c.ReadToEnd(), "");

  // HTTP/1.0 closes unless asked to keep the connection.
  Client old(s.port());
  auto r10 = old.Exchange("GET /old HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r10);
  EXPECT_EQ(r10->version(), 10u);
  EXPECT_EQ(r10->body(), "GET /old q= body=0");
  EXPECT_EQ(old.ReadToEnd(), "");
  Client kept(s.port());
  auto k1 = kept.Exchange("GET /k1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto k2 = kept.Exchange("GET /k2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(k1 && k2);
  // HTTP/1.0 closes by default, so the server has to say that it keeps the connection.
  EXPECT_EQ((*k1)[bhttp::field::connection], "keep-alive");
  EXPECT_EQ(k2->body(), "GET /k2 q= body=0");
}

TEST(Server, HeadInPiecesAndLongPipelines) {
  RunningServer s(Echo);
  Client split(s.port());
  // The pauses let the pieces arrive as separate reads. The cuts fall inside the path, inside a
  // field name and just before the blank line that ends the head.
  for (std::string_view piece : {"GET /sp", "lit?a=1 HTTP/1.1\r\nHo", "st: t\r\n", "\r\n"}) {
    ASSERT_TRUE(split.Send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto res = split.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "GET /split q=a=1 body=0");

  // Thousands of requests in one write: each answered, in order.
  constexpr int kCount = 3000;
  std::string burst;
  for (int i = 0; i < kCount; ++i) burst += "GET /p" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  Client pipe(s.port());
  // The burst is written on its own thread while this one reads. If one thread wrote it all first,
  // the unread answers could fill the socket buffers and leave both sides waiting for each other.
  std::thread writer([&] { pipe.Send(burst); });
  int in_order = 0;
  for (int i = 0; i < kCount; ++i) {
    auto r = pipe.Read();
    // A failed read leaves in_order short, which the last check reports. An ASSERT here would
    // return past writer.join(), and destroying a joinable thread ends the program.
    if (!r) break;
    if (r->body() == "GET /p" + std::to_string(i) + " q= body=0") ++in_order;
  }
  writer.join();
  EXPECT_EQ(in_order, kCount);
}

TEST(Server, ExpectContinue) {
  RunningServer s(Echo);
  Client c(s.port());
  ASSERT_TRUE(c.Send("POST /e HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  // The body is held back until the 100 arrives, so a server that waited for the body first would
  // never answer.
  auto cont = c.Read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->result_int(), 100u);
  ASSERT_TRUE(c.Send("hi"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "POST /e q= body=2");
}

TEST(Server, AbsoluteFormAndAsteriskTargets) {
  RunningServer s(Echo);
  auto res = Get(s.port(), "GET", "http://example.com/p%20q?z=2");
  ASSERT_TRUE(res);
  // Scheme and host are dropped and the path is decoded. The second q in the expected text belongs
  // to the path "/p q"; the "q=" after it is Echo's own label.
  EXPECT_EQ(res->body(), "GET /p q q=z=2 body=0");
  auto star = Get(s.port(), "OPTIONS", "*");
  ASSERT_TRUE(star);
  EXPECT_EQ(star->result_int(), 200u);
  // The server answers OPTIONS * by itself: Echo would have written a body. GET * does reach Echo.
  EXPECT_EQ((*star)[bhttp::field::content_length], "0");
  EXPECT_EQ(Get(s.port(), "GET", "*")->body(), "GET * q= body=0");
}

TEST(Server, ResponseHeadAndSniffing) {
  // No handler here sets Content-Type, so the server picks it from the bytes written, and sends
  // none when nothing was written.
  RunningServer s([](ResponseWriter& w, Request& r) {
    if (r.path == "/html") w.Write("<html><body>x</body></html>");
    if (r.path == "/bin") w.Write(std::string("\x01\x02\x03", 3));
    if (r.path == "/status") {
      w.WriteHeader(201);
      w.WriteHeader(500);  // the first call wins
      w.Write("made");
    }
    if (r.path == "/late") {
      w.Write("a");
      w.WriteHeader(404);  // after a write the status is fixed
    }
    if (r.path == "/empty") w.WriteHeader(204);
    if (r.path == "/custom") w.WriteHeader(299);
  });
  auto html = Get(s.port(), "GET", "/html");
  ASSERT_TRUE(html);
  EXPECT_EQ((*html)[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_FALSE((*html)[bhttp::field::date].empty());
  auto bin = Get(s.port(), "GET", "/bin");
  EXPECT_EQ((*bin)[bhttp::field::content_type], "application/octet-stream");
  auto status = Get(s.port(), "GET", "/status");
  EXPECT_EQ(status->result_int(), 201u);
  EXPECT_EQ(Get(s.port(), "GET", "/late")->result_int(), 200u);
  auto empty = Get(s.port(), "GET", "/empty");
  EXPECT_EQ(empty->result_int(), 204u);
  // A 204 has no body and so no length, while a 200 without a write, checked next, states a length
  // of 0.
  EXPECT_EQ(empty->find(bhttp::field::content_length), empty->end());
  auto none = Get(s.port(), "GET", "/none");
  EXPECT_EQ(none->result_int(), 200u);
  EXPECT_EQ((*none)[bhttp::field::content_length], "0");
  EXPECT_EQ(none->find(bhttp::field::content_type), none->end());

  Client raw(s.port());
  ASSERT_TRUE(raw.Send("GET /custom HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  // Read as raw bytes to see the status line itself: a code without a standard phrase gets "status
  // code 299". That line with its line end takes 30 characters, and the other 5 begin the next
  // field.
  EXPECT_EQ(raw.ReadToEnd().substr(0, 35), "HTTP/1.1 299 status code 299\r\nConte");
}

TEST(Server, FaultingHandlerClosesItsConnectionOnly) {
  RunningServer s([](ResponseWriter& w, Request& r) {
    if (r.path == "/boom") throw std::runtime_error("boom");
    if (r.path == "/abort") {
      w.Write("half");
      w.Abort();
      return;
    }
    w.Write("fine");
  });
  for (const char* path : {"/boom", "/abort"}) {
    Client c(s.port());
    ASSERT_TRUE(c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Even "half" does not arrive. Nothing goes out until the handler has returned, so a fault
    // leaves the client with a closed connection instead of part of an answer.
    EXPECT_EQ(c.ReadToEnd(), "") << path;
  }
  EXPECT_EQ(Get(s.port(), "GET", "/ok")->body(), "fine");
}

// Handlers on the one I/O thread that finish as coroutines: two slow answers overlap there, and a
// fault inside the coroutine ends its connection only, as a handler's own fault does.
TEST(Server, DeferredAnswersOverlapOnTheIoThread) {
  namespace asio = boost::asio;
  ServerOptions o;
  o.io_threads = 1;
  o.workers = 1;
  // Puts every handler on the single I/O thread, so one that blocked it instead of suspending
  // would hold up the other request.
  o.run_inline = [](Request&) { return true; };
  RunningServer s(
      [](ResponseWriter& w, Request& r) {
        w.Header().set("Content-Type", "text/plain");
        // The lambda captures nothing and takes w and r as parameters. Parameters are kept in the
        // coroutine's frame, whereas captures would live in the lambda object, which is gone once
        // this statement ends, before the timer fires.
        w.Defer([](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
          asio::any_io_executor loop = co_await asio::this_coro::executor;
          asio::steady_timer timer(loop, std::chrono::milliseconds(300));
          co_await timer.async_wait(asio::use_awaitable);
          if (r.path == "/boom") throw std::runtime_error("late boom");
          w.Write("done " + r.path);
        }(w, r));
      },
      o);
  auto start = std::chrono::steady_clock::now();
  auto a = std::async(std::launch::async, [&] { return Get(s.port(), "GET", "/a"); });
  auto b = std::async(std::launch::async, [&] { return Get(s.port(), "GET", "/b"); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->body(), "done /a");
  EXPECT_EQ(rb->body(), "done /b");
  // Two waits of 300 ms one after the other would take at least 600 ms, so finishing under 550 ms
  // proves that they overlapped, with 250 ms to spare for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
  Client c(s.port());
  ASSERT_TRUE(c.Send("GET /boom HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(c.ReadToEnd(), "");
  EXPECT_EQ(Get(s.port(), "GET", "/ok")->body(), "done /ok");
}

TEST(Server, ManyConcurrentClients) {
  RunningServer s(Echo);
  constexpr int kClients = 64, kRequests = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // i is copied because the loop goes on changing it while the threads run. Each path names its
    // client and request, so an answer that reached the wrong connection or came out of order is
    // not counted.
    threads.emplace_back([&, i] {
      Client c(s.port());
      for (int k = 0; k < kRequests; ++k) {
        std::string path = "/c" + std::to_string(i) + "/" + std::to_string(k);
        auto res = c.Exchange("GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n");
        if (res && res->body() == "GET " + path + " q= body=0") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
}

TEST(Server, BlockedWorkersAndStalledClientsDoNotStallInlineRoutes) {
  std::promise<void> release;
  // The handler waits on this future, which keeps its thread blocked until the test sets the
  // promise.
  std::shared_future<void> released = release.get_future().share();
  ServerOptions o;
  o.workers = 1;
  o.run_inline = [](const Request& r) { return r.path == "/fast"; };
  RunningServer s(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/slow") released.wait();
        w.Write(r.path);
      },
      o);

  // A client that stops half way through its head holds no worker.
  Client stalled(s.port());
  ASSERT_TRUE(stalled.Send("POST /pool HTTP/1.1\r\nHost: t\r\nContent-Len"));
  Client stalled_body(s.port());
  ASSERT_TRUE(stalled_body.Send("POST /pool HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
  // /pool is not inline and there is one worker, so an answer here shows that neither the
  // half-sent head nor the body with 3 of its 10 bytes is holding it.
  EXPECT_EQ(Get(s.port(), "GET", "/pool")->body(), "/pool");

  // With the only worker blocked, inline routes still answer.
  Client slow(s.port());
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Get(s.port(), "GET", "/fast")->body(), "/fast");
  // Has to happen before the server goes out of scope, since until then the worker sits in
  // released.wait() and cannot finish.
  release.set_value();
  EXPECT_EQ(slow.Read()->body(), "/slow");
}

TEST(Server, TextAndFileSegmentsStreamInOrder) {
  // The process id keeps test runs at the same time from sharing the file.
  auto path = std::filesystem::temp_directory_path() / ("http_segments_" + std::to_string(::getpid()));
  std::string content;
  // Just over 6 MiB of counted numbers: too much for one socket write, and a piece lost or out of
  // place changes the text.
  for (int i = 0; content.size() < (6u << 20); ++i) content += std::to_string(i) + ",";
  { std::ofstream(path, std::ios::binary) << content; }
  RunningServer s([&](ResponseWriter& w, Request& r) {
    auto opened = OpenFile(path.string());
    if (!opened.file) return Error(w, opened.error, 500);
    w.Header().set("Content-Type", "text/csv");
    if (r.path == "/range") {
      w.AddText("<");
      // The arguments are offset and length: 10, 20 sends bytes 10 to 29. The second range goes
      // back to the start of the same file, so segments need not follow its order.
      w.AddFileRange(opened.file, 10, 20);
      w.AddText(">");
      w.AddFileRange(opened.file, 0, 5);
      return;
    }
    w.AddFileRange(opened.file, 0, opened.file->size());
    w.AddText("|end");
  });
  auto range = Get(s.port(), "GET", "/range");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->body(), "<" + content.substr(10, 20) + ">" + content.substr(0, 5));
  auto whole = Get(s.port(), "GET", "/whole");
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)[bhttp::field::content_length], std::to_string(content.size() + 4));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on a mismatch.
  EXPECT_TRUE(whole->body() == content + "|end");
  auto head = Get(s.port(), "HEAD", "/whole");
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[bhttp::field::content_length], std::to_string(content.size() + 4));
  EXPECT_EQ(head->body(), "");

  // A reader slower than the socket buffer still gets every byte.
  Client slow(s.port());
  ASSERT_TRUE(slow.Send("GET /whole HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  // Gives the server time to fill the socket buffers and be left waiting for the client with most
  // of the body still to send.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string raw = slow.ReadToEnd();
  // What follows the blank line is the body: the total size less the position of the blank line
  // and its own 4 bytes.
  EXPECT_EQ(raw.size() - raw.find("\r\n\r\n") - 4, content.size() + 4);
  std::filesystem::remove(path);
}

// Chunks made on the I/O thread while the answer goes out, each after a wait; a stream that ends
// short of its announced length, or whose chunk runs past it, ends its connection.
class Counting : public BodyStream {
 public:
  Counting(size_t chunks, size_t chunk, std::string* made) : left_(chunks), chunk_(chunk), made_(made) {}
  // An empty view ends the stream. A returned view points into text_, which the next call
  // overwrites, so a chunk has to be written or copied before Next is called again.
  boost::asio::awaitable<std::optional<std::string_view>> Next() override {
    namespace asio = boost::asio;
    if (left_ == 0) co_return std::string_view();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::microseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
    // Neighbouring chunks get different letters, so a swapped or repeated one shows: with 100 left
    // it is 'w' (100 % 26 = 22), with 99 left 'v'.
    text_.assign(chunk_, static_cast<char>('a' + left_ % 26));
    *made_ += text_;
    --left_;
    co_return std::string_view(text_);
  }

 private:
  size_t left_, chunk_;
  // Not owned; the test's string has to outlive the stream that appends to it.
  std::string* made_;
  std::string text_;
};

TEST(Server, StreamSegmentsAreWrittenChunkByChunk) {
  ServerOptions o;
  o.run_inline = [](Request&) { return true; };
  // Declared before the server so that it outlives the streams writing to it. The I/O thread fills
  // it, and the test reads it only once the whole answer has arrived.
  std::string made;
  RunningServer s(
      [&](ResponseWriter& w, Request& r) {
        w.Header().set("Content-Type", "application/octet-stream");
        constexpr size_t kChunk = 64 << 10, kChunks = 100;
        // Starts afresh for each request, so made holds just the latest body.
        made.clear();
        w.AddText("<");
        // /short announces a chunk more than it gives, /over half a chunk less.
        const size_t announced =
            kChunks * kChunk + (r.path == "/short" ? kChunk : 0) - (r.path == "/over" ? kChunk / 2 : 0);
        w.AddStream(std::make_shared<Counting>(kChunks, kChunk, &made), announced, kChunk);
        w.AddText(">");
      },
      o);
  Client c(s.port());
  auto whole = c.Exchange("GET /whole HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(whole);
  // 100 chunks of 65536 bytes and the two brackets: 6553602.
  EXPECT_EQ((*whole)[bhttp::field::content_length], std::to_string(100 * (64 << 10) + 2));
  EXPECT_TRUE(whole->body() == "<" + made + ">");
  // The connection is kept for the next request.
  auto again = c.Exchange("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body().size(), made.size() + 2);

  for (const char* path : {"/short", "/over"}) {
    Client broken(s.port());
    ASSERT_TRUE(broken.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string raw = broken.ReadToEnd();
    const size_t head = raw.find("\r\n\r\n"), length = raw.find("Content-Length: ");
    // Also fails when the field is missing, because npos is not less than head.
    ASSERT_TRUE(head != std::string::npos && length < head) << path;
    // The head with its length has already gone out when the stream goes wrong, so no error status
    // can follow. Ending the connection short of the announced length is how the client learns of
    // it. The 16 skips "Content-Length: ".
    EXPECT_LT(raw.size() - head - 4, std::stoul(raw.substr(length + 16))) << path;
  }
}

TEST(Server, HijackHandsOverTheConnection) {
  RunningServer s([](ResponseWriter& w, Request& r) {
    // Dropped once the handler hijacks the connection: the first bytes the client sees are the
    // callback's own.
    w.Write("not sent");
    std::string target = r.target;
    // The callback owns the socket, which closes when it returns; that is what ends ReadToEnd
    // below. The request arrives with its body already read.
    w.Hijack([target](boost::asio::ip::tcp::socket sock, bhttp::request<bhttp::string_body> req) {
      std::string reply = "HIJACKED " + std::string(req.target()) + " " + std::string(req[bhttp::field::upgrade]) +
                          " " + req.body() + "\n";
      boost::asio::write(sock, boost::asio::buffer(reply));
      char buf[16];
      boost::system::error_code ec;
      size_t n = sock.read_some(boost::asio::buffer(buf), ec);
      std::string echo = "echo " + std::string(buf, n);
      boost::asio::write(sock, boost::asio::buffer(echo));
    });
  });
  Client c(s.port());
  ASSERT_TRUE(c.Send("POST /ws HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nContent-Length: 2\r\n\r\nhi"));
  char buf[64];
  // Reads exactly the 26 bytes of the first reply, since the callback then waits for "ping" and
  // the connection stays open.
  size_t n = boost::asio::read(c.socket(), boost::asio::buffer(buf, 26));
  EXPECT_EQ(std::string(buf, n), "HIJACKED /ws websocket hi\n");
  ASSERT_TRUE(c.Send("ping"));
  EXPECT_EQ(c.ReadToEnd(), "echo ping");
}

TEST(Server, EveryInterfaceMeansBothFamilies) {
  Server s(":0", Echo);
  // Port 0 lets the system choose, and Listen settles the number, so port() can be used before
  // Serve has started on its thread.
  ASSERT_FALSE(s.Listen());
  std::thread t([&] { s.Serve(); });
  EXPECT_EQ(Get(s.port(), "GET", "/v4")->body(), "GET /v4 q= body=0");
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket v6(io);
  boost::system::error_code ec;
  v6.connect({boost::asio::ip::make_address("::1"), s.port()}, ec);
  if (!ec) {  // where the machine has IPv6 loopback
    boost::asio::write(v6,
                       boost::asio::buffer(std::string("GET /v6 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")));
    boost::beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(v6, buf, res, ec);
    EXPECT_EQ(res.body(), "GET /v6 q= body=0");
  }
  // Stop makes Serve return; without it the join would never finish.
  s.Stop();
  t.join();
}

TEST(Server, ListenFailures) {
  Server a("127.0.0.1:0", Echo);
  ASSERT_FALSE(a.Listen());
  // a still holds the port, even though it has only listened and not served.
  Server b("127.0.0.1:" + std::to_string(a.port()), Echo);
  auto err = b.Listen();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("address already in use"), std::string::npos) << err->message;
  // A bad address is reported by Listen as an error value, not thrown by the constructor. 99999 is
  // a number but above 65535, the highest port, while "notaport" is looked up as a service name.
  for (auto [bad, text] : {std::pair{":99999", "listen tcp: address 99999: invalid port"},
                           std::pair{":notaport", "listen tcp: lookup tcp/notaport: unknown port"},
                           std::pair{"nocolon", "listen tcp: address nocolon: missing port in address"}}) {
    Server c(bad, Echo);
    auto failure = c.Listen();
    ASSERT_TRUE(failure) << bad;
    EXPECT_EQ(failure->message, text);
  }
}

TEST(Context, KeyIdentityAndType) {
  // Keys are told apart by address, not by value: both are 0 here and still name different
  // entries.
  static const int key_a = 0, key_b = 0;
  Context c;
  c.Set(&key_a, std::make_shared<std::string>("a"));
  EXPECT_EQ(*c.Get<std::string>(&key_a), "a");
  EXPECT_EQ(c.Get<std::string>(&key_b), nullptr);
  // Asking for a type other than the one stored gives null. Setting the key again, as below,
  // replaces the value even with another type.
  EXPECT_EQ(c.Get<int>(&key_a), nullptr);
  c.Set(&key_a, std::make_shared<int>(7));
  EXPECT_EQ(*c.Get<int>(&key_a), 7);
}

// More values than are kept in place: each stays found and replaceable under its own key.
TEST(Context, ManyKeys) {
  static const int keys[8] = {};
  Context c;
  for (int i = 0; i < 8; ++i) c.Set(&keys[i], std::make_shared<int>(i));
  // Replaces entries 0, 3 and 6 with 100, 103 and 106, so that early and late entries are both
  // overwritten while their neighbours must keep their values.
  for (int i = 0; i < 8; i += 3) c.Set(&keys[i], std::make_shared<int>(100 + i));
  for (int i = 0; i < 8; ++i) {
    auto v = c.Get<int>(&keys[i]);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(*v, i % 3 == 0 ? 100 + i : i) << i;
  }
}

}  // namespace
