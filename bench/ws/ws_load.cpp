// Load for the websocket transport ("graphql-ws" on /query).
//   ws_load load PORT CONNECTIONS SECONDS [THREADS]
//     each connection runs {__typename} in a loop (start, data, complete, next start);
//     prints "ops N seconds S ops/s R p50 Xus p99 Yus errors E".
//   ws_load idle PORT CONNECTIONS HOLD_SECONDS
//     opens the connections, initialises each (ack and the first ka), prints "ready N", then
//     holds them, counting keep-alives, until stdin closes or HOLD_SECONDS pass; prints "ka K".
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kStart = R"({"id":"1","type":"start","payload":{"query":"{__typename}"}})";

struct Stats {
  std::atomic<uint64_t> ops{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> ka{0};
  std::atomic<uint64_t> ready{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<uint32_t> latencies_us;  // sampled
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(asio::io_context& io, uint16_t port, bool loop, Stats& stats)
      : ws_(io), port_(port), loop_(loop), stats_(stats) {}

  void Start() {
    beast::get_lowest_layer(ws_).async_connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_),
        [self = shared_from_this()](error_code ec) {
          if (ec) return self->Fail();
          self->ws_.set_option(websocket::stream_base::decorator(
              [](websocket::request_type& r) { r.set(beast::http::field::sec_websocket_protocol, "graphql-ws"); }));
          self->ws_.async_handshake("127.0.0.1", "/query", [self](error_code ec) {
            if (ec) return self->Fail();
            self->Write(R"({"type":"connection_init"})");
            self->Read();
          });
        });
  }

 private:
  void Fail() { stats_.errors++; }

  void Write(std::string_view text) {
    ws_.async_write(asio::buffer(text.data(), text.size()), [self = shared_from_this()](error_code ec, size_t) {
      if (ec && !self->stats_.stop) self->Fail();
    });
  }

  void Read() {
    buffer_.clear();
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) {
        if (!self->stats_.stop) self->Fail();
        return;
      }
      self->OnMessage(std::string_view(static_cast<const char*>(self->buffer_.data().data()), self->buffer_.size()));
    });
  }

  void OnMessage(std::string_view m) {
    if (m == R"({"type":"ka"})") {
      if (!first_ka_) {
        first_ka_ = true;
        stats_.ready++;
        if (loop_) Next();
      } else {
        stats_.ka++;
      }
    } else if (m == R"({"id":"1","type":"complete"})") {
      stats_.ops++;
      if ((stats_.ops.load() & 63) == 0) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent_).count();
        std::lock_guard lock(stats_.mu);
        stats_.latencies_us.push_back(static_cast<uint32_t>(us));
      }
      if (!stats_.stop) Next();
    } else if (m.find("\"type\":\"data\"") == std::string_view::npos && m != R"({"type":"connection_ack"})") {
      Fail();
    }
    Read();
  }

  void Next() {
    sent_ = Clock::now();
    Write(kStart);
  }

  websocket::stream<beast::tcp_stream> ws_;
  uint16_t port_;
  bool loop_;
  Stats& stats_;
  beast::flat_buffer buffer_;
  bool first_ka_ = false;
  Clock::time_point sent_;
};

void RaiseLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ws_load load|idle PORT CONNECTIONS SECONDS [THREADS]\n");
    return 2;
  }
  std::string mode = argv[1];
  auto port = static_cast<uint16_t>(std::atoi(argv[2]));
  int conns = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);
  int threads = argc > 5 ? std::atoi(argv[5]) : 4;
  RaiseLimit();

  // One single-threaded I/O context per thread, connections spread over them: no hand-offs.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (int i = 0; i < threads; ++i) {
    ios.push_back(std::make_unique<asio::io_context>(1));
    guards.push_back(asio::make_work_guard(*ios.back()));
  }
  Stats stats;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io = *ios[i]] { io.run(); });

  bool loop = mode == "load";
  std::vector<std::shared_ptr<Conn>> all;
  for (int i = 0; i < conns; ++i) {
    all.push_back(std::make_shared<Conn>(*ios[i % threads], port, loop, stats));
    all.back()->Start();
    if (!loop && i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (stats.ready.load() + stats.errors.load() < static_cast<uint64_t>(conns) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  if (loop) {
    uint64_t before = stats.ops.load();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    uint64_t ops = stats.ops.load() - before;
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    stats.stop = true;
    std::vector<uint32_t> lat;
    {
      std::lock_guard lock(stats.mu);
      lat = stats.latencies_us;
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat.empty() ? 0u : lat[static_cast<size_t>(p * (lat.size() - 1))]; };
    std::printf("ops %llu seconds %.1f ops/s %.0f p50 %uus p99 %uus errors %llu\n",
                static_cast<unsigned long long>(ops), elapsed, ops / elapsed, pct(0.5), pct(0.99),
                static_cast<unsigned long long>(stats.errors.load()));
  } else {
    std::printf("ready %llu errors %llu\n", static_cast<unsigned long long>(stats.ready.load()),
                static_cast<unsigned long long>(stats.errors.load()));
    std::fflush(stdout);
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    struct pollfd in {
      0, POLLIN, 0
    };
    while (Clock::now() < end) {
      if (poll(&in, 1, 200) > 0) break;
    }
    stats.stop = true;
    std::printf("ka %llu errors %llu\n", static_cast<unsigned long long>(stats.ka.load()),
                static_cast<unsigned long long>(stats.errors.load()));
  }
  std::fflush(stdout);
  // Connections are dropped with the process.
  std::_Exit(0);
}
