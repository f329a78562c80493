#include "app/known_keys.h"

#include <string>
#include <vector>

#include "pkg/config/table.h"
#include "platform/graphql/validation/suggestions.h"

namespace app {

namespace {

// One key per line, by the part that reads it; a new setting adds its line here and its row to
// the README's table.
constexpr std::string_view kKnownKeys[] = {
    // The database (pkg/database).
    "DBuser",
    "DBpass",
    "DBhost",
    "DBport",
    "DBname",
    "DBsocket",
    "DBmaxOpen",
    "DBmaxIdle",
    "DBconnectTimeout",
    "DBreadTimeout",
    "DBwriteTimeout",
    "DBretryWindow",
    "logSQL",
    // Tokens, the login and the selfies (internal, pkg/auth).
    "secretkey",
    "secretkeyFile",
    "tokenExpiration",
    "privatekey",
    "loginRatePerEmail",
    "loginRatePerAddress",
    "document",
    // The photo route.
    "clockInFolder",
    "clockOutFolder",
    "cutiFolder",
    "ijinFolder",
    "notFoundImage",
    "photoMissRatePerAddress",
    // Where photos are kept (pkg/photostore).
    "photoStore",
    "s3Endpoint",
    "s3Region",
    "s3Bucket",
    "s3AccessKey",
    "s3SecretKey",
    "s3PathStyle",
    "s3Timeout",
    // The listeners, the logs and the HTTP server.
    "listenAddr",
    "adminAddr",
    "accessLog",
    "logFormat",
    "exposeInternalErrors",
    "trustedProxies",
    "maxRequestBody",
    "requestHeaderTimeout",
    "idleTimeout",
    "requestBodyTimeout",
    "writeTimeout",
    "ioThreads",
    "maxConnections",
    "requestBodyBudget",
    "answerBudget",
    "shutdownTimeout",
    "fileThreads",
    // The GraphQL endpoint.
    "websocketInitTimeout",
    "queryCacheBytes",
    "persistedQueryCacheBytes",
    "answerCacheBytes",
    "maxResolverCalls",
    "trustedDocuments",
    "introspection",
    // The IDE page.
    "idePage",
    "ideAssets",
};

}  // namespace

std::span<const std::string_view> KnownKeys() { return kKnownKeys; }

bool IsKnownKey(std::string_view key) {
  const std::string lower = pkg::config::LowerAscii(key);
  for (std::string_view known : kKnownKeys) {
    if (pkg::config::LowerAscii(known) == lower) return true;
  }
  return false;
}

std::optional<std::string_view> NearestKnownKey(std::string_view key) {
  std::vector<std::string_view> options(std::begin(kKnownKeys), std::end(kKnownKeys));
  // Keys are matched in any letter case: the distance is taken between lower-cased spellings.
  std::vector<std::string> lower;
  lower.reserve(options.size());
  for (std::string_view known : options) lower.push_back(pkg::config::LowerAscii(known));
  std::vector<std::string_view> lower_views(lower.begin(), lower.end());
  std::vector<std::string> nearest =
      platform::graphql::validation::SuggestionList(pkg::config::LowerAscii(key), lower_views);
  if (nearest.empty()) return std::nullopt;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] == nearest.front()) return options[i];
  }
  return std::nullopt;
}

}  // namespace app
