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
      metrics::Default()
          .AddCounter("photo_served_bytes_total", "Bytes of stored photos sent by the photo route.")
          .With({});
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
  // `what` names the pinged part in a time-out's message.
  Pinger(std::string what, std::function<platform::MaybeError()> ping, std::chrono::milliseconds deadline)
      : state_(std::make_shared<State>()) {
    state_->what = std::move(what);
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

  // The ping's failure, or a time-out, or none. With `reuse`, the outcome of a ping that finished
  // at most that long ago stands in for a new one.
  platform::MaybeError Probe(Clock::duration reuse = Clock::duration::zero()) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    if (!s.running && s.done > 0 && Clock::now() - s.finished <= reuse) return s.last;
    if (!s.running) {
      s.running = true;
      s.started = Clock::now();
      ++s.wanted;
      s.cv.notify_all();
    }
    const uint64_t target = s.wanted;
    const Clock::time_point until = s.started + s.deadline;
    if (!s.cv.wait_until(lock, until, [&] { return s.done >= target; })) {
      return platform::Error{s.what + " did not answer a ping within " + std::to_string(s.deadline.count()) + "ms"};
    }
    return s.last;
  }

 private:
  // mu guards every field; ping runs outside it.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::string what;
    std::function<platform::MaybeError()> ping;
    std::chrono::milliseconds deadline{1000};
    bool running = false;
    bool stop = false;
    uint64_t wanted = 0, done = 0;
    Clock::time_point started, finished;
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
        result = s.ping ? s.ping() : platform::Error{"no " + s.what};
      } catch (const std::exception& e) {
        result = platform::Error{e.what()};
      }
      lock.lock();
      s.last = std::move(result);
      s.finished = Clock::now();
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
  std::optional<Pinger> store_pinger;  // only with a store to ping
  http::Router router;
  std::unique_ptr<http::Server> server;
  std::thread thread;

  // Why the process is not ready, or none. `reuse` as for Pinger::Probe.
  platform::MaybeError NotReady(Clock::duration reuse = Clock::duration::zero()) {
    if (draining.load(std::memory_order_acquire)) return platform::Error{"draining"};
    if (options.config_loaded && !options.config_loaded()) return platform::Error{"configuration not loaded"};
    if (platform::MaybeError err = pinger->Probe(reuse)) return platform::Error{"database: " + err->message};
    if (store_pinger) {
      if (platform::MaybeError err = store_pinger->Probe(reuse)) return platform::Error{"photo store: " + err->message};
    }
    return std::nullopt;
  }
};

Admin::Admin(AdminOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.pinger.emplace("database", s.options.ping, s.options.ping_deadline);
  if (s.options.store_ping) s.store_pinger.emplace("photo store", s.options.store_ping, s.options.ping_deadline);
  auto text = [](http::ResponseWriter& w, unsigned status, std::string_view body) {
    w.Header().set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
    w.WriteHeader(status);
    w.Write(body);
  };
  s.router.SetAllowHeader();
  s.router.Handle(
      {"GET"}, "/healthz", [text](http::ResponseWriter& w, http::Request&) { text(w, 200, "ok"); },
      http::Dispatch::kInline);
  // On the listener's pool: a probe may wait for the ping up to its deadline.
  s.router.Handle({"GET"}, "/readyz", [text, &s](http::ResponseWriter& w, http::Request&) {
    if (platform::MaybeError why = s.NotReady()) return text(w, 503, why->message);
    text(w, 200, "ready");
  });
  // On the pool too: the readiness gauge may wait for a ping. It pings only when no readiness
  // ping (of /readyz or of an earlier scrape) finished within ready_reuse, so scrapes between
  // probes of a balancer add none.
  s.router.Handle({"GET"}, "/metrics", [&s](http::ResponseWriter& w, http::Request&) {
    w.Header().set(boost::beast::http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    std::string text = metrics::Default().Expose(kNamespace);
    metrics::Exposition ready(kNamespace);
    ready.Family("ready", "1 when /readyz would answer 200, else 0.", "gauge");
    ready.Sample("ready", {}, static_cast<uint64_t>(s.NotReady(s.options.ready_reuse) ? 0 : 1));
    text += ready.Take();
    w.Write(text);
  });
}

Admin::~Admin() { Stop(std::chrono::milliseconds(0)); }

bool Admin::Stop(std::chrono::milliseconds wait) {
  if (state_->server) state_->server->Stop();
  if (state_->thread.joinable()) state_->thread.join();
  // The listener has ended, so no probe starts another ping.
  const bool store_idle = !state_->store_pinger || state_->store_pinger->WaitIdle(wait);
  return state_->pinger->WaitIdle(wait) && store_idle;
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

AdminOptions ProcessAdminOptions(std::string address, const pkg::photostore::Store& photos) {
  AdminOptions options;
  options.address = std::move(address);
  options.config_loaded = [] { return pkg::config::Data.load() != nullptr; };
  options.ping = []() -> platform::MaybeError {
    if (pkg::database::Handle == nullptr) return platform::Error{"not opened"};
    // On a loop of its own: a connection opened for the check and closed after it.
    return platform::sql::RunBlocking(pkg::database::Handle->Ping());
  };
  if (photos.bucket() != nullptr) {
    // On a loop of its own, as the database's: a connection for the check.
    options.store_ping = [&photos] { return platform::sql::RunBlocking(photos.Probe()); };
  }
  return options;
}

platform::Result<Admin> StartProcessAdmin(const std::string& address, const pkg::photostore::Store& photos) {
  RegisterServerMetrics();
  auto admin = std::make_unique<Admin>(ProcessAdminOptions(address, photos));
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
    if (platform::sql::AsyncDB* db = pkg::database::Handle) {
      // Idle connections to a server that went away are closed first, so that they are not
      // counted while no statement comes to find them.
      platform::sql::AsyncDB::Stats st = db->Survey(std::chrono::milliseconds(100));
      const size_t busy = st.idle + st.opening;
      const uint64_t in_use = st.open > busy ? st.open - busy : 0;
      out.Family("db_pool_open_connections", "Database connections open: idle, in use and being opened.", "gauge");
      out.Sample("db_pool_open_connections", {}, static_cast<uint64_t>(st.open));
      out.Family("db_pool_connections", "Database connections by state.", "gauge");
      out.Sample("db_pool_connections", {{"state", "idle"}}, static_cast<uint64_t>(st.idle));
      out.Sample("db_pool_connections", {{"state", "in_use"}}, in_use);
      out.Sample("db_pool_connections", {{"state", "opening"}}, static_cast<uint64_t>(st.opening));
      out.Family("db_pool_max_connections",
                 "Database connections the pools may open: DBmaxOpen for each event loop that has run a statement.",
                 "gauge");
      out.Sample("db_pool_max_connections", {}, static_cast<uint64_t>(st.max_open));
    }
  });
  r.SetCollector("process", metrics::CollectProcess, metrics::Registry::Names::kStandard);
}

void CountInFlight(const platform::http::Server& server) {
  metrics::Default().SetCollector("in_flight", [&server](metrics::Exposition& out) {
    out.Family("http_requests_in_flight", "Requests read and not yet answered.", "gauge");
    out.Sample("http_requests_in_flight", {}, static_cast<uint64_t>(server.InFlight()));
  });
}

void CountPhotoServed(uint64_t bytes) { PhotoServed().Add(bytes); }

void CountPhotoMissRefused() { PhotoMissRefused().Add(); }

}  // namespace app
