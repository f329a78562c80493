#include "app/admin.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "generated/version.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/metrics/process.h"
#include "platform/metrics/registry.h"

namespace app {
namespace {

namespace http = platform::http;
namespace metrics = platform::metrics;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNamespace = "absensi";

metrics::Counter& PhotoServed() {
  static metrics::Counter& served =
      metrics::Default().AddCounter("photo_served_bytes_total", "Bytes of stored photos sent by the photo route.").With({});
  return served;
}

metrics::Counter& PhotoMissRefused() {
  static metrics::Counter& refused =
      metrics::Default()
          .AddCounter("photo_miss_refusals_total",
                      "Photo requests for missing photos refused with 429 past photoMissRatePerAddress.")
          .With({});
  return refused;
}

// Runs one ping at a time on a thread of its own. A probe starts a ping when none runs and waits
// for its outcome until the ping's deadline; a ping that outlives it keeps its thread, and
// probes meanwhile fail at once. The thread holds the shared state, so it may outlive the Admin.
class Pinger {
 public:
  Pinger(std::function<platform::MaybeError()> ping, std::chrono::milliseconds deadline)
      : state_(std::make_shared<State>()) {
    state_->ping = std::move(ping);
    state_->deadline = deadline;
    std::thread([s = state_] { Loop(*s); }).detach();
  }
  ~Pinger() {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    state_->cv.notify_all();
  }

  // Whether no ping runs, after waiting for a running one up to limit.
  bool WaitIdle(std::chrono::milliseconds limit) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    return s.cv.wait_for(lock, limit, [&] { return !s.running; });
  }

  // The ping's failure, or a time-out, or none.
  platform::MaybeError Probe() {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    if (!s.running) {
      s.running = true;
      s.started = Clock::now();
      ++s.wanted;
      s.cv.notify_all();
    }
    const uint64_t target = s.wanted;
    const Clock::time_point until = s.started + s.deadline;
    if (!s.cv.wait_until(lock, until, [&] { return s.done >= target; })) {
      return platform::Error{"database did not answer a ping within " + std::to_string(s.deadline.count()) + "ms"};
    }
    return s.last;
  }

 private:
  // mu guards every field; ping runs outside it.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::function<platform::MaybeError()> ping;
    std::chrono::milliseconds deadline{1000};
    bool running = false;
    bool stop = false;
    uint64_t wanted = 0, done = 0;
    Clock::time_point started;
    platform::MaybeError last;
  };

  static void Loop(State& s) {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stop || s.wanted > s.done; });
      if (s.stop) return;
      const uint64_t target = s.wanted;
      lock.unlock();
      platform::MaybeError result;
      try {
        result = s.ping ? s.ping() : platform::Error{"no database"};
      } catch (const std::exception& e) {
        result = platform::Error{e.what()};
      }
      lock.lock();
      s.last = std::move(result);
      s.done = target;
      s.running = false;
      s.cv.notify_all();
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace

struct Admin::State {
  AdminOptions options;
  std::atomic<bool> draining{false};
  std::optional<Pinger> pinger;
  http::Router router;
  std::unique_ptr<http::Server> server;
  std::thread thread;
};

Admin::Admin(AdminOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.pinger.emplace(s.options.ping, s.options.ping_deadline);
  auto text = [](http::ResponseWriter& w, unsigned status, std::string_view body) {
    w.Header().set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
    w.WriteHeader(status);
    w.Write(body);
  };
  s.router.Handle({"GET"}, "/healthz", [text](http::ResponseWriter& w, http::Request&) { text(w, 200, "ok"); },
                  http::Dispatch::kInline);
  // On the listener's pool: a probe may wait for the ping up to its deadline.
  s.router.Handle({"GET"}, "/readyz", [text, &s](http::ResponseWriter& w, http::Request&) {
    if (s.draining.load(std::memory_order_acquire)) return text(w, 503, "draining");
    if (s.options.config_loaded && !s.options.config_loaded()) return text(w, 503, "configuration not loaded");
    if (platform::MaybeError err = s.pinger->Probe()) return text(w, 503, "database: " + err->message);
    text(w, 200, "ready");
  });
  s.router.Handle({"GET"}, "/metrics", [text](http::ResponseWriter& w, http::Request&) {
    w.Header().set(boost::beast::http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    w.Write(metrics::Default().Expose(kNamespace));
  });
}

Admin::~Admin() { Stop(std::chrono::milliseconds(0)); }

bool Admin::Stop(std::chrono::milliseconds wait) {
  if (state_->server) state_->server->Stop();
  if (state_->thread.joinable()) state_->thread.join();
  // The listener has ended, so no probe starts another ping.
  return state_->pinger->WaitIdle(wait);
}

platform::MaybeError Admin::Start() {
  State& s = *state_;
  http::ServerOptions options;
  options.io_threads = 1;
  options.workers = 4;
  options.max_body = 1 << 16;
  options.run_inline = [&s](const http::Request& r) { return s.router.Inline(r); };
  s.server = std::make_unique<http::Server>(s.options.address, s.router.AsHandler(), options);
  if (platform::MaybeError err = s.server->Listen()) return err;
  s.thread = std::thread([&s] {
    if (platform::MaybeError err = s.server->Serve())
      platform::log::Print(platform::log::Level::kError, "admin: " + err->message);
  });
  return std::nullopt;
}

uint16_t Admin::port() const { return state_->server ? state_->server->port() : 0; }

void Admin::SetDraining() { state_->draining.store(true, std::memory_order_release); }

AdminOptions ProcessAdminOptions(std::string address) {
  AdminOptions options;
  options.address = std::move(address);
  options.config_loaded = [] { return pkg::config::Data.load() != nullptr; };
  options.ping = []() -> platform::MaybeError {
    if (pkg::database::Handle == nullptr) return platform::Error{"not opened"};
    // On a loop of its own: a connection opened for the check and closed after it.
    return platform::sql::RunBlocking(pkg::database::Handle->Ping());
  };
  return options;
}

platform::Result<Admin> StartProcessAdmin(const std::string& address) {
  RegisterServerMetrics();
  auto admin = std::make_unique<Admin>(ProcessAdminOptions(address));
  if (platform::MaybeError err = admin->Start()) return platform::Result<Admin>::Fail("admin: " + err->message);
  platform::log::Println("admin on http://", address, "/ (healthz, readyz, metrics)");
  return platform::Result<Admin>::Ok(std::move(admin));
}

void RegisterServerMetrics() {
  metrics::Registry& r = metrics::Default();
  PhotoServed();
  PhotoMissRefused();
  r.SetCollector("server", [](metrics::Exposition& out) {
    out.Family("build_info", "The running build: version and commit.", "gauge");
    out.Sample("build_info", {{"version", ABSENSI_VERSION}, {"commit", ABSENSI_COMMIT}}, 1.0);
    if (const platform::sql::AsyncDB* db = pkg::database::Handle) {
      platform::sql::AsyncDB::Stats st = db->GetStats();
      const uint64_t in_use = st.open > st.idle ? st.open - st.idle : 0;
      out.Family("db_pool_open_connections", "Database connections open, idle and in use.", "gauge");
      out.Sample("db_pool_open_connections", {}, static_cast<uint64_t>(st.open));
      out.Family("db_pool_connections", "Database connections by state.", "gauge");
      out.Sample("db_pool_connections", {{"state", "idle"}}, static_cast<uint64_t>(st.idle));
      out.Sample("db_pool_connections", {{"state", "in_use"}}, in_use);
    }
    metrics::CollectProcess(out);
  });
}

void CountPhotoServed(uint64_t bytes) { PhotoServed().Add(bytes); }

void CountPhotoMissRefused() { PhotoMissRefused().Add(); }

}  // namespace app
