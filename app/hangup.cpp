/*
 * Receives SIGHUP with sigwait on a detached thread, so on_hangup runs as ordinary code, free of a
 * signal handler's limits.
 */
#include "app/hangup.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace app {

namespace {

sigset_t HangupSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Hangup::Hangup() {
  sigset_t set = HangupSignal();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Hangup::Start(std::function<void()> on_hangup) {
  std::thread([on_hangup = std::move(on_hangup)] {
    sigset_t set = HangupSignal();
    for (;;) {
      int sig = 0;
      // Pending SIGHUPs do not queue: several arriving during one call lead to one further call.
      if (sigwait(&set, &sig) == 0) on_hangup();
    }
  }).detach();
}

}  // namespace app
