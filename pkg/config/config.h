#pragma once
// Configuration reader: one YAML file in the working directory, each key overridable by the
// environment variable named as the key in upper case (set-but-empty counts as unset).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

#include "platform/error/error.h"

namespace pkg::config {

class Loader;  // owns the table, the resolved file path and the file watch

// The configuration reader. Get/GetInt are safe from any thread: a reload publishes a whole
// new immutable table in one atomic step.
class ConfigReader {
 public:
  explicit ConfigReader(Loader* loader) : loader_(loader) {}
  std::string Get(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  bool NotWholeNumber(std::string_view key) const;
  // The file read (absolute path), the other candidates beside it that it hides (their names),
  // and the keys of the table in force, lower-cased.
  const std::string& File() const;
  const std::vector<std::string>& Hidden() const;
  std::vector<std::string> Keys() const;

 private:
  Loader* loader_;
};

// Set once by a successful Load; never replaced. Null until then.
extern std::atomic<ConfigReader*> Data;

// Finds, reads and watches the configuration file of the working directory, or of `path` when
// given (a file, read whatever its name, or a folder searched as the working directory is).
// On failure Data stays null, nothing is logged and the error says why: no file, a file that
// cannot be read, or the parser's words with line and column. Exits with status 1 if the watch
// cannot be created. Each reload attempt logs "config file changed <path>", then CheckSettings.
// Once Data is set, later calls change nothing.
platform::MaybeError Load(std::string_view path = {});

// Get/GetInt through Data; with Data unset only the environment is consulted.
std::string Get(std::string_view key);
int64_t GetInt(std::string_view key);
// Whether the key has a value that GetInt cannot read as a whole number (so it reads as 0).
bool NotWholeNumber(std::string_view key);

// Registers a hook run on the watch thread after each reload attempt, after CheckSettings, for
// settings that were read into longer-lived objects (such as a file a key names). The hooks are
// kept under a lock of their own and never removed.
void OnReload(std::function<void()> hook);

// The secret that signs and verifies access tokens, read at each call: with `secretkeyFile` set
// (a file such as a service manager's credential), the file's content without one closing line
// end, and `secretkey` is not read; else `secretkey`. A file that cannot be read gives an empty
// secret and the failure, whose text names the path but never holds the content. The file is
// read on the calling thread, from the page cache where it is there (a credential in the service
// manager's memory-backed folder always is); each thread keeps what it read from a file unchanged
// for a second or more and checks it with one stat per use (about 1.7 µs, a read costs 6).
struct TokenSecret {
  std::string value;
  platform::MaybeError error;
  bool from_file = false;
};
TokenSecret ReadTokenSecret(const ConfigReader& cfg);

// Logs what makes the token settings unsafe or useless: no secret ("config: secretkey is empty:
// no token is issued or accepted until it is set", or the `secretkeyFile` that cannot be read or
// is empty), a `secretkey` that `secretkeyFile` overrides, and a `tokenExpiration` that is no
// whole number ("config: tokenExpiration is not a whole number (\"<value>\"): it reads as 0, so
// tokens expire when issued"). False when the secret is missing. Run at start-up and after
// every reload.
bool CheckSettings();

}  // namespace pkg::config
