#include "app/start_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "app/known_keys.h"
#include "internal/staff/pem.h"
#include "internal/transabsensi/idempotency.h"
#include "internal/transabsensi/selfie.h"
#include "pkg/database/database.h"
#include "pkg/photostore/options.h"
#include "pkg/photostore/store.h"
#include "platform/graphql/transport/trusted.h"
#include "platform/http/server.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using Verdict = CheckLine::Verdict;

class Lines {
 public:
  explicit Lines(std::vector<CheckLine>& lines) : lines_(lines) {}
  // `notable`: start-up logs it too.
  void Ok(std::string_view what, std::string detail, bool notable = false) {
    lines_.push_back({Verdict::kOk, std::string(what), std::move(detail), 0, notable});
  }
  void Warn(std::string_view what, std::string detail) {
    lines_.push_back({Verdict::kWarn, std::string(what), std::move(detail)});
  }
  // `refuses`: the exit status start-up ends with, or 0 when it serves anyway.
  void Fail(std::string_view what, std::string detail, int refuses) {
    lines_.push_back({Verdict::kFail, std::string(what), std::move(detail), refuses});
  }

 private:
  std::vector<CheckLine>& lines_;
};

void CheckConfigFile(Lines& out, const pkg::config::ConfigReader& cfg) {
  out.Ok("config", cfg.File(), true);
  if (!cfg.Hidden().empty()) {
    // Every candidate is read as YAML, whatever its name: a leftover one wins without a word.
    std::string names;
    for (const std::string& name : cfg.Hidden()) names += (names.empty() ? "" : ", ") + name;
    const fs::path file(cfg.File());
    out.Warn("config", "also in " + file.parent_path().string() + ", not read: " + names + " (" +
                           file.filename().string() + " comes first)");
  }
  for (CheckLine& line : UnknownKeyLines(cfg)) out.Warn(line.what, std::move(line.detail));
}

void CheckTokenSettings(Lines& out, const pkg::config::ConfigReader& cfg) {
  // Under an empty secret anyone could forge a token that verifies.
  const pkg::config::TokenSecret secret = pkg::config::ReadTokenSecret(cfg);
  if (!secret.from_file) {
    if (secret.value.empty()) {
      out.Fail("secretkey", "empty: no token is issued or accepted until it is set", kExitConfig);
    } else {
      out.Ok("secretkey", "set");
    }
  } else {
    const std::string file = cfg.Get("secretkeyFile");
    if (!cfg.Get("secretkey").empty()) out.Warn("secretkey", "ignored: the token secret is read from secretkeyFile");
    if (secret.error) {
      out.Fail("secretkeyFile", secret.error->message + ": no token is issued or accepted until it can be read",
               kExitConfig);
    } else if (secret.value.empty()) {
      out.Fail("secretkeyFile", file + " is empty: no token is issued or accepted until it holds the secret",
               kExitConfig);
    } else {
      out.Ok("secretkeyFile", file);
    }
  }
  if (cfg.NotWholeNumber("tokenExpiration")) {
    out.Warn("tokenExpiration", "not a whole number (\"" + cfg.Get("tokenExpiration") +
                                    "\"): it reads as 0, so tokens expire when issued");
  }
}

void CheckListen(Lines& out, std::string_view what, const std::string& address) {
  platform::http::ListenProbe probe = platform::http::ProbeListen(address);
  if (!probe.error) return out.Ok(what, address);
  out.Fail(what, probe.error->message, probe.in_use ? kExitAddressInUse : kExitConfig);
}

void CheckTrustedDocuments(Lines& out, const std::string& path) {
  if (path.empty()) return;
  platform::Result<platform::graphql::transport::TrustedDocuments> table =
      platform::graphql::transport::ReadTrustedDocuments(path);
  if (table.error) return out.Fail("trustedDocuments", table.error->message, kExitConfig);
  out.Ok("trustedDocuments", path + ": " + std::to_string(table.value->size()) + " documents");
}

void CheckKeyFile(Lines& out, const std::string& path) {
  if (path.empty()) return out.Fail("privatekey", "not set", 0);
  std::error_code ec;
  // The login reads the whole file; a key file is a few kilobytes.
  if (fs::file_size(path, ec) > (16u << 20) && !ec) return out.Fail("privatekey", path + ": too large", 0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return out.Fail("privatekey", path + ": cannot be read", 0);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto block = internal::staff::FirstPemBlock(data);
  if (!block) return out.Fail("privatekey", path + ": not PEM-encoded", 0);
  if (block->type != "RSA PRIVATE KEY") {
    return out.Fail("privatekey", path + ": block \"" + block->type + "\", want \"RSA PRIVATE KEY\"", 0);
  }
  out.Ok("privatekey", path);
}

// Why files cannot be created in `folder` (a text prefix), or nothing: it is a folder we may
// write in, or missing below one (the clock-in makes what is missing).
std::optional<std::string> CannotCreateIn(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path = ".";
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return path + ": not a folder";
      if (::access(path.c_str(), W_OK | X_OK) != 0) return path + ": not writable";
      return std::nullopt;
    }
    if (errno != ENOENT) return path + ": " + std::strerror(errno);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      path = ".";
    } else {
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
}

// Selfies go to <document>selfie_attachment/<YYYYMM>/: this month's folder and the one the next
// months' are made in must take new files.
void CheckSelfieFolders(Lines& out, const std::string& document) {
  if (document.empty()) return out.Fail("document", "not set", 0);
  const std::string month = internal::transabsensi::FormatClock(std::time(nullptr)).month;
  for (const std::string& folder : {document + "selfie_attachment/", document + "selfie_attachment/" + month + "/"}) {
    if (std::optional<std::string> why = CannotCreateIn(folder)) {
      return out.Fail("document", *why + " (selfies are stored in " + document + "selfie_attachment/" + month + "/)",
                      0);
    }
  }
  out.Ok("document", document + " (selfies in selfie_attachment/" + month + "/)");
}

// A folder photos are served from: it must exist and be readable.
void CheckPhotoFolder(Lines& out, std::string_view key, const std::string& folder) {
  if (folder.empty()) return out.Fail(key, "not set", 0);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out.Fail(key, folder + ": no such folder", 0);
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return out.Fail(key, folder + ": not readable", 0);
  out.Ok(key, folder);
}

void CheckImage(Lines& out, const std::string& path) {
  std::error_code ec;
  if (path.empty()) return out.Fail("notFoundImage", "not set", 0);
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0) {
    return out.Fail("notFoundImage", path + ": not a readable file", 0);
  }
  out.Ok("notFoundImage", path);
}

// The bucket in place of the folders: its settings (never the secret) and a HEAD of it. Settings
// it cannot use stop start-up; a store that does not answer does not, as photos are asked for at
// each use (readiness reports it meanwhile).
void CheckBucket(Lines& out, const pkg::photostore::Options& options) {
  platform::Result<pkg::photostore::Store> photos = pkg::photostore::Store::Open(options, {});
  if (photos.error) return out.Fail("photoStore", photos.error->message, kExitConfig);
  const std::string where = pkg::photostore::Describe(options);
  if (platform::MaybeError err = platform::sql::RunBlocking(photos.value->Probe())) {
    return out.Fail("photoStore", where + ": " + err->message, 0);
  }
  out.Ok("photoStore", where, true);
}

// The optional table: its absence is no failure, but the operator learns what it costs.
bool CheckKeyTable(Lines& out, platform::sql::AsyncDB& db) {
  auto [present, err] = platform::sql::RunBlocking(internal::transabsensi::HasKeyTable(db));
  if (err) {
    out.Fail("t_idempotency_key", err->message + " (the Idempotency-Key header is ignored)", 0);
    return false;
  }
  if (!present) {
    out.Ok("t_idempotency_key", "absent: the Idempotency-Key header is ignored (db/schema.sql creates the table)");
    return false;
  }
  out.Ok("t_idempotency_key", "present: clock-in and clock-out honour Idempotency-Key", true);
  return true;
}

}  // namespace

int StartChecks::ExitStatus() const {
  int first = 0;
  for (const CheckLine& line : lines) {
    if (line.refuses == kExitConfig) return kExitConfig;
    if (first == 0) first = line.refuses;
  }
  return first;
}

bool StartChecks::Failed() const {
  return std::any_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.verdict == Verdict::kFail; });
}

std::vector<CheckLine> UnknownKeyLines(const pkg::config::ConfigReader& cfg) {
  std::vector<std::string> keys = cfg.Keys();
  std::sort(keys.begin(), keys.end());
  std::vector<CheckLine> lines;
  for (const std::string& key : keys) {
    if (IsKnownKey(key)) continue;
    std::string detail = "unknown key \"" + key + "\" in " + cfg.File() + ", ignored";
    if (key == "port") {
      detail += " (the port comes from the environment variable PORT alone)";
    } else if (std::optional<std::string_view> nearest = NearestKnownKey(key)) {
      detail += " (did you mean " + std::string(*nearest) + "?)";
    }
    lines.push_back({Verdict::kWarn, "config", std::move(detail)});
  }
  return lines;
}

StartChecks RunStartChecks(std::string_view config_path) {
  StartChecks checks;
  Lines out(checks.lines);
  if (platform::MaybeError err = pkg::config::Load(config_path)) {
    // "config: ..." from the loader: the part is named once.
    std::string_view text = err->message;
    if (text.starts_with("config: ")) text.remove_prefix(std::string_view("config: ").size());
    out.Fail("config", std::string(text), kExitConfig);
    return checks;
  }
  const pkg::config::ConfigReader& cfg = *pkg::config::Data.load();
  CheckConfigFile(out, cfg);
  CheckTokenSettings(out, cfg);

  platform::Result<ServerOptions> options = ReadServerOptions();
  if (options.error) {
    out.Fail("settings", options.error->message, kExitConfig);
  } else {
    out.Ok("settings", "the keys read at start-up");
    checks.options = std::move(options.value);
    CheckListen(out, "listen", checks.options->ListenAddress());
    if (!checks.options->admin_address.empty()) CheckListen(out, "adminAddr", checks.options->admin_address);
  }
  CheckTrustedDocuments(out, cfg.Get("trustedDocuments"));

  CheckKeyFile(out, cfg.Get("privatekey"));
  // With settings that do not read (a failure above), the folders are checked.
  const pkg::photostore::Options store = checks.options ? checks.options->photo_store : pkg::photostore::Options{};
  if (store.backend == pkg::photostore::Backend::kBucket) {
    CheckBucket(out, store);
  } else {
    CheckSelfieFolders(out, cfg.Get("document"));
    for (std::string_view key : {"clockInFolder", "clockOutFolder", "cutiFolder", "ijinFolder"}) {
      CheckPhotoFolder(out, key, cfg.Get(key));
    }
  }
  CheckImage(out, cfg.Get("notFoundImage"));

  // Last, as it may wait for the connect time-out.
  auto [db, err] = pkg::database::Connect(cfg);
  if (err) {
    out.Fail("database", err->message, pkg::database::ConnectFailureStatus(cfg));
  } else {
    const std::string socket = cfg.Get("DBsocket");
    out.Ok("database",
           (socket.empty() ? cfg.Get("DBhost") + ":" + cfg.Get("DBport") : socket) + "/" + cfg.Get("DBname"));
    checks.idempotency_keys = CheckKeyTable(out, *db);
    checks.db = std::move(db);
  }
  return checks;
}

std::string StartLogEntry(const CheckLine& line) {
  std::string entry = "server: " + line.what + ": " + line.detail;
  if (line.refuses != 0) {
    entry += "; not starting";
  } else if (line.verdict == CheckLine::Verdict::kFail) {
    entry += " (read at each use: mending it needs no restart)";
  }
  return entry;
}

}  // namespace app
