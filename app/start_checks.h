#pragma once
// What start-up checks before it serves, in one list that the server's start and --check-config
// both run: the configuration file and its keys, the token secret, the settings read at start,
// the addresses to listen on (bound and released), the trusted documents, the key file, the
// photo folders (or the photo bucket), the database and its optional idempotency key table.
#include <sysexits.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/server_options.h"
#include "pkg/config/config.h"
#include "platform/sql/async.h"

namespace app {

// The configuration must change before a start can succeed (EX_CONFIG), so restarting does
// not help; a service manager can be told not to.
inline constexpr int kExitConfig = EX_CONFIG;  // 78
// Another socket holds an address to listen on; it may be released later.
inline constexpr int kExitAddressInUse = 1;

struct CheckLine {
  enum class Verdict { kOk, kWarn, kFail };
  Verdict verdict;
  std::string what;  // the key or the part checked: "config", "secretkey", "listen", "database"
  std::string detail;
  // For a failure that stops start-up, its exit status. 0 for one that start-up logs and serves
  // anyway: what it breaks (logins, selfies, photos) reads its setting at each use, so mending
  // the file or the folder mends it.
  int refuses = 0;
  bool notable = false;  // an ok line that start-up logs too: the file read, the key table found
};

struct StartChecks {
  std::vector<CheckLine> lines;
  std::unique_ptr<ServerOptions> options;      // the settings read at start, when they read
  std::unique_ptr<platform::sql::AsyncDB> db;  // connected and pinged, when it was
  bool idempotency_keys = false;               // the database has t_idempotency_key
  // 0 when start-up may serve; else kExitConfig when any refusal is the configuration's, else
  // the first refusal's status.
  int ExitStatus() const;
  bool Failed() const;  // any failure, refusing or not
};

// Loads the configuration (`config_path`: the file or folder given with --config; empty: the
// working directory) and runs every check in order. After a configuration that does not load
// nothing else is checked.
StartChecks RunStartChecks(std::string_view config_path);

// The file's keys that the process does not read, each with the nearest one it does: warnings,
// at start and after each reload.
std::vector<CheckLine> UnknownKeyLines(const pkg::config::ConfigReader& cfg);

// A line as start-up logs it: "server: <what>: <detail>", with "; not starting" after a refusal
// and why start-up goes on after another failure.
std::string StartLogEntry(const CheckLine& line);

}  // namespace app
