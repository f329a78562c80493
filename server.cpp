// Process entry: start-up order, routes, CORS settings, IDE page, endpoint set-up.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "admin.h"
#include "endpoint_policy.h"
#include "graph/generated/generated.h"
#include "graph/resolver/resolver.h"
#include "ide_page.h"
#include "internal/services.h"
#include "pkg/auth/login_throttle.h"
#include "pkg/auth/middleware.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "platform/graphql/transport/multipart.h"
#include "platform/graphql/transport/server.h"
#include "platform/graphql/transport/websocket.h"
#include "platform/http/cors.h"
#include "platform/http/fileserver.h"
#include "platform/http/fileserver_beneath.h"
#include "platform/http/observe.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/offload/offload.h"
#include "server_cli.h"
#include "server_drain.h"

namespace {

namespace http = platform::http;

// GET /img/{typeAbsensi}/{subfolder}/{imgname}: stored attendance photos. A photo that cannot be
// read gets the placeholder image with the same status 200. The folders are read per request.
void PhotoRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view type = r.Param("typeAbsensi");
  const std::string_view subfolder = r.Param("subfolder");
  if (type.empty()) {
    w.Write("Invalid typeAbsensi");
    return;
  }
  if (subfolder.empty()) {
    w.Write("Invalid subfolder");
    return;
  }
  if (http::ContainsDotDot(r.path)) {
    http::Error(w, "invalid URL path", 400);
    return;
  }
  static constexpr std::pair<std::string_view, std::string_view> kFolderKeys[] = {
      {"clockin", "clockInFolder"}, {"clockout", "clockOutFolder"}, {"cuti", "cutiFolder"}, {"ijin", "ijinFolder"}};
  for (const auto& [name, key] : kFolderKeys) {
    if (type != name) continue;
    // A plain concatenation: the folder value carries its own closing "/". The file is opened
    // beneath the folder that value names up to its last "/", so links cannot lead out of it.
    std::string path = pkg::config::Get(key);
    const size_t root_size = path.rfind('/') + 1;  // 0 when there is no "/": the working directory
    path += subfolder;
    path += '/';
    path += r.Param("imgname");
    http::OpenedFile photo =
        http::OpenBeneath(path.substr(0, root_size), std::string_view(path).substr(root_size));
    if (photo.file && http::IsRegularFile(*photo.file)) {
      http::ServeFile(w, r, path, std::move(photo.file));
      server::CountPhotoServed(w.body_size());
      return;
    }
    break;
  }
  http::ServeFile(w, r, pkg::config::Get("notFoundImage"));
}

// --- GraphQL endpoint -------------------------------------------------------------------------
// Builds the executable schema (the resolver root over the services, every complexity entry
// empty) and the endpoint, and mounts the endpoint on "/query" for every method. The endpoint is
// owned by its route and lives as long as the router. Returns the test for the requests served on
// the I/O threads (all of /query), and the websocket transport (closed with 1001 by a drain).
struct MountedGraphQL {
  std::function<bool(http::Request&)> runs_inline;
  std::shared_ptr<platform::graphql::transport::Websocket> websocket;
};
MountedGraphQL MountGraphQL(http::Router& router, std::shared_ptr<const internal::Services> services) {
  graph::generated::Config cfg;
  cfg.Resolvers = std::make_shared<graph::resolver::Resolver>(std::move(services));
  // Cache sizes in bytes and the resolver calls one operation may make; unset keeps the defaults.
  platform::graphql::transport::Limits limits;
  if (int64_t n = pkg::config::GetInt("queryCacheBytes"); n > 0) limits.query_cache_bytes = static_cast<size_t>(n);
  if (int64_t n = pkg::config::GetInt("persistedQueryCacheBytes"); n > 0) {
    limits.persisted_query_cache_bytes = static_cast<size_t>(n);
  }
  if (int64_t n = pkg::config::GetInt("maxResolverCalls"); n > 0) limits.max_resolver_calls = n;
  auto endpoint = std::make_shared<platform::graphql::transport::Server>(
      graph::generated::NewExecutableSchema(std::move(cfg)), limits);
  // Trusted documents and introspection, read again at every configuration reload.
  if (!server::ApplyDocumentPolicy(*endpoint, true)) std::exit(1);
  pkg::config::OnReload([endpoint] { server::ApplyDocumentPolicy(*endpoint, false); });
  // The first transport: websocket upgrades ("graphql-ws", "graphql-transport-ws"), keep-alive 10 s.
  platform::graphql::transport::WebsocketOptions ws_options;
  if (int64_t v = pkg::config::GetInt("websocketInitTimeout"); v > 0) ws_options.init_timeout = std::chrono::seconds(v);
  auto websocket = std::make_shared<platform::graphql::transport::Websocket>(ws_options);
  endpoint->SetWebsocketTransport(websocket);
  router.HandleAll("/query", [endpoint](http::ResponseWriter& w, http::Request& r) { endpoint->ServeHTTP(w, r); });
  // Every /query request is served on its I/O thread: what waits (resolvers) runs there as a
  // coroutine the answer is deferred to. Asking RunsInline keeps the classification for ServeHTTP.
  return {[endpoint](http::Request& r) {
            if (r.RoutingPath() != "/query") return false;
            endpoint->RunsInline(r);
            return true;
          },
          std::move(websocket)};
}
// --- end of GraphQL endpoint ------------------------------------------------------------------

// accessLog: off when empty, "false", "0", "off" or "no"; "true", "1", "on", "yes", "stderr" or "-"
// for standard error; else the path of a file appended to. Read once at start.
int OpenAccessLog() {
  const std::string where = pkg::config::Get("accessLog");
  if (where.empty() || where == "false" || where == "0" || where == "off" || where == "no") return -1;
  if (where == "true" || where == "1" || where == "on" || where == "yes" || where == "stderr" || where == "-") {
    return STDERR_FILENO;
  }
  int fd = ::open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) platform::log::Println("server: access log ", where, " cannot be opened; not logging requests");
  return fd;
}

// Many idle keep-alive connections each hold a descriptor: use all the process may have.
void RaiseDescriptorLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = cli::Run(argc, argv)) std::_Exit(*status);
  // Before the configuration watch starts its thread: the drain's thread alone takes the signals.
  server::Drain drain;
  // Entries of the I/O threads go out in batches; see platform/log.
  platform::log::StartWriter();

  pkg::config::Load();
  if (pkg::config::Data.load() == nullptr) {
    platform::log::Print(
        "server: no readable configuration file (config.yaml) in the working directory; not starting");
    return 1;
  }
  // Under an empty secret anyone could forge a token that verifies.
  if (!pkg::config::CheckSettings()) {
    platform::log::Print("server: refusing to start without a token secret (secretkey)");
    return 1;
  }

  const char* port_env = std::getenv("PORT");
  std::string port = port_env && *port_env ? port_env : "8080";

  http::Router router;

  pkg::database::InitDB();

  http::CorsOptions cors_options;
  cors_options.allowed_origins = {"*"};
  cors_options.allowed_headers = {"*"};
  cors_options.allow_credentials = true;
  http::Cors cors(cors_options);

  // The client address behind trustedProxies, for the access log and the throttles; it follows
  // configuration reloads.
  static http::TrustedProxies proxies;  // lives as long as the process: the router refers to it
  auto read_proxies = [] {
    if (platform::MaybeError err = proxies.Set(pkg::config::Get("trustedProxies"))) {
      platform::log::Print("config: trustedProxies: " + err->message + "; no proxy is trusted");
    }
  };
  read_proxies();
  pkg::config::OnReload(read_proxies);

  // The request layer, outermost, when someone can read what it gathers: a scrape or the access log.
  const std::string admin_addr = pkg::config::Get("adminAddr");
  http::ObserveOptions observe;
  observe.proxies = &proxies;
  if (admin_addr.empty()) observe.registry = nullptr;
  observe.access_log_fd = OpenAccessLog();
  if (observe.registry != nullptr || observe.access_log_fd >= 0) router.Use(http::Observe(observe));

  // Login attempts per e-mail and client address; the limits follow configuration reloads.
  static pkg::auth::LoginThrottle login_throttle;  // lives as long as the process: the router refers to it
  login_throttle.Configure(pkg::auth::ReadLoginLimits());
  pkg::config::OnReload([] { login_throttle.Configure(pkg::auth::ReadLoginLimits()); });
  router.Use(pkg::auth::Middleware(), cors.Handler(), pkg::auth::LoginClientMiddleware(login_throttle, proxies));

  const std::string ide_page = server::RenderIdePage({"GraphQL playground", "/query", std::string(server::kGraphiqlVersion)});
  router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}", PhotoRoute);
  router.HandleAll(
      "/",
      [&ide_page](http::ResponseWriter& w, http::Request&) {
        w.Header().set(boost::beast::http::field::content_type, "text/html; charset=UTF-8");
        w.Write(ide_page);
      },
      http::Dispatch::kInline);
  // The services get the database, the file pool, the configuration and the clock here, once.
  platform::offload::Pool files(2);
  auto services = std::make_shared<const internal::Services>(
      internal::Dependencies{*pkg::database::Handle, files.executor(),
                             internal::Settings(pkg::config::Data.load()), internal::SystemClock});
  MountedGraphQL graphql = MountGraphQL(router, std::move(services));
  std::function<bool(http::Request&)>& graphql_inline = graphql.runs_inline;

  platform::log::Println("connect to http://localhost:", port, "/ for GraphQL playground");

  // adminAddr ("127.0.0.1:9090"): health, readiness and metrics on their own listener; off when unset.
  std::unique_ptr<server::Admin> admin;
  if (!admin_addr.empty()) {
    server::RegisterServerMetrics();
    admin = std::make_unique<server::Admin>(server::ProcessAdminOptions(admin_addr));
    if (platform::MaybeError err = admin->Start()) {
      platform::log::Print("admin: " + err->message);
      std::_Exit(1);
    }
    platform::log::Println("admin on http://", admin_addr, "/ (healthz, readyz, metrics)");
  }

  RaiseDescriptorLimit();
  // Blocks of 4 MiB and more (large request bodies and documents) are mapped and given back when
  // freed: with the allocator's sliding threshold, a few hundred 10 MB requests left gigabytes
  // held in the threads' heaps although nothing kept them.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  http::ServerOptions options;
  // Request bodies are capped (413 before reading) so one request cannot exhaust memory.
  if (int64_t max_body = pkg::config::GetInt("maxRequestBody"); max_body > 0) {
    options.max_body = static_cast<uint64_t>(max_body);
  }
  // Waits on clients (seconds) and the bounds on open connections and held bytes.
  auto seconds = [](const char* key, std::chrono::milliseconds& to) {
    if (int64_t v = pkg::config::GetInt(key); v > 0) to = std::chrono::seconds(v);
  };
  seconds("requestHeaderTimeout", options.header_timeout);
  seconds("idleTimeout", options.idle_timeout);
  seconds("requestBodyTimeout", options.body_timeout);
  seconds("writeTimeout", options.write_timeout);
  if (int64_t v = pkg::config::GetInt("ioThreads"); v > 0) {
    options.io_threads = static_cast<unsigned>(v);
  } else if (pkg::database::OnThisHost(pkg::config::Get("DBhost"))) {
    // A database on this machine spends more CPU per request than we do; a loop on every core
    // preempts its threads (a row lock's holder among them) and made every scenario slower.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    options.io_threads = cores - cores / 3;
  }
  if (int64_t v = pkg::config::GetInt("maxConnections"); v > 0) options.max_connections = static_cast<size_t>(v);
  if (int64_t v = pkg::config::GetInt("requestBodyBudget"); v > 0) options.body_budget = static_cast<uint64_t>(v);
  if (int64_t v = pkg::config::GetInt("answerBudget"); v > 0) options.answer_budget = static_cast<uint64_t>(v);
  // Multipart forms over the upload limit are refused from their declared length, unread.
  options.answer_without_body = [](const http::Request& r) {
    return r.RoutingPath() == "/query" && r.Header("Upgrade").empty() &&
           platform::graphql::transport::DeclaredOverUploadLimit(r.method, r.Header("Content-Type"),
                                                                 r.Header("Content-Length"));
  };
  // Preflights, 404/405 answers and the IDE page never block: they run on the I/O threads.
  options.run_inline = [&router, &graphql_inline](http::Request& r) {
    return http::Cors::IsPreflight(r) || router.Inline(r) || graphql_inline(r);
  };
  http::Server server(":" + port, router.AsHandler(), options);
  server.OnShutdown([ws = graphql.websocket] { ws->CloseAll(1001, "going away"); });
  std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(30);
  if (int64_t v = pkg::config::GetInt("shutdownTimeout"); v > 0) shutdown_timeout = std::chrono::seconds(v);
  platform::MaybeError err = server.Listen();
  // Readiness turns 503 the moment a drain begins, so balancers stop sending before it ends.
  if (!err) {
    err = drain.Serve(server, shutdown_timeout, [&admin] {
      if (admin) admin->SetDraining();
    });
  }
  if (err) {
    platform::log::Print(err->message);
    std::_Exit(1);
  }
  // Every connection has ended (or the time-out cut the rest): nothing uses the pool any more.
  const server::Drain::Outcome& drained = drain.outcome();
  // A readiness ping still stuck on a frozen database keeps the pool: the process ends anyway.
  const bool close_pool = !admin || admin->Stop(std::chrono::seconds(1));
  if (close_pool) pkg::database::CloseDB();
  platform::log::Print("server: drained in " + std::to_string(drained.took.count()) + " ms: " +
                       (drained.complete ? std::string("every connection ended")
                                         : "connections still open at the time-out were closed") +
                       (close_pool ? "; database pool closed; exiting" : "; database pool left open; exiting"));
  std::_Exit(0);
}
