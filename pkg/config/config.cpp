#include "pkg/config/config.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "pkg/config/loader.h"
#include "platform/log/log.h"

namespace pkg::config {

// Published once with a release store; readers load it with acquire.
std::atomic<ConfigReader*> Data{nullptr};

namespace {

std::mutex hooks_mu;
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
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

bool CheckSettings() {
  if (NotWholeNumber("tokenExpiration")) {
    platform::log::Print(platform::log::Level::kWarn, "config: tokenExpiration is not a whole number (\"" +
                                                          Get("tokenExpiration") +
                                                          "\"): it reads as 0, so tokens expire when issued");
  }
  if (Get("secretkey").empty()) {
    platform::log::Print(platform::log::Level::kError,
                         "config: secretkey is empty: no token is issued or accepted until it is set");
    return false;
  }
  return true;
}

}  // namespace pkg::config
