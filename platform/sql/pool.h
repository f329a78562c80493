#pragma once
// The connections of one database on one event loop. Used only on that loop's thread, so it has
// no lock; its counters are atomics so that other threads may read the figures.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sql/conn.h"
#include "platform/sql/values.h"

namespace platform::sql::detail {

// What Pool::Open gives: a connection, or the failure to get one.
struct Opened {
  std::shared_ptr<Conn> conn;
  MaybeError err;
  bool queue_timeout = false;  // the failure: no connection came free within queue_timeout
};

class Pool {
 public:
  Pool(const Options& options, asio::any_io_executor ex);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection, or null. With check (and Options::check_idle), only one that still
  // looks alive: dead ones found on the way are closed. Callers whose statement is safe to run
  // again skip the look (a syscall), since a dead connection fails it before it can have run.
  std::shared_ptr<Conn> TakeIdle(bool check);
  // For when TakeIdle gave none, or a fresh connection is wanted: a newly opened one, or, when
  // max_open are open, the next one handed back (as TakeIdle would give it; not when fresh),
  // waiting in line at most queue_timeout.
  asio::awaitable<Opened> Open(bool fresh, bool check);
  // A healthy connection back, to the next in line or to the idle list.
  void Put(std::shared_ptr<Conn> c);
  // A broken connection: closed, with every idle one, which most likely lead to the same
  // failed server and would fail the same way.
  void Discard(std::shared_ptr<Conn> c);
  // Closes the idle connections that the server has closed (or that otherwise look dead), so
  // that the figures do not count them while nothing asks for a connection.
  void CloseDead();

  const asio::any_io_executor& executor() const { return ex_; }
  // Open counts every connection: idle, in use and being opened.
  size_t open() const { return open_count_.load(std::memory_order_relaxed); }
  size_t idle() const { return idle_count_.load(std::memory_order_relaxed); }
  size_t opening() const { return opening_count_.load(std::memory_order_relaxed); }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::shared_ptr<Conn> conn;  // handed over by Put
    bool slot = false;           // handed over by Discard: room to open one
  };

  void CloseIdle();
  // Whether an idle connection may serve: with check (and Options::check_idle), only if it
  // still looks alive.
  bool Usable(const Conn& c, bool check) const;
  // One connection fewer: the room goes to the next in line, if any.
  void FreeSlot();
  void SetCounts();

  const Options& options_;
  asio::any_io_executor ex_;
  std::vector<std::shared_ptr<Conn>> idle_;  // most recently used last
  std::deque<Waiter*> waiters_;
  size_t open_ = 0;     // idle, in use and being opened
  size_t opening_ = 0;  // being opened
  std::atomic<size_t> open_count_{0}, idle_count_{0}, opening_count_{0};
};

}  // namespace platform::sql::detail
