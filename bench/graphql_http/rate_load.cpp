// Fixed-rate load: POSTs one JSON body to /query at a given number of requests per second over
// keep-alive connections, and the latency of every request from the moment it was due.
//   rate_load PORT BODY_FILE RATE SECONDS [CONNECTIONS] [THREADS]
// Request k of connection c is due at start + (k * CONNECTIONS + c) / RATE. A request whose
// connection still waits for the previous answer goes out when that answer is in, and its
// latency still counts from when it was due: a server that stalls shows its stall in every
// request it held up, not in one (an open-loop load with no coordinated omission).
// Prints "requests N sent_rate R p50_us A p99_us B p999_us C max_us D late L errors E non2xx F";
// late counts requests sent more than a millisecond after they were due. With RATE_LOAD_TIMELINE
// set, each 100 ms of the schedule on stderr first: "at_ms T requests N p99_us P max_us M".
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

struct Shared {
  std::string request;  // the whole HTTP request, sent as it is
  tcp::endpoint server;
  Clock::time_point start;
  Clock::time_point end;
  std::chrono::nanoseconds period{};  // between two requests of the whole load
  int connections = 0;
};

// What one thread's connections measured; read once the threads have ended.
struct Tally {
  std::vector<uint32_t> latencies_us;
  std::vector<uint32_t> due_ms;  // of each latency, from the start
  uint64_t late = 0;
  uint64_t errors = 0;
  uint64_t non2xx = 0;
};

// The length of the body from the head's Content-Length, or -1 without one.
long long BodyLength(std::string_view head) {
  static constexpr std::string_view kName = "content-length:";
  for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2);
    if (line.size() < kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0) continue;
    return std::strtoll(line.data() + kName.size(), nullptr, 10);
  }
  return -1;
}

asio::awaitable<void> Connection(const Shared& shared, int index, Tally& tally) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor);
  error_code ec;
  co_await socket.async_connect(shared.server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    tally.errors++;
    co_return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  std::string in;
  size_t have = 0;  // bytes of in that are read
  bool body_missing = false;
  for (uint64_t k = 0;; ++k) {
    Clock::time_point due = shared.start + shared.period * (k * shared.connections + index);
    if (due >= shared.end) break;
    Clock::time_point now = Clock::now();
    if (now < due) {
      timer.expires_at(due);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } else if (now - due > std::chrono::milliseconds(1)) {
      tally.late++;
    }
    co_await asio::async_write(socket, asio::buffer(shared.request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // The answer: its head up to the blank line, then Content-Length bytes of body.
    size_t head_end = std::string::npos;
    long long body = -1;
    for (;;) {
      if (head_end == std::string::npos) {
        size_t found = std::string_view(in.data(), have).find("\r\n\r\n");
        if (found != std::string_view::npos) {
          head_end = found + 4;
          body = BodyLength(std::string_view(in.data(), head_end));
          if (body < 0) break;
        }
      }
      if (head_end != std::string::npos && have >= head_end + static_cast<size_t>(body)) break;
      if (in.size() - have < 16384) in.resize(std::max<size_t>(in.size() * 2, have + 65536));
      size_t got = co_await socket.async_read_some(asio::buffer(in.data() + have, in.size() - have),
                                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      have += got;
    }
    body_missing = body < 0;
    if (ec || body_missing) break;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due).count();
    tally.latencies_us.push_back(static_cast<uint32_t>(std::min<long long>(us, UINT32_MAX)));
    tally.due_ms.push_back(
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(due - shared.start).count()));
    if (have < 12 || in[9] != '2') tally.non2xx++;
    size_t used = head_end + static_cast<size_t>(body);
    std::memmove(in.data(), in.data() + used, have - used);
    have -= used;
  }
  if (ec || body_missing) tally.errors++;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: rate_load PORT BODY_FILE RATE SECONDS [CONNECTIONS] [THREADS]\n");
    return 2;
  }
  auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  std::ifstream file(argv[2], std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  double rate = std::atof(argv[3]);
  double seconds = std::atof(argv[4]);
  int connections = argc > 5 ? std::atoi(argv[5]) : 64;
  int threads = std::min(argc > 6 ? std::atoi(argv[6]) : 4, connections);
  if (!file || rate <= 0 || seconds <= 0 || connections <= 0 || threads <= 0) {
    std::fprintf(stderr, "rate_load: a readable body file and positive numbers are needed\n");
    return 2;
  }
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  Shared shared;
  shared.request = "POST /query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   body;
  shared.server = tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
  shared.connections = connections;
  shared.period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
  // The connections open in the first 100 ms; the schedule starts after them.
  shared.start = Clock::now() + std::chrono::milliseconds(100);
  shared.end = shared.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  // One single-threaded I/O context per thread and the connections spread over them.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<Tally> tallies(threads);
  for (int i = 0; i < threads; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
  for (int c = 0; c < connections; ++c) {
    asio::co_spawn(*ios[c % threads], Connection(shared, c, tallies[c % threads]), asio::detached);
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io = *ios[i]] { io.run(); });
  for (std::thread& t : pool) t.join();

  if (std::getenv("RATE_LOAD_TIMELINE") != nullptr) {
    std::vector<std::vector<uint32_t>> slices(static_cast<size_t>(seconds * 10) + 1);
    for (Tally& t : tallies) {
      for (size_t i = 0; i < t.due_ms.size(); ++i) {
        slices[std::min<size_t>(t.due_ms[i] / 100, slices.size() - 1)].push_back(t.latencies_us[i]);
      }
    }
    for (size_t i = 0; i < slices.size(); ++i) {
      std::vector<uint32_t>& v = slices[i];
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      std::fprintf(stderr, "at_ms %zu requests %zu p99_us %u max_us %u\n", i * 100, v.size(),
                   v[static_cast<size_t>(0.99 * static_cast<double>(v.size() - 1))], v.back());
    }
  }
  std::vector<uint32_t> all;
  Tally sum;
  for (Tally& t : tallies) {
    all.insert(all.end(), t.latencies_us.begin(), t.latencies_us.end());
    sum.late += t.late;
    sum.errors += t.errors;
    sum.non2xx += t.non2xx;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0u : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))];
  };
  std::printf(
      "requests %zu sent_rate %.0f p50_us %u p99_us %u p999_us %u max_us %u late %llu errors %llu non2xx %llu\n",
      all.size(), static_cast<double>(all.size()) / seconds, pct(0.5), pct(0.99), pct(0.999),
      all.empty() ? 0u : all.back(), static_cast<unsigned long long>(sum.late),
      static_cast<unsigned long long>(sum.errors), static_cast<unsigned long long>(sum.non2xx));
  return sum.errors > 0 ? 1 : 0;
}
