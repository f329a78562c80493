#include "app/server_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "app/ide_files.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"

namespace app {

namespace {

// accessLog: off when empty, "false", "0", "off" or "no"; "true", "1", "on", "yes", "stderr" or "-"
// for standard error; else the path of a file appended to.
std::string AccessLogTarget(const std::string& where) {
  if (where.empty() || where == "false" || where == "0" || where == "off" || where == "no") {
    return ServerOptions::kAccessLogOff;
  }
  if (where == "true" || where == "1" || where == "on" || where == "yes" || where == "stderr" || where == "-") {
    return ServerOptions::kAccessLogStderr;
  }
  return where;
}

// Sets `to` from the key when it holds a positive number.
template <class T>
void Positive(const char* key, T& to) {
  if (int64_t v = pkg::config::GetInt(key); v > 0) to = static_cast<T>(v);
}
void Seconds(const char* key, std::chrono::milliseconds& to) {
  if (int64_t v = pkg::config::GetInt(key); v > 0) to = std::chrono::seconds(v);
}

void ReadHttp(platform::http::ServerOptions& o) {
  // Request bodies are capped (413 before reading) so one request cannot exhaust memory.
  Positive("maxRequestBody", o.max_body);
  // Waits on clients (seconds) and the bounds on open connections and held bytes.
  Seconds("requestHeaderTimeout", o.header_timeout);
  Seconds("idleTimeout", o.idle_timeout);
  Seconds("requestBodyTimeout", o.body_timeout);
  Seconds("writeTimeout", o.write_timeout);
  if (int64_t v = pkg::config::GetInt("ioThreads"); v > 0) {
    o.io_threads = static_cast<unsigned>(v);
  } else if (pkg::database::OnThisHost(pkg::config::Get("DBhost")) || !pkg::config::Get("DBsocket").empty()) {
    // A database on this machine spends about twice our CPU per request, so a third of the cores
    // keeps pace with it. More loops preempt its threads (a row lock's holder among them) and, each
    // busy part of the time, wake and wait more per request: every scenario was slower with more.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    o.io_threads = std::max(1u, cores / 3);
  }
  Positive("maxConnections", o.max_connections);
  Positive("requestBodyBudget", o.body_budget);
  Positive("answerBudget", o.answer_budget);
}

// listenAddr: an IPv4 address or host name, or an IPv6 address with or without brackets; a port
// after it is refused rather than silently put beside PORT's.
platform::MaybeError ReadListenHost(std::string& host) {
  std::string text = pkg::config::Get("listenAddr");
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const size_t colons = std::count(text.begin(), text.end(), ':');
  if (colons == 1 || text.find_first_of("[]/ ") != std::string::npos) {
    return platform::Error{
        "listenAddr: \"" + pkg::config::Get("listenAddr") +
        "\" is no address to listen on (an address or host name without a port: the port is PORT's)"};
  }
  host = std::move(text);
  return std::nullopt;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A switch in any letter case: "true", "1", "on", "yes" or "false", "0", "off", "no"; unset keeps
// `to` as it is.
platform::MaybeError ReadSwitch(const char* key, bool& to) {
  const std::string v = Lower(pkg::config::Get(key));
  if (v == "false" || v == "0" || v == "off" || v == "no") {
    to = false;
  } else if (v == "true" || v == "1" || v == "on" || v == "yes") {
    to = true;
  } else if (!v.empty()) {
    return platform::Error{std::string(key) + ": \"" + pkg::config::Get(key) + "\" is neither true nor false"};
  }
  return std::nullopt;
}

// The IDE page's two keys, in any letter case; unset keeps the defaults (the page, from the
// content delivery network).
platform::MaybeError ReadIde(ServerOptions& o) {
  if (platform::MaybeError err = ReadSwitch("idePage", o.ide_page)) return err;
  const std::string assets = Lower(pkg::config::Get("ideAssets"));
  if (assets == "embedded") {
    o.ide_assets = IdeAssets::kEmbedded;
  } else if (!assets.empty() && assets != "cdn") {
    return platform::Error{"ideAssets: \"" + pkg::config::Get("ideAssets") + "\" is neither cdn nor embedded"};
  }
  if (o.ide_page && o.ide_assets == IdeAssets::kEmbedded && !IdeFilesEmbedded()) {
    return platform::Error{
        "ideAssets: embedded, but this build holds no IDE files: scripts/install-deps.sh installs them "
        "(app/ide_assets), then build again"};
  }
  return std::nullopt;
}

// photoStore: folders (also when unset) or s3, in any letter case; with s3 the bucket's keys.
// The endpoint, bucket and keys are checked when the store opens.
platform::MaybeError ReadPhotoStore(pkg::photostore::Options& o) {
  const std::string kind = Lower(pkg::config::Get("photoStore"));
  if (kind.empty() || kind == "folders") return std::nullopt;
  if (kind != "s3") {
    return platform::Error{"photoStore: \"" + pkg::config::Get("photoStore") + "\" is neither folders nor s3"};
  }
  o.backend = pkg::photostore::Backend::kBucket;
  platform::s3::Options& b = o.bucket;
  b.endpoint = pkg::config::Get("s3Endpoint");
  if (std::string region = pkg::config::Get("s3Region"); !region.empty()) b.region = std::move(region);
  b.bucket = pkg::config::Get("s3Bucket");
  b.access_key = pkg::config::Get("s3AccessKey");
  b.secret_key = pkg::config::Get("s3SecretKey");
  Seconds("s3Timeout", b.timeout);
  return ReadSwitch("s3PathStyle", b.path_style);
}

}  // namespace

std::string ServerOptions::ListenAddress() const {
  if (listen_host.find(':') != std::string::npos) return "[" + listen_host + "]:" + port;
  return listen_host + ":" + port;
}

platform::Result<ServerOptions> ReadServerOptions() {
  auto result = std::make_unique<ServerOptions>();
  ServerOptions& o = *result;
  if (const char* port = std::getenv("PORT"); port && *port) o.port = port;
  if (platform::MaybeError err = ReadListenHost(o.listen_host)) {
    return platform::Result<ServerOptions>::Fail(std::move(*err));
  }
  o.admin_address = pkg::config::Get("adminAddr");
  o.access_log = AccessLogTarget(pkg::config::Get("accessLog"));
  // Cache sizes in bytes and the resolver calls one operation may make.
  Positive("queryCacheBytes", o.graphql.query_cache_bytes);
  Positive("persistedQueryCacheBytes", o.graphql.persisted_query_cache_bytes);
  Positive("answerCacheBytes", o.graphql.answer_cache_bytes);
  Positive("maxResolverCalls", o.graphql.max_resolver_calls);
  Seconds("websocketInitTimeout", o.websocket.init_timeout);
  Seconds("writeTimeout", o.websocket.write_timeout);
  ReadHttp(o.http);
  Seconds("shutdownTimeout", o.shutdown_timeout);
  Positive("fileThreads", o.file_threads);
  if (o.file_threads > ServerOptions::kMaxFileThreads) {
    return platform::Result<ServerOptions>::Fail(platform::Error{"fileThreads: " + std::to_string(o.file_threads) +
                                                                 " is more than " +
                                                                 std::to_string(ServerOptions::kMaxFileThreads)});
  }
  if (platform::MaybeError err = ReadIde(o)) return platform::Result<ServerOptions>::Fail(std::move(*err));
  if (platform::MaybeError err = ReadSwitch("exposeInternalErrors", o.expose_internal_errors)) {
    return platform::Result<ServerOptions>::Fail(std::move(*err));
  }
  std::optional<platform::log::Format> format = ReadLogFormat();
  if (!format) {
    return platform::Result<ServerOptions>::Fail(
        platform::Error{"logFormat: \"" + pkg::config::Get("logFormat") + "\" is neither text nor json"});
  }
  o.log_format = *format;
  if (platform::MaybeError err = ReadPhotoStore(o.photo_store)) {
    return platform::Result<ServerOptions>::Fail(std::move(*err));
  }
  return platform::Result<ServerOptions>::Ok(std::move(result));
}

std::optional<platform::log::Format> ReadLogFormat() {
  const std::string v = Lower(pkg::config::Get("logFormat"));
  if (v.empty() || v == "text") return platform::log::Format::kText;
  if (v == "json") return platform::log::Format::kJson;
  return std::nullopt;
}

}  // namespace app
