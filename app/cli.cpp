#include "app/cli.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "app/server_options.h"
#include "generated/version.h"
#include "internal/staff/pem.h"
#include "internal/transabsensi/idempotency.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "platform/graphql/transport/trusted.h"

namespace app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: server [--help | --version | --check-config | --hash-documents DIR]\n"
    "\n"
    "Without arguments: reads config.yaml (or config.json, .toml, .yml, ...) in the working\n"
    "directory, connects to the database and serves HTTP on the port in PORT (8080 when unset).\n"
    "\n"
    "  --help          this text\n"
    "  --version       version and git commit of this build\n"
    "  --check-config  load the configuration, ping the database, check the key file and the\n"
    "                  photo folders; one line per check; exit status 0 when all pass, else 1\n"
    "  --hash-documents DIR\n"
    "                  the trusted documents file (for the key trustedDocuments) on standard\n"
    "                  output: the SHA-256 of every .graphql file below DIR with its text\n"
    "\n"
    "Every configuration key can be overridden by the environment variable of the same name in\n"
    "upper case (DBHOST, DBPORT, ...). Log entries go to standard error. See README.md.\n";

// One line per check, on standard output so that deploy scripts can keep it apart from the log.
class Report {
 public:
  void Line(bool ok, std::string_view what, std::string_view detail) {
    if (!ok) failed_ = true;
    std::printf("%-4s %.*s: %.*s\n", ok ? "ok" : "FAIL", static_cast<int>(what.size()), what.data(),
                static_cast<int>(detail.size()), detail.data());
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

void CheckKeyFile(Report& report, const std::string& path) {
  if (path.empty()) return report.Line(false, "privatekey", "not set");
  std::error_code ec;
  // The login reads the whole file; a key file is a few kilobytes.
  if (fs::file_size(path, ec) > (16u << 20) && !ec) return report.Line(false, "privatekey", path + ": too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return report.Line(false, "privatekey", path + ": cannot be read");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto block = internal::staff::FirstPemBlock(data);
  if (!block) return report.Line(false, "privatekey", path + ": not PEM-encoded");
  if (block->type != "RSA PRIVATE KEY") {
    return report.Line(false, "privatekey", path + ": block \"" + block->type + "\", want \"RSA PRIVATE KEY\"");
  }
  report.Line(true, "privatekey", path);
}

// A folder used as a text prefix: it must exist; `writable` for the one selfies are stored under.
void CheckFolder(Report& report, std::string_view key, const std::string& folder, bool writable) {
  if (folder.empty()) return report.Line(false, key, "not set");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return report.Line(false, key, folder + ": no such folder");
  if (::access(folder.c_str(), writable ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) != 0) {
    return report.Line(false, key, folder + (writable ? ": not writable" : ": not readable"));
  }
  report.Line(true, key, folder);
}

// The optional table: its absence is no failure, but the operator learns what it costs.
void CheckKeyTable(Report& report, platform::sql::AsyncDB& db) {
  auto [present, err] = platform::sql::RunBlocking(internal::transabsensi::HasKeyTable(db));
  if (err) return report.Line(false, "t_idempotency_key", err->message);
  report.Line(true, "t_idempotency_key",
              present ? "present: clock-in and clock-out honour Idempotency-Key"
                      : "absent: the Idempotency-Key header is ignored (db/schema.sql creates the table)");
}

void CheckImage(Report& report, const std::string& path) {
  std::error_code ec;
  if (path.empty()) return report.Line(false, "notFoundImage", "not set");
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0) {
    return report.Line(false, "notFoundImage", path + ": not a readable file");
  }
  report.Line(true, "notFoundImage", path);
}

int CheckConfig() {
  Report report;
  pkg::config::Load();
  const pkg::config::ConfigReader* cfg = pkg::config::Data.load();
  if (cfg == nullptr) {
    std::error_code ec;
    report.Line(false, "config", "no readable configuration file (config.yaml) in " + fs::current_path(ec).string());
    return 1;
  }
  report.Line(true, "config", "loaded from " + fs::current_path().string());
  platform::Result<ServerOptions> options = ReadServerOptions();
  report.Line(!options.error, "settings", options.error ? options.error->message : "the keys read at start-up");

  auto [db, err] = pkg::database::Connect(*cfg);
  report.Line(!err, "database",
              err ? err->message : cfg->Get("DBhost") + ":" + cfg->Get("DBport") + "/" + cfg->Get("DBname"));
  if (!err) CheckKeyTable(report, *db);

  CheckKeyFile(report, cfg->Get("privatekey"));
  CheckFolder(report, "document", cfg->Get("document"), true);
  for (std::string_view key : {"clockInFolder", "clockOutFolder", "cutiFolder", "ijinFolder"}) {
    CheckFolder(report, key, cfg->Get(key), false);
  }
  CheckImage(report, cfg->Get("notFoundImage"));
  return report.failed() ? 1 : 0;
}

}  // namespace

std::optional<int> RunCommandLine(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view arg = argv[1];
  int status = 2;
  if (arg == "--hash-documents") {
    if (argc != 3) {
      std::fprintf(stderr, "server: --hash-documents takes one folder; see server --help\n");
      return status;
    }
    platform::Result<std::string> json = platform::graphql::transport::TrustedDocumentsJson(argv[2]);
    if (json.error) {
      std::fprintf(stderr, "server: %s\n", json.error->message.c_str());
      return 1;
    }
    std::fputs(json.value->c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "server: one option at a time; see server --help\n");
  } else if (arg == "--help" || arg == "-h") {
    std::fputs(kUsage.data(), stdout);
    status = 0;
  } else if (arg == "--version") {
    std::printf("server %s (commit %s)\n", ABSENSI_VERSION, ABSENSI_COMMIT);
    status = 0;
  } else if (arg == "--check-config") {
    status = CheckConfig();
  } else {
    std::fprintf(stderr, "server: unknown option \"%s\"; see server --help\n", argv[1]);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace app
