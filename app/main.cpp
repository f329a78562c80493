// The process: the start-up order. Each step lives in its own file of app/.
//
// Exit statuses: 0 after a drain; 78 (EX_CONFIG) when the configuration does not allow starting,
// which a service manager should not retry (the unit's RestartPreventExitStatus); 2 when the
// database cannot be reached; 1 when another process holds an address or a listener fails.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/admin.h"
#include "app/cli.h"
#include "app/client_limits.h"
#include "app/drain.h"
#include "app/hangup.h"
#include "app/key_purge.h"
#include "app/notify.h"
#include "app/routes.h"
#include "app/server_options.h"
#include "app/start_checks.h"
#include "internal/services.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/photostore/store.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/offload/offload.h"

namespace {

// Logs what the checks --check-config also runs found wrong, and the file read, in the format the
// operator chose (an unknown one refuses with the other settings); returns the exit status when
// start-up cannot go on, else 0.
int LogStartChecks(const app::StartChecks& checks) {
  if (pkg::config::Data.load() != nullptr) {
    if (std::optional<platform::log::Format> format = app::ReadLogFormat()) platform::log::SetFormat(*format);
  }
  for (const app::CheckLine& line : checks.lines) {
    using Verdict = app::CheckLine::Verdict;
    if (line.verdict == Verdict::kOk && !line.notable) continue;
    const platform::log::Level level = line.verdict == Verdict::kFail   ? platform::log::Level::kError
                                       : line.verdict == Verdict::kWarn ? platform::log::Level::kWarn
                                                                        : platform::log::Level::kInfo;
    platform::log::Print(level, app::StartLogEntry(line));
  }
  return checks.ExitStatus();
}

void TuneProcess() {
  // Many idle keep-alive connections each hold a descriptor: use all the process may have.
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Blocks of 4 MiB and more (large request bodies and documents) are mapped and given back when
  // freed: with the allocator's sliding threshold, a few hundred 10 MB requests left gigabytes
  // held in the threads' heaps although nothing kept them.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

// Tells the service manager; a failure is logged (a Type=notify unit that never hears READY=1
// fails its start at TimeoutStartSec).
void Notify(std::string_view state) {
  if (platform::MaybeError err = app::NotifyServiceManager(state)) {
    platform::log::Print(platform::log::Level::kWarn,
                         "server: service manager not told " + std::string(state) + ": " + err->message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const app::CommandLine cli = app::RunCommandLine(argc, argv);
  if (cli.exit_status) return *cli.exit_status;
  // Before the configuration watch starts its thread: the drain's thread alone takes the signals,
  // and SIGHUP waits for its own thread instead of ending the process.
  app::Drain drain;
  app::Hangup hangup;
  // Entries of the I/O threads go out in batches; see platform/log.
  platform::log::StartWriter();
  app::StartChecks checks = app::RunStartChecks(cli.config_path);
  if (int status = LogStartChecks(checks)) return status;
  const app::ServerOptions& options = *checks.options;
  pkg::database::Handle = checks.db.release();  // lives until the drain closes it, or the process ends
  // Edits bring keys of their own: warned of as at start.
  pkg::config::OnReload([] {
    for (const app::CheckLine& line : app::UnknownKeyLines(*pkg::config::Data.load())) {
      platform::log::Print(platform::log::Level::kWarn, app::StartLogEntry(line));
    }
  });

  // The trusted proxies, login attempts per account and client address, photo misses per client
  // address; they follow configuration reloads, whose hook shares them, so they outlive whatever
  // refers to them.
  auto limits = std::make_shared<app::ClientLimits>();
  app::ReadClientLimits(*limits);
  pkg::config::OnReload([limits] { app::ReadClientLimits(*limits); });
  // The services get the database, the file pool, the photo store (its settings checked above; a
  // bucket is connected at first use), the configuration and the clock here, once.
  platform::offload::Pool files(options.file_threads);
  platform::Result<pkg::photostore::Store> photos = pkg::photostore::Store::Open(options.photo_store, files.executor());
  if (photos.error) {
    platform::log::Print(platform::log::Level::kError,
                         "server: photoStore: " + photos.error->message + "; not starting");
    return app::kExitConfig;
  }
  std::optional<app::KeyPurge> key_purge;
  if (checks.idempotency_keys) key_purge.emplace(*pkg::database::Handle);
  auto services = std::make_shared<const internal::Services>(internal::Dependencies{
      *pkg::database::Handle, files.executor(), *photos.value, internal::Settings(*pkg::config::Data.load()),
      internal::SystemClock, checks.idempotency_keys});
  platform::Result<app::Routes> routes = app::BuildRouter(options, std::move(services), *limits, *photos.value);
  if (routes.error) {  // a file the configuration names
    platform::log::Print(platform::log::Level::kError, routes.error->message);
    return app::kExitConfig;
  }
  // The routes live until the process ends.
  hangup.Start(
      [routes = routes.value.get()] { platform::log::Print("server: SIGHUP received: " + routes->ReopenLogs()); });
  platform::log::Println("connect to http://localhost:", options.port, "/ for GraphQL playground");

  platform::Result<app::Admin> admin;  // off when adminAddr is unset
  if (!options.admin_address.empty()) {
    if ((admin = app::StartProcessAdmin(options.admin_address, *photos.value)).error) {
      platform::log::Print(platform::log::Level::kError, admin.error->message);
      return 1;
    }
  }

  TuneProcess();
  platform::http::ServerOptions http_options = options.http;
  routes.value->Decide(http_options);
  platform::http::Server server(options.ListenAddress(), routes.value->router.AsHandler(), http_options);
  server.OnShutdown([ws = routes.value->websocket] { ws->CloseAll(1001, "going away"); });
  if (admin.value) app::CountInFlight(server);
  platform::MaybeError err = server.Listen();
  // Readiness turns 503 the moment a drain begins, so balancers stop sending before it ends.
  if (!err) {
    Notify("READY=1");  // connections are taken from here on, queued until Serve accepts them
    err = drain.Serve(server, options.shutdown_timeout, [&admin] {
      Notify("STOPPING=1");
      if (admin.value) admin.value->SetDraining();
    });
  }
  bool pool_closed = false;
  if (err) {
    platform::log::Print(platform::log::Level::kError, err->message);
  } else {
    // Every connection has ended (or the time-out cut the rest): nothing uses the pool any more.
    // A readiness ping still stuck on a frozen database keeps the pool: the process ends anyway.
    pool_closed = !admin.value || admin.value->Stop(std::chrono::seconds(1));
    if (pool_closed && key_purge) key_purge->Stop();
    if (pool_closed) pkg::database::CloseDB();
    platform::log::Print(app::DrainedEntry(drain.outcome(), pool_closed));
  }
  // Ends without destructors: the drain's thread still waits for a second signal, and a ping
  // stuck on a frozen database, the pool's threads and the connections cut at the time-out may
  // still use what they would destroy. The log writes this thread's entries at once.
  std::_Exit(err ? 1 : 0);
}
