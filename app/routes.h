#pragma once
// The public listener's handler: the middleware in the order a request passes it, then the
// routes. Tests build it as the process does.
//
//   RequestIds (each request's id: a trusted proxy's X-Request-Id, or one made here)
//   → Observe (figures and the access log, the client address behind trusted proxies; only when
//     someone reads them)
//   → the caller's token (pkg/auth) → CORS (any origin, credentials) → the login client's
//     address and throttle (pkg/auth)
//   → GET /img/{typeAbsensi}/{subfolder}/{imgname} (app/photo_route.h, misses limited per client)
//     "/" (the IDE page, every method, inline; unless idePage is false)
//     GET, HEAD /ide/<package>@<version>/<file> (the page's files, with ideAssets: embedded; app/ide_files.h)
//     /query (the GraphQL endpoint over HTTP and websocket, every method, inline)
#include <memory>
#include <string>

#include "app/client_limits.h"
#include "app/server_options.h"
#include "internal/services.h"
#include "pkg/photostore/store.h"
#include "platform/error/error.h"
#include "platform/graphql/transport/server.h"
#include "platform/graphql/transport/websocket.h"
#include "platform/http/cors.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log_file.h"

namespace app {

// Built once before serving and only read afterwards (the router's rule); the endpoint's own
// state is thread-safe.
struct Routes {
  std::unique_ptr<platform::http::Cors> cors;  // before the router, which refers to it
  platform::http::Router router;
  // The executable schema (the resolver root over the services) behind /query.
  std::shared_ptr<platform::graphql::transport::Server> endpoint;
  // The endpoint's first transport; a drain closes its connections with 1001.
  std::shared_ptr<platform::graphql::transport::Websocket> websocket;
  // The access log when it is a file; null when it is off or goes to standard error.
  std::unique_ptr<platform::log::LogFile> access_log;

  // Reopens the log files the routes own under their names (after a rotation renamed them) and
  // says what was done, for the log: "access log <path> reopened", "no log file to reopen" or
  // why it failed (the old file is written on). Safe beside requests that log.
  std::string ReopenLogs() const;

  // The per-request decisions of the HTTP server for these routes: multipart forms on /query
  // over the upload limit are refused from their declared length, unread; preflights, 404/405
  // answers, the IDE page and all of /query run on the I/O threads. The routes must outlive the
  // server.
  void Decide(platform::http::ServerOptions& options) const;
};

// Opens the access log, applies the document policy (again at every configuration reload) and
// builds the routes. The limits and the photo store must outlive them. Fails when the trusted documents file
// named cannot be used.
platform::Result<Routes> BuildRouter(const ServerOptions& options, std::shared_ptr<const internal::Services> services,
                                     ClientLimits& limits, const pkg::photostore::Store& photos);

}  // namespace app
