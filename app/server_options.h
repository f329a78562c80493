#pragma once
// The settings the process reads once, at start: the port, the listeners, the access log, the
// endpoint's caches and budgets, the HTTP server's bounds and the drain's time-out. Keys read at
// each use (the photo folders, the document policy, the login limits) are not here: they follow
// configuration reloads.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "app/ide_page.h"
#include "pkg/photostore/options.h"
#include "platform/error/error.h"
#include "platform/graphql/transport/server.h"
#include "platform/graphql/transport/websocket.h"
#include "platform/http/server.h"
#include "platform/log/log.h"

namespace app {

struct ServerOptions {
  std::string port = "8080";  // PORT (environment)
  // listenAddr: the address (or host name) of this machine to listen on; empty for every
  // interface.
  std::string listen_host;
  // adminAddr ("127.0.0.1:9090"): health, readiness and metrics on their own listener; empty: off,
  // and the request layer gathers no figures for it.
  std::string admin_address;
  // accessLog as the file to append to; kAccessLogOff and kAccessLogStderr for the other values.
  std::string access_log = kAccessLogOff;
  // queryCacheBytes, persistedQueryCacheBytes, maxResolverCalls.
  platform::graphql::transport::Limits graphql;
  platform::graphql::transport::WebsocketOptions websocket;  // websocketInitTimeout, writeTimeout
  // maxRequestBody, requestHeaderTimeout, idleTimeout, requestBodyTimeout, writeTimeout,
  // ioThreads (or the share of cores when the database runs here), maxConnections,
  // requestBodyBudget, answerBudget. The routes add the two per-request decisions.
  platform::http::ServerOptions http;
  std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(30);  // shutdownTimeout
  bool ide_page = true;                                                   // idePage: false answers "/" 404
  IdeAssets ide_assets = IdeAssets::kCdn;                                 // ideAssets: cdn or embedded (under /ide/)
  // exposeInternalErrors: false answers "internal system error" for the database's texts and
  // file paths, which then go to the log with the request's id.
  bool expose_internal_errors = true;
  platform::log::Format log_format = platform::log::Format::kText;  // logFormat: text or json
  // fileThreads: the file pool's threads, so the photos written and flushed at once (and key
  // file reads); a disk takes more at once than one writer gives it.
  size_t file_threads = kDefaultFileThreads;
  // photoStore (folders or s3), and for s3 s3Endpoint, s3Region, s3Bucket, s3AccessKey,
  // s3SecretKey, s3PathStyle and s3Timeout.
  pkg::photostore::Options photo_store;

  static constexpr size_t kDefaultFileThreads = 8;
  static constexpr size_t kMaxFileThreads = 256;
  static constexpr const char* kAccessLogOff = "";
  static constexpr const char* kAccessLogStderr = "-";

  // The public listener's address for the HTTP server: ":8080", "127.0.0.1:8080", "[::1]:8080".
  std::string ListenAddress() const;
};

// Reads the loaded configuration (and PORT); unset or non-positive numbers keep the defaults.
// Fails, naming the key, on a listenAddr that holds a port (the port is PORT's), on fileThreads
// above kMaxFileThreads, on a switch or
// photoStore with a value it does not know, and on ideAssets: embedded in a build that holds no
// IDE files.
platform::Result<ServerOptions> ReadServerOptions();

// logFormat: "text" (also when unset) or "json", in any letter case; none for another value.
std::optional<platform::log::Format> ReadLogFormat();

}  // namespace app
