#pragma once
// The process's command line: --help, --version, --check-config, --hash-documents DIR,
// --upload-photos (the photo folders copied into the bucket), and --config PATH before any of
// them or alone. Without arguments the server starts as usual.
#include <optional>
#include <string>

namespace app {

struct CommandLine {
  std::optional<int> exit_status;  // set when the process is to end after the options
  std::string config_path;         // --config PATH: the file (or folder) to read; empty: the working directory
};

// Handles the arguments (and runs what they ask for).
CommandLine RunCommandLine(int argc, char** argv);

}  // namespace app
