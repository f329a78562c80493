#pragma once
// Configuration reader: one YAML file in the working directory, each key overridable by the
// environment variable named as the key in upper case (set-but-empty counts as unset).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace pkg::config {

class Loader;  // owns the table, the resolved file path and the file watch

// The configuration reader. Get/GetInt are safe from any thread: a reload publishes a whole
// new immutable table in one atomic step.
class viperConfigReader {
 public:
  explicit viperConfigReader(Loader* loader) : loader_(loader) {}
  std::string Get(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;

 private:
  Loader* loader_;
};

// Set once by a successful Load; never replaced. Null until then.
extern std::atomic<viperConfigReader*> Data;

// Finds, reads and watches the configuration file of the working directory. On failure Data
// stays null and nothing is logged. Exits with status 1 if the watch cannot be created.
void Load();

// Get/GetInt through Data; with Data unset only the environment is consulted.
std::string Get(std::string_view key);
int64_t GetInt(std::string_view key);

}  // namespace pkg::config
