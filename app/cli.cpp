#include "app/cli.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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
#include "pkg/photostore/options.h"
#include "pkg/photostore/store.h"
#include "pkg/photostore/upload.h"
#include "platform/graphql/transport/trusted.h"

namespace app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: server [--help | --version | --check-config | --hash-documents DIR | --upload-photos]\n"
    "\n"
    "Without arguments: reads config.yaml (or config.json, .toml, .yml, ...) in the working\n"
    "directory, connects to the database and serves HTTP on the port in PORT (8080 when unset).\n"
    "\n"
    "  --help          this text\n"
    "  --version       version and git commit of this build\n"
    "  --check-config  load the configuration, ping the database, check the key file and the\n"
    "                  photo folders (or the photo bucket); one line per check; exit status 0\n"
    "                  when all pass, else 1\n"
    "  --hash-documents DIR\n"
    "                  the trusted documents file (for the key trustedDocuments) on standard\n"
    "                  output: the SHA-256 of every .graphql file below DIR with its text\n"
    "  --upload-photos copy the photo folders into the bucket of photoStore s3, under the keys\n"
    "                  the photo route asks for; photos already there are skipped, so it can be\n"
    "                  run again to finish or to catch up; exit status 0 when nothing failed\n"
    "\n"
    "Every configuration key can be overridden by the environment variable of the same name in\n"
    "upper case (DBHOST, DBPORT, ...). Log entries go to standard error. See README.md.\n";

// Runs a coroutine on a loop of its own until it is done.
template <class T>
T RunOnLoop(boost::asio::awaitable<T> a) {
  boost::asio::io_context io(1);
  auto f = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
  io.run();
  return f.get();
}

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

// The folders, or the bucket: its settings (never the secret) and a HEAD of it.
void CheckPhotoStore(Report& report, const pkg::photostore::Options& options) {
  platform::Result<pkg::photostore::Store> photos = pkg::photostore::Store::Open(options, {});
  if (photos.error) return report.Line(false, "photoStore", photos.error->message);
  if (platform::s3::Client* bucket = photos.value->bucket()) {
    const std::string where = pkg::photostore::Describe(options);
    std::optional<platform::s3::Error> err = RunOnLoop(bucket->Probe());
    return report.Line(!err, "photoStore", err ? where + ": " + err->message : where);
  }
  CheckFolder(report, "document", pkg::config::Get("document"), true);
  for (std::string_view key : {"clockInFolder", "clockOutFolder", "cutiFolder", "ijinFolder"}) {
    CheckFolder(report, key, pkg::config::Get(key), false);
  }
}

int UploadPhotos() {
  pkg::config::Load();
  if (pkg::config::Data.load() == nullptr) {
    std::fprintf(stderr, "server: no readable configuration file (config.yaml) in the working directory\n");
    return 1;
  }
  platform::Result<ServerOptions> options = ReadServerOptions();
  if (options.error) {
    std::fprintf(stderr, "server: %s\n", options.error->message.c_str());
    return 1;
  }
  platform::Result<pkg::photostore::Store> photos = pkg::photostore::Store::Open(options.value->photo_store, {});
  if (photos.error) {
    std::fprintf(stderr, "server: photo store: %s\n", photos.error->message.c_str());
    return 1;
  }
  platform::s3::Client* bucket = photos.value->bucket();
  if (bucket == nullptr) {
    std::fprintf(stderr, "server: --upload-photos needs photoStore: s3 and its bucket settings\n");
    return 1;
  }
  const std::vector<pkg::photostore::UploadSource> sources = pkg::photostore::UploadSources();
  for (const auto& s : sources) {
    std::printf("upload-photos: %s %s -> %s\n", s.setting.c_str(), s.value.c_str(), s.prefix.c_str());
  }
  std::printf("upload-photos: into %s\n", pkg::photostore::Describe(options.value->photo_store).c_str());
  std::fflush(stdout);
  const pkg::photostore::UploadTotals t = pkg::photostore::Upload(*bucket, sources, stdout);
  std::printf("upload-photos: done: %llu photos, %llu uploaded (%llu bytes), %llu already there, %llu conflicts, "
              "%llu failed, %llu ignored\n",
              static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.uploaded),
              static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.present),
              static_cast<unsigned long long>(t.conflicts), static_cast<unsigned long long>(t.failed),
              static_cast<unsigned long long>(t.ignored));
  return t.failed == 0 && t.conflicts == 0 ? 0 : 1;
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
  // With settings it cannot read (reported above), the folders are checked.
  CheckPhotoStore(report, options.value ? options.value->photo_store : pkg::photostore::Options{});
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
  } else if (arg == "--upload-photos") {
    status = UploadPhotos();
  } else {
    std::fprintf(stderr, "server: unknown option \"%s\"; see server --help\n", argv[1]);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace app
