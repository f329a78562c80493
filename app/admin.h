#pragma once
// The admin listener, on its own address and never among the public routes: GET /healthz,
// GET /readyz and GET /metrics (the text exposition of the default registry).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/http/server.h"

namespace app {

struct AdminOptions {
  std::string address;  // "host:port"
  // Readiness: whether the configuration is loaded, and a ping of the database.
  std::function<bool()> config_loaded;
  std::function<platform::MaybeError()> ping;
  std::chrono::milliseconds ping_deadline{1000};
  // How old a readiness ping's outcome may be for a scrape's absensi_ready to use it instead of
  // pinging.
  std::chrono::milliseconds ready_reuse{10000};
};

// /healthz answers 200 "ok" while the process serves. /readyz answers 200 "ready" when the
// configuration is loaded, no drain has begun and the database answered a ping within the
// deadline; otherwise 503 with the reason. Pings run one at a time on a thread of their own, so
// a frozen database parks neither the admin listener nor more than that one thread. /metrics
// adds absensi_ready, 1 when /readyz would answer 200, from a readiness ping at most ready_reuse
// old (pinging only when there is none).
// A 405 names the allowed methods in Allow.
class Admin {
 public:
  explicit Admin(AdminOptions options);
  ~Admin();  // stops the listener
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // Listens, then serves on a thread of its own.
  platform::MaybeError Start();
  uint16_t port() const;
  // From the start of a drain on, /readyz answers 503 "draining". Safe from any thread.
  void SetDraining();
  // Stops the listener; returns whether no ping still runs after waiting up to `wait` for it, so
  // that the database may be closed.
  bool Stop(std::chrono::milliseconds wait);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Options for the process: the shared database handle and the loaded configuration.
AdminOptions ProcessAdminOptions(std::string address);

// The process's listener on address ("127.0.0.1:9090"), serving, after RegisterServerMetrics;
// logs where it listens. Fails ("admin: ...") when it cannot listen.
platform::Result<Admin> StartProcessAdmin(const std::string& address);

// Registers the families of the process entry and the scrape-time collectors of the default
// registry: build info, database pool, process figures (process_*, without the namespace).
void RegisterServerMetrics();

// Registers http_requests_in_flight: the requests of `server` whose header is in and whose answer
// is not yet sent. The server must outlive every later scrape.
void CountInFlight(const platform::http::Server& server);

// Adds to photo_served_bytes_total: the photo route's answers for stored photos.
void CountPhotoServed(uint64_t bytes);
// Adds one to photo_miss_refusals_total: a missing photo refused past photoMissRatePerAddress.
void CountPhotoMissRefused();

}  // namespace app
