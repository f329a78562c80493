#pragma once
// Orderly end of the process on SIGTERM and SIGINT: the first signal drains the server (no new
// connections, requests in flight finish within the time-out, websockets are told 1001), a
// second one ends the process at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/http/server.h"

namespace app {

class Drain {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread, and so in every thread started after it;
  // the drain's own thread takes them. Call before any other thread starts.
  Drain();
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Serves until the listener fails (returns its failure) or a signal ends the serving (returns
  // none once the drain is over). on_begin runs first when a signal arrives (readiness turns
  // false there). A signal during start-up waits until Serve, which then drains at once.
  platform::MaybeError Serve(platform::http::Server& server, std::chrono::milliseconds timeout,
                             std::function<void()> on_begin);

  struct Outcome {
    int signal = 0;
    size_t requests = 0;     // in flight when the drain began
    size_t connections = 0;  // open when the drain began
    bool complete = false;   // every connection ended within the time-out
    std::chrono::milliseconds took{0};
  };
  // After Serve returned none.
  const Outcome& outcome() const { return outcome_; }

 private:
  std::atomic<int> signal_{0};
  Outcome outcome_;  // written by the drain thread before it releases Serve
};

// The last log entry of a drained process: how long the drain took, whether every connection
// ended, and whether the database pool was closed.
std::string DrainedEntry(const Drain::Outcome& drained, bool pool_closed);

}  // namespace app
