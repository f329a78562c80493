#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/http/session.h"
#include "platform/log/log.h"

namespace platform::http {

namespace {

bool TemporaryAcceptError(const error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ECONNRESET: return true;
    default: return false;
  }
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

}  // namespace

void Server::State::CloseIdle(size_t io, size_t count) {
  IdleList& l = idle[io];
  while (count-- > 0 && l.head) l.head->CloseIdle();  // Close takes it off the list
}

void Server::State::Accept() {
  if (open->n.load() >= max_connections) {
    // Full: once a client waits in the listen queue, make room by closing the longest-idle
    // connection of each I/O thread, then look again.
    acceptor->async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
      if (ec) return;
      auto now = Clock::now();
      if (now - full_logged > std::chrono::seconds(10)) {
        full_logged = now;
        platform::log::Println(platform::log::Level::kWarn, "http: ", static_cast<int64_t>(max_connections),
                               " connections open, the limit; closing idle ones");
      }
      for (size_t i = 0; i < ios.size(); ++i) asio::post(*ios[i], [this, i] { CloseIdle(i, 1); });
      retry->expires_after(std::chrono::milliseconds(5));
      retry->async_wait([this](error_code wec) {
        if (!wec && !draining.load()) Accept();
      });
    });
    return;
  }
  size_t io = next++ % ios.size();
  acceptor->async_accept(*ios[io], [this, io](error_code ec, tcp::socket socket) {
    if (!ec) {
      backoff = std::chrono::milliseconds(0);
      try {
        std::make_shared<Session>(std::move(socket), *this, io)->Start();
      } catch (const std::exception& e) {
        platform::log::Println(platform::log::Level::kError, "http: dropping a new connection: ", e.what());
      }
      return Accept();
    }
    {
      std::lock_guard lock(mu);
      if (stopping || draining.load()) return;
    }
    if (TemporaryAcceptError(ec)) {
      // Out of descriptors and the like: wait a little, as the condition usually passes.
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
      platform::log::Println(platform::log::Level::kError, "http: Accept error: ", ec.message(), "; retrying in ",
                             static_cast<int64_t>(backoff.count()), "ms");
      retry->expires_after(backoff);
      retry->async_wait([this](error_code wec) {
        if (!wec) Accept();
      });
      return;
    }
    End(platform::Error{"accept tcp " + address + ": " + LowerFirst(ec.message())});
  });
}

// Once a second: if large buffers were freed since the last look, the heap's free pages go back
// to the system (on the pool, as trimming walks every arena).
void Server::State::TrimLater() {
  trim->expires_after(std::chrono::seconds(1));
  trim->async_wait([this](error_code ec) {
    if (ec) return;
    if (large_freed.exchange(false, std::memory_order_relaxed)) asio::post(*pool, [] { ReleaseFreeMemory(); });
    TrimLater();
  });
}

Server::Server(std::string address, Handler handler, ServerOptions options) : state_(std::make_unique<State>()) {
  state_->address = std::move(address);
  state_->handler = std::move(handler);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (options.io_threads == 0) options.io_threads = cores;
  // Waiting work runs as coroutines on the I/O threads; the pool is left with handlers that block on
  // the disk, which a few threads serve.
  if (options.workers == 0) options.workers = std::max(4u, cores / 2);
  state_->bodies = std::make_unique<ByteBudget>(options.body_budget);
  state_->answers = std::make_unique<ByteBudget>(options.answer_budget);
  state_->options = std::move(options);
}

Server::~Server() {
  Stop();
  // Serve may not have run; make sure no thread is left and nothing outlives the contexts.
  if (state_->pool) state_->pool->join();
}

namespace {

// Opens, binds (with SO_REUSEADDR) and listens on address; `in_use` tells an address another
// socket holds from the other failures, whose texts name the step that failed.
MaybeError OpenAcceptor(asio::io_context& io, const std::string& address, tcp::acceptor& acceptor, bool& in_use) {
  in_use = false;
  std::string_view addr = address;
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos)
    return platform::Error{"listen tcp: address " + address + ": missing port in address"};
  std::string host(addr.substr(0, colon));
  std::string port_text(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  bool digits = true;
  for (char c : port_text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    // A service name such as "http".
    struct servent entry {
    }, *found = nullptr;
    char scratch[1024];
    if (getservbyname_r(port_text.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found) {
      return platform::Error{"listen tcp: lookup tcp/" + port_text + ": unknown port"};
    }
    port = ntohs(static_cast<uint16_t>(found->s_port));
  } else if (port_text.size() > 5 || (!port_text.empty() && (port = std::stoul(port_text)) > 65535)) {
    return platform::Error{"listen tcp: address " + port_text + ": invalid port"};
  }

  error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    // Every interface: IPv6 and IPv4 on one socket where the system allows, else IPv4 alone.
    endpoint = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      acceptor.close(ec);
      ec.clear();
      endpoint = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));
      acceptor.open(tcp::v4(), ec);
    }
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(io);
      auto results = resolver.resolve(host, port_text, ec);
      if (ec || results.empty())
        return platform::Error{"listen tcp " + address + ": lookup " + host + ": no such host"};
      endpoint = *results.begin();
    } else {
      endpoint = tcp::endpoint(ip, static_cast<uint16_t>(port));
    }
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return platform::Error{"listen tcp " + address + ": socket: " + LowerFirst(ec.message())};
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  in_use = ec == asio::error::address_in_use;
  if (ec) return platform::Error{"listen tcp " + address + ": bind: " + LowerFirst(ec.message())};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  in_use = ec == asio::error::address_in_use;
  if (ec) return platform::Error{"listen tcp " + address + ": listen: " + LowerFirst(ec.message())};
  return std::nullopt;
}

}  // namespace

ListenProbe ProbeListen(const std::string& address) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  ListenProbe probe;
  probe.error = OpenAcceptor(io, address, acceptor, probe.in_use);
  return probe;  // the acceptor closes here
}

MaybeError Server::Listen() {
  State& s = *state_;
  for (unsigned i = 0; i < s.options.io_threads; ++i) s.ios.push_back(std::make_unique<asio::io_context>(1));
  auto acceptor = std::make_unique<tcp::acceptor>(*s.ios[0]);
  bool in_use = false;
  if (MaybeError err = OpenAcceptor(*s.ios[0], s.address, *acceptor, in_use)) return err;
  s.port = acceptor->local_endpoint().port();
  s.retry = std::make_unique<asio::steady_timer>(*s.ios[0]);
  s.trim = std::make_unique<asio::steady_timer>(*s.ios[0]);
  s.idle.resize(s.ios.size());
  s.in_flight = std::vector<State::InFlightCount>(s.ios.size());
  s.max_connections = s.options.max_connections;
  if (s.max_connections == 0) {
    // Room below the descriptor limit for files, the database and the listener itself.
    struct rlimit lim {};
    uint64_t fds = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 1u << 20;
    s.max_connections = static_cast<size_t>(std::max<uint64_t>(fds - std::max<uint64_t>(fds / 8, 64), 16));
  }
  s.acceptor = std::move(acceptor);
  return std::nullopt;
}

uint16_t Server::port() const { return state_->port; }

MaybeError Server::Serve() {
  State& s = *state_;
  if (!s.acceptor) return platform::Error{"http: Serve called before Listen"};
  s.pool = std::make_unique<asio::thread_pool>(s.options.workers);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& io : s.ios) guards.push_back(asio::make_work_guard(*io));
  asio::post(*s.ios[0], [&s] {
    s.Accept();
    s.TrimLater();
  });
  std::vector<std::thread> threads;
  for (auto& io : s.ios) {
    threads.emplace_back([io = io.get()] {
      platform::log::BatchThisThread();
      // Connections catch their own faults; this is the last guard, so that a fault nobody
      // foresaw ends the one connection whose step threw (its handler is gone) and not the process.
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          platform::log::Println(platform::log::Level::kError, "http: panic on an I/O thread: ", e.what());
        } catch (...) {
          platform::log::Println(platform::log::Level::kError, "http: panic on an I/O thread: unknown fault");
        }
      }
    });
  }
  MaybeError failure;
  {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.ended; });
    failure = s.failure;
  }
  asio::post(*s.ios[0], [&s] {
    error_code ec;
    s.acceptor->close(ec);
    s.retry->cancel();
    s.trim->cancel();
  });
  guards.clear();
  for (auto& io : s.ios) io->stop();
  for (auto& t : threads) t.join();
  s.pool->join();
  return failure;
}

MaybeError Server::ListenAndServe() {
  if (auto err = Listen()) return err;
  return Serve();
}

bool Server::Shutdown(std::chrono::milliseconds timeout) {
  State& s = *state_;
  auto until = Clock::now() + timeout;
  if (!s.draining.exchange(true) && s.acceptor) {
    std::promise<void> closed;
    asio::post(*s.ios[0], [&s, &closed] {
      error_code ec;
      s.acceptor->close(ec);
      s.retry->cancel();
      closed.set_value();
    });
    if (closed.get_future().wait_until(until) == std::future_status::ready) {
      for (size_t i = 0; i < s.ios.size(); ++i) {
        asio::post(*s.ios[i], [&s, i] { s.CloseIdle(i, SIZE_MAX); });
      }
      for (auto& hook : s.shutdown_hooks) hook();
    }
  }
  while (s.open->n.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool drained = s.open->n.load() == 0;
  Stop();
  return drained;
}

void Server::OnShutdown(std::function<void()> hook) { state_->shutdown_hooks.push_back(std::move(hook)); }

size_t Server::InFlight() const {
  size_t n = 0;
  for (const auto& c : state_->in_flight) n += c.n.load(std::memory_order_relaxed);
  return n;
}

size_t Server::Connections() const { return state_->open->n.load(); }

void Server::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->End(std::nullopt);
}

}  // namespace platform::http
