#pragma once
// The process's command line: --help, --version and --check-config. Without arguments the
// server starts as usual.
#include <optional>

namespace app {

// Handles the arguments. Returns the exit status when the process is to end after them, or
// nullopt when it is to serve.
std::optional<int> RunCommandLine(int argc, char** argv);

}  // namespace app
