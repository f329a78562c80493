#include "app/routes.h"

#include <string>
#include <utility>

#include "app/document_policy.h"
#include "app/ide_files.h"
#include "app/ide_page.h"
#include "app/photo_route.h"
#include "graph/generated/generated.h"
#include "graph/resolver/resolver.h"
#include "pkg/auth/middleware.h"
#include "pkg/config/config.h"
#include "pkg/idempotency/middleware.h"
#include "platform/graphql/transport/multipart.h"
#include "platform/http/observe.h"
#include "platform/http/request_id.h"
#include "platform/log/log.h"
#include "platform/log/log_file.h"

namespace app {

namespace {

namespace http = platform::http;
namespace gql = platform::graphql::transport;

// The file descriptor entries go to, or -1 for none; a file is kept in routes, to be reopened.
int OpenAccessLog(Routes& routes, const std::string& where) {
  if (where == ServerOptions::kAccessLogOff) return -1;
  if (where == ServerOptions::kAccessLogStderr) return STDERR_FILENO;
  auto file = platform::log::LogFile::Open(where);
  if (file.error) {
    platform::log::Println(platform::log::Level::kError, "server: access log ", where, " cannot be opened (",
                           file.error->message, "); not logging requests");
    return -1;
  }
  routes.access_log = std::move(file.value);
  return routes.access_log->fd();
}

void UseMiddleware(Routes& routes, const ServerOptions& options, const internal::Settings& settings,
                   ClientLimits& limits) {
  http::Router& router = routes.router;
  // Every request's id first, for the access log and every line logged while serving it.
  router.Use(http::RequestIds(&limits.proxies));
  // The request layer, outermost, when someone can read what it gathers: a scrape or the access log.
  http::ObserveOptions observe;
  if (options.admin_address.empty()) observe.registry = nullptr;
  observe.access_log_fd = OpenAccessLog(routes, options.access_log);
  observe.proxies = &limits.proxies;
  if (observe.registry != nullptr || observe.access_log_fd >= 0) router.Use(http::Observe(observe));

  http::CorsOptions cors_options;
  cors_options.allowed_origins = {"*"};
  cors_options.allowed_headers = {"*"};
  cors_options.allow_credentials = true;
  routes.cors = std::make_unique<http::Cors>(std::move(cors_options));
  // The token secret as the services read it, per request.
  auto token_secret = [settings] { return settings.TokenSecret(); };
  router.Use(pkg::auth::Middleware(token_secret), routes.cors->Handler(),
             pkg::auth::LoginClientMiddleware(limits.login, limits.proxies), pkg::idempotency::Middleware());
}

// The executable schema (every complexity entry empty) and the endpoint with its websocket
// transport ("graphql-ws", "graphql-transport-ws"). The document policy is read again at every
// configuration reload.
platform::MaybeError MountGraphQL(Routes& routes, const ServerOptions& options,
                                  std::shared_ptr<const internal::Services> services) {
  graph::generated::Config cfg;
  cfg.Resolvers = std::make_shared<graph::resolver::Resolver>(std::move(services));
  auto endpoint = std::make_shared<gql::Server>(graph::generated::NewExecutableSchema(std::move(cfg)), options.graphql);
  endpoint->ExposeInternalErrors(options.expose_internal_errors);
  if (platform::MaybeError err = ApplyDocumentPolicy(*endpoint)) {
    return platform::Error{"trusted documents: " + err->message + "; not starting"};
  }
  pkg::config::OnReload([endpoint] {
    if (platform::MaybeError err = ApplyDocumentPolicy(*endpoint)) {
      platform::log::Print(platform::log::Level::kWarn,
                           "trusted documents not reloaded, previous ones kept: " + err->message);
    }
  });
  routes.websocket = std::make_shared<gql::Websocket>(options.websocket);
  endpoint->SetWebsocketTransport(routes.websocket);
  // The endpoint is owned by its route and lives as long as the router.
  routes.router.HandleAll("/query",
                          [endpoint](http::ResponseWriter& w, http::Request& r) { endpoint->ServeHTTP(w, r); });
  routes.endpoint = std::move(endpoint);
  return std::nullopt;
}

}  // namespace

void Routes::Decide(http::ServerOptions& options) const {
  options.answer_without_body = [](const http::Request& r) {
    return r.RoutingPath() == "/query" && r.Header("Upgrade").empty() &&
           gql::DeclaredOverUploadLimit(r.method, r.Header("Content-Type"), r.Header("Content-Length"));
  };
  // What waits on /query (resolvers) runs there as a coroutine the answer is deferred to. Asking
  // RunsInline keeps the classification for ServeHTTP.
  options.run_inline = [this](http::Request& r) {
    if (http::Cors::IsPreflight(r) || router.Inline(r)) return true;
    if (r.RoutingPath() != "/query") return false;
    endpoint->RunsInline(r);
    return true;
  };
}

std::string Routes::ReopenLogs() const {
  if (!access_log) return "no log file to reopen";
  if (platform::MaybeError err = access_log->Reopen()) {
    return "access log " + access_log->path() + " not reopened, writing on to the file it had: " + err->message;
  }
  return "access log " + access_log->path() + " reopened";
}

platform::Result<Routes> BuildRouter(const ServerOptions& options, std::shared_ptr<const internal::Services> services,
                                     ClientLimits& limits, const pkg::photostore::Store& photos) {
  auto routes = std::make_unique<Routes>();
  UseMiddleware(*routes, options, services->settings(), limits);
  routes->router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}", PhotoRoute(limits, photos),
                        PhotoRouteDispatch(photos));
  if (options.ide_page) {
    routes->router.HandleAll(
        "/",
        [page = RenderIdePage({"GraphQL playground", "/query", options.ide_assets})](http::ResponseWriter& w,
                                                                                     http::Request&) {
          w.Header().set(boost::beast::http::field::content_type, "text/html; charset=UTF-8");
          w.Write(page);
        },
        http::Dispatch::kInline);
    if (options.ide_assets == IdeAssets::kEmbedded) HandleIdeFiles(routes->router);
  }
  if (platform::MaybeError err = MountGraphQL(*routes, options, std::move(services))) {
    return platform::Result<Routes>::Fail(std::move(*err));
  }
  return platform::Result<Routes>::Ok(std::move(routes));
}

}  // namespace app
