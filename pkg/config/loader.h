#pragma once
// The loader behind the configuration reader: finds the configuration file in one folder, keeps
// its table, and watches the folder to read the file again when it changes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/config/table.h"
#include "platform/error/error.h"

namespace pkg::config {

// Writes "config file changed <path>" through the standard logger.
void LogChange(const std::string& path);

// Reads a whole configuration file (at most kMaxFileBytes) and parses it as YAML.
platform::Result<Table> ReadTableFile(const std::string& path);

// Value of the environment variable that overrides key (key upper-cased); set-but-empty is unset.
std::optional<std::string_view> EnvOverride(std::string_view key);

class Loader {
 public:
  // Called on the watch thread after each reload attempt with the path the event named. A
  // failed attempt first logs "config file not reloaded, previous values kept: <error>".
  using ChangeCallback = std::function<void(const std::string& path)>;

  // The folder is made absolute now, against the current working directory. With `name` that
  // one file of the folder is read, whatever its name (a path given on the command line);
  // without, the first of the candidates found.
  explicit Loader(std::string_view folder, std::string_view name = {});
  // Ends the watch, if one runs, and waits for its thread.
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Finds the configuration file (config.json, .toml, .yaml, ... then plain "config"; the first
  // that exists and is not a directory), reads it and publishes its table. Call once, before Watch.
  // Fails with "config: no configuration file (...) in <folder>", the file's read error, or the
  // parser's error with the file's path, line and column.
  platform::MaybeError Read();

  // Watches the file's folder on a thread of its own; the watch is registered when this returns.
  // An error means the watch could not be created.
  platform::MaybeError Watch(ChangeCallback on_change = LogChange);

  // Environment first, then the table; see config.h.
  std::string Get(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  // Whether the key has a value that GetInt cannot read as a whole number (so it reads as 0).
  bool NotWholeNumber(std::string_view key) const;

  const std::string& Folder() const { return folder_; }
  // Absolute path of the configuration file; empty until Read found one.
  const std::string& File() const { return file_; }
  // The names of the other candidates Read found in the folder, which the file hides.
  const std::vector<std::string>& Hidden() const { return hidden_; }
  // The table in force (never null after a successful Read).
  std::shared_ptr<const Table> Snapshot() const;
  // False once the watch has ended (folder gone, watch error, destruction) or before Watch. A
  // removed file does not end it: the file is read again when it returns.
  bool Watching() const { return watching_.load(std::memory_order_acquire); }
  // Reload attempts whose change callback has returned.
  uint64_t Reloads() const { return reloads_.load(std::memory_order_acquire); }

 private:
  void Run(ChangeCallback on_change, std::string target);
  void Publish(std::shared_ptr<const Table> table);
  // "config watch ended (<why>): changes of <file> are not read until a restart".
  void LogWatchEnd(std::string_view why) const;
  // The table in force, valid until this thread's next lookup; null before a successful Read.
  const Table* Current() const;

  std::string folder_;
  std::string name_;  // the one file to read; empty: the candidates
  std::string file_;
  std::vector<std::string> hidden_;
  // The table is replaced whole by the watch thread and read by any thread: readers take a
  // reference to an immutable table under table_mu_, so they never see a half-built one.
  mutable std::mutex table_mu_;
  std::shared_ptr<const Table> table_;
  // The same table's address, so that a reader can tell its per-thread reference is still
  // current without taking the lock or touching the shared reference count.
  std::atomic<const Table*> current_{nullptr};
  std::atomic<bool> watching_{false};
  std::atomic<uint64_t> reloads_{0};
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace pkg::config
