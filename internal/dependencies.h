#pragma once
// What the services are given instead of reaching for process globals: the database, the pool for
// blocking file work, the photo store, the settings they read and the wall clock. Built once in main and read-only
// afterwards, so every request thread shares it without locks (the database client, the pool and
// the configuration reader guard themselves).
#include <boost/asio/any_io_executor.hpp>
#include <ctime>
#include <string>

#include "pkg/jwt/jwt.h"
#include "pkg/photostore/store.h"
#include "platform/sql/async.h"

namespace pkg::config {
class ConfigReader;
}

namespace internal {

using WallClock = std::time_t (*)();
std::time_t SystemClock();

// The settings the services read, each per use: a reload of the configuration may change them
// between two requests.
class Settings {
 public:
  // Reads through `reader`, which must outlive the settings.
  explicit Settings(const pkg::config::ConfigReader& reader) : reader_(&reader) {}

  // The folder below which selfie photos are stored, with its closing "/".
  std::string DocumentFolder() const;
  // The key file the login checks.
  std::string PrivateKeyFile() const;
  // What access tokens are signed with: the secret (TokenSecret), and `tokenExpiration` in minutes.
  pkg::jwt::SigningKey TokenKey() const;
  // The secret alone, for verifying a token: the file `secretkeyFile` names, else `secretkey`
  // (pkg::config::ReadTokenSecret); empty when the file cannot be read.
  std::string TokenSecret() const;

 private:
  const pkg::config::ConfigReader* reader_;
};

struct Dependencies {
  platform::sql::AsyncDB& db;
  boost::asio::any_io_executor files;    // a platform::offload::Pool: the key file
  const pkg::photostore::Store& photos;  // the selfies: folders (on its own file pool) or a bucket
  Settings settings;
  WallClock now = SystemClock;
  // Whether the database has t_idempotency_key (looked up once at start): without it a clock-in's
  // idempotency key is ignored.
  bool idempotency_keys = false;
};

}  // namespace internal
