#pragma once
// A configuration file of the test's own, read by the server's own reader: the services take
// their settings from it at each use, and no test has to change the environment for them.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/dependencies.h"
#include "pkg/config/config.h"
#include "pkg/config/loader.h"

namespace tests::support {

// The token secret of SharedConfig, and its lifetime in minutes.
inline constexpr const char* kTestSecret = "test-secret";
inline constexpr int64_t kTestLifetime = 60;

class TestConfig {
 public:
  // `yaml` is the file's text.
  explicit TestConfig(const std::string& yaml) {
    std::string folder = (std::filesystem::temp_directory_path() / "test-config.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
    std::ofstream(folder_ / "config.yaml") << yaml;
    loader_ = std::make_unique<pkg::config::Loader>(folder_.string());
    if (loader_->Read()) std::abort();
    reader_ = std::make_unique<pkg::config::ConfigReader>(loader_.get());
  }
  ~TestConfig() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TestConfig(const TestConfig&) = delete;
  TestConfig& operator=(const TestConfig&) = delete;

  // Valid while this configuration lives.
  ::internal::Settings Settings() const { return ::internal::Settings(*reader_); }
  const std::filesystem::path& Folder() const { return folder_; }
  pkg::config::Loader& loader() { return *loader_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<pkg::config::Loader> loader_;
  std::unique_ptr<pkg::config::ConfigReader> reader_;
};

// One configuration for the process: the token secret kTestSecret, tokens valid for an hour.
inline const TestConfig& SharedConfig() {
  static const TestConfig config(std::string("secretkey: ") + kTestSecret +
                                 "\ntokenExpiration: " + std::to_string(kTestLifetime) + "\n");
  return config;
}

// What SharedConfig signs tokens with.
inline pkg::jwt::SigningKey TestKey() { return {kTestSecret, kTestLifetime, false}; }

}  // namespace tests::support
