#include "pkg/config/config.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "pkg/config/loader.h"
#include "platform/error/path_error.h"
#include "platform/log/log.h"
#include "platform/offload/cached_file.h"

namespace pkg::config {

// Published once with a release store; readers load it with acquire.
std::atomic<ConfigReader*> Data{nullptr};

namespace {

std::mutex hooks_mu;
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

// A secret is a few dozen bytes; the bound keeps a wrong path from loading a large file.
constexpr size_t kMaxSecretFile = 64 << 10;

// The whole file, bounded; from the page cache on the calling thread, and where that cannot
// decide (a page not in memory), by an ordinary read.
platform::MaybeError ReadWholeSecretFile(const std::string& path, std::string& out) {
  if (platform::offload::ReadCachedFile(path, kMaxSecretFile, out)) return std::nullopt;
  // O_NONBLOCK: a FIFO named here must not hold the thread (for a regular file it changes nothing).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return platform::Error{platform::PathError("open", path, errno)};
  platform::MaybeError err;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = platform::Error{platform::PathError("read", path, errno)};
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxSecretFile) {
      err = platform::Error{"read " + path + ": larger than " + std::to_string(kMaxSecretFile) + " bytes"};
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) out.clear();
  return err;
}

// What this thread last read from a secret file, with the file's identity and times before the
// read: a file whose stat is unchanged since holds the same bytes, so a use costs one stat rather
// than the five calls of a read. File times are coarse (a clock tick), so two writes of one size
// within a tick look alike: a file changed within the last second is not kept.
struct SecretCache {
  std::string path, content;
  struct stat st {};
  bool valid = false;
  bool Holds(const std::string& p, const struct stat& now) const {
    return valid && p == path && now.st_dev == st.st_dev && now.st_ino == st.st_ino && now.st_size == st.st_size &&
           now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == st.st_ctim.tv_sec && now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
  }
};

platform::MaybeError ReadSecretFile(const std::string& path, std::string& out) {
  thread_local SecretCache cache;
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (known && cache.Holds(path, st)) {
    out = cache.content;
    return std::nullopt;
  }
  cache.valid = false;
  platform::MaybeError err = ReadWholeSecretFile(path, out);
  const time_t settled = std::time(nullptr) - 1;
  if (!err && known && st.st_mtim.tv_sec < settled && st.st_ctim.tv_sec < settled) {
    cache.path = path;
    cache.content = out;
    cache.st = st;
    cache.valid = true;
  }
  return err;
}

template <class Get>
TokenSecret ReadTokenSecretWith(const Get& get) {
  TokenSecret secret;
  const std::string file = get("secretkeyFile");
  if (file.empty()) {
    secret.value = get("secretkey");
    return secret;
  }
  secret.from_file = true;
  secret.error = ReadSecretFile(file, secret.value);
  // `echo secret > file` and editors end the file with a line end that is no part of the secret.
  if (!secret.value.empty() && secret.value.back() == '\n') secret.value.pop_back();
  if (!secret.value.empty() && secret.value.back() == '\r') secret.value.pop_back();
  return secret;
}

void RunReloadHooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> lock(hooks_mu);
    hooks = Hooks();
  }
  for (const auto& hook : hooks) hook();
}

}  // namespace

void OnReload(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hooks_mu);
  Hooks().push_back(std::move(hook));
}

std::string ConfigReader::Get(std::string_view key) const { return loader_->Get(key); }

int64_t ConfigReader::GetInt(std::string_view key) const { return loader_->GetInt(key); }

bool ConfigReader::NotWholeNumber(std::string_view key) const { return loader_->NotWholeNumber(key); }

const std::string& ConfigReader::File() const { return loader_->File(); }

const std::vector<std::string>& ConfigReader::Hidden() const { return loader_->Hidden(); }

std::vector<std::string> ConfigReader::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : *loader_->Snapshot()) keys.push_back(key);
  return keys;
}

platform::MaybeError Load(std::string_view path) {
  if (Data.load(std::memory_order_acquire) != nullptr) return std::nullopt;  // set once, never replaced
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return platform::Error{"config: the working directory: " + ec.message()};
  std::string name;
  if (!path.empty()) {
    folder = std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal();
    if (!std::filesystem::is_directory(folder, ec)) {
      name = folder.filename().string();
      folder = folder.parent_path();
    }
  }
  // The loader and reader live as long as the process; the watch thread uses the loader.
  auto* loader = new Loader(folder.string(), name);
  if (platform::MaybeError err = loader->Read()) {
    delete loader;
    return err;
  }
  Data.store(new ConfigReader(loader), std::memory_order_release);
  auto on_change = [](const std::string& path) {
    LogChange(path);
    CheckSettings();
    RunReloadHooks();
  };
  if (loader->Watch(on_change)) std::exit(1);
  return std::nullopt;
}

std::string Get(std::string_view key) {
  if (const ConfigReader* reader = Data.load(std::memory_order_acquire)) return reader->Get(key);
  if (auto env = EnvOverride(key)) return std::string(*env);
  return {};
}

int64_t GetInt(std::string_view key) {
  if (const ConfigReader* reader = Data.load(std::memory_order_acquire)) return reader->GetInt(key);
  if (auto env = EnvOverride(key)) return ParseWholeText(*env).value_or(0);
  return 0;
}

bool NotWholeNumber(std::string_view key) {
  if (const ConfigReader* reader = Data.load(std::memory_order_acquire)) return reader->NotWholeNumber(key);
  if (auto env = EnvOverride(key)) return !ParseWholeText(*env);
  return false;
}

TokenSecret ReadTokenSecret(const ConfigReader& cfg) {
  return ReadTokenSecretWith([&cfg](std::string_view key) { return cfg.Get(key); });
}

bool CheckSettings() {
  if (NotWholeNumber("tokenExpiration")) {
    platform::log::Print(platform::log::Level::kWarn, "config: tokenExpiration is not a whole number (\"" +
                                                          Get("tokenExpiration") +
                                                          "\"): it reads as 0, so tokens expire when issued");
  }
  const TokenSecret secret = ReadTokenSecretWith([](std::string_view key) { return Get(key); });
  if (!secret.from_file) {
    if (!secret.value.empty()) return true;
    platform::log::Print(platform::log::Level::kError,
                         "config: secretkey is empty: no token is issued or accepted until it is set");
    return false;
  }
  if (!Get("secretkey").empty()) {
    platform::log::Print(platform::log::Level::kWarn,
                         "config: secretkey is ignored: the token secret is read from secretkeyFile");
  }
  if (secret.error) {
    platform::log::Print(platform::log::Level::kError, "config: secretkeyFile: " + secret.error->message +
                                                           ": no token is issued or accepted until it can be read");
    return false;
  }
  if (secret.value.empty()) {
    platform::log::Print(platform::log::Level::kError,
                         "config: secretkeyFile " + Get("secretkeyFile") +
                             " is empty: no token is issued or accepted until it holds the secret");
    return false;
  }
  return true;
}

}  // namespace pkg::config
