#pragma once
// SIGHUP, the signal rotation tools send after renaming a log file: the process reopens the log
// files it owns (the access log, when it is a file) and goes on. Standard error is the service
// manager's; it is not reopened.
#include <functional>

namespace app {

class Hangup {
 public:
  // Blocks SIGHUP in the calling thread, and so in every thread started after it: until Start a
  // SIGHUP waits, and never ends the process. Call before any other thread starts.
  Hangup();
  Hangup(const Hangup&) = delete;
  Hangup& operator=(const Hangup&) = delete;

  // Runs on_hangup on a thread of its own for every SIGHUP from now on (one that came earlier
  // at once). The thread lives as long as the process; what on_hangup uses must too.
  void Start(std::function<void()> on_hangup);
};

}  // namespace app
