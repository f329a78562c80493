#pragma once
// The connections of one Client on one event loop. Used only on that loop's thread, so it has no
// lock; its two counters are atomics so that other threads may read the figures.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <vector>

#include "platform/s3/conn.h"

namespace platform::s3::detail {

class Pool {
 public:
  Pool(std::shared_ptr<const Target> target, boost::asio::any_io_executor ex);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct Lease {
    std::shared_ptr<Conn> conn;
    bool reused = false;  // kept alive from an earlier request: it may have died unseen
    Io io;                // why there is no connection
    bool busy = false;    // none became free within the time-out
  };
  // An idle connection that still looks alive (unless fresh), else a new one; when max_open are
  // open, the next one handed back. Waiting and connecting end at the deadline.
  boost::asio::awaitable<Lease> Acquire(bool fresh, std::chrono::steady_clock::time_point deadline);
  // A healthy connection back after a complete answer: to the next in line or the idle list.
  void Put(std::shared_ptr<Conn> c);
  // A connection that failed or was left mid-answer: closed.
  void Discard(std::shared_ptr<Conn> c);
  // The loop ends: idle connections close, and nothing is kept from now on.
  void Shutdown();

  size_t open() const { return open_count_.load(std::memory_order_relaxed); }
  size_t idle() const { return idle_count_.load(std::memory_order_relaxed); }

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    std::shared_ptr<Conn> conn;  // handed over by Put
    bool slot = false;           // handed over by Discard: room to open one
  };

  void FreeSlot();
  void SetCounts();

  std::shared_ptr<const Target> target_;
  boost::asio::any_io_executor ex_;
  std::vector<std::shared_ptr<Conn>> idle_;  // most recently used last
  std::deque<Waiter*> waiters_;
  size_t open_ = 0;  // idle, in use and being opened
  bool closed_ = false;
  std::atomic<size_t> open_count_{0}, idle_count_{0};
};

}  // namespace platform::s3::detail
