/*
 * Takes the two signals with sigwait on an ordinary thread, so the drain may log, lock and start
 * threads, which a signal handler could not. Serve runs the server on the calling thread while a
 * detached thread waits for the first signal, fills in outcome_, starts a second thread for
 * Shutdown and waits again. The promise ties them together: Serve returns none after the drain
 * thread has fulfilled it.
 */
#include "app/drain.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/log/log.h"

namespace app {

namespace {

sigset_t DrainSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

int WaitSignal() {
  sigset_t set = DrainSignals();
  int sig = 0;
  // sigwait reports failure by its return value, so the wait is repeated until a signal has really
  // been taken.
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

Drain::Drain() {
  sigset_t set = DrainSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

platform::MaybeError Drain::Serve(platform::http::Server& server, std::chrono::milliseconds timeout,
                                  std::function<void()> on_begin) {
  // A signal that arrived during start-up is pending and taken here at once.
  std::promise<void> drained;
  std::future<void> done = drained.get_future();
  std::thread([this, &server, timeout, on_begin = std::move(on_begin), drained = std::move(drained)]() mutable {
    const int sig = WaitSignal();
    // Stored before Shutdown can make server.Serve return, so a 0 read there means that serving
    // ended without a signal.
    signal_.store(sig);
    outcome_.signal = sig;
    outcome_.requests = server.InFlight();
    outcome_.connections = server.Connections();
    platform::log::Print(std::string("server: ") + SignalName(sig) + " received: draining " +
                         std::to_string(outcome_.requests) + " requests in flight on " +
                         std::to_string(outcome_.connections) + " connections (up to " +
                         std::to_string(timeout.count()) + " ms); a second signal ends at once");
    if (on_begin) on_begin();
    // The drain runs beside this thread, which keeps listening for the second signal.
    std::thread([this, &server, timeout, drained = std::move(drained)]() mutable {
      const auto start = std::chrono::steady_clock::now();
      outcome_.complete = server.Shutdown(timeout);
      outcome_.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // Must stay after the last write to outcome_: it releases the caller, which may then read
      // those fields without a lock.
      drained.set_value();
    }).detach();
    const int again = WaitSignal();
    platform::log::Print(std::string("server: second ") + SignalName(again) + ": ending now");
    // Skips destructors and exit handlers, which could block on the unfinished drain. The status
    // is 130 for SIGINT (2) and 143 for SIGTERM (15).
    std::_Exit(128 + again);
  }).detach();
  platform::MaybeError err = server.Serve();
  // Shutdown stops the serving only after the signal was recorded.
  if (signal_.load() == 0) return err;
  // Serving can end while Shutdown is still running, so its end is awaited separately.
  done.wait();
  return std::nullopt;
}

std::string DrainedEntry(const Drain::Outcome& drained, bool pool_closed) {
  return "server: drained in " + std::to_string(drained.took.count()) + " ms: " +
         (drained.complete ? std::string("every connection ended")
                           : "connections still open at the time-out were closed") +
         (pool_closed ? "; database pool closed; exiting" : "; database pool left open; exiting");
}

}  // namespace app
