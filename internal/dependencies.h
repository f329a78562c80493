#pragma once
// What the services are given instead of reaching for process globals: the database, the settings
// they read and the wall clock. Built once in main and read-only afterwards, so every request
// thread shares it without locks (the database pool and the configuration reader guard themselves).
#include <ctime>
#include <string>
#include <string_view>

#include "platform/sql/sql.h"

namespace pkg::config {
class viperConfigReader;
}

namespace internal {

using WallClock = std::time_t (*)();
std::time_t SystemClock();

// The settings the services read, each per use: a reload of the configuration may change them
// between two requests.
class Settings {
 public:
  // Reads through `reader`; with none, the environment alone, as before a configuration loads.
  explicit Settings(const pkg::config::viperConfigReader* reader) : reader_(reader) {}

  // The folder below which selfie photos are stored, with its closing "/".
  std::string DocumentFolder() const { return Get("document"); }
  // The key file the login checks.
  std::string PrivateKeyFile() const { return Get("privatekey"); }

 private:
  std::string Get(std::string_view key) const;
  const pkg::config::viperConfigReader* reader_;
};

struct Dependencies {
  platform::sql::DB& db;
  Settings settings;
  WallClock now = SystemClock;
};

}  // namespace internal
