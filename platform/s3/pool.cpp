/*
 * Lends connections to requests and caps how many exist at once. Acquire hands out an idle
 * connection, opens a new one or queues a Waiter; a lease that carries a connection must be ended
 * by one Put or Discard, which serve the front of the queue first. open_ counts room rather than
 * sockets: a waiter handed a connection or a slot inherits its count, so open_ does not change
 * then.
 */
#include "platform/s3/pool.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::s3::detail {

namespace asio = boost::asio;

Pool::Pool(std::shared_ptr<const Target> target, asio::any_io_executor ex)
    : target_(std::move(target)), ex_(std::move(ex)) {}

Pool::~Pool() { Shutdown(); }

void Pool::Shutdown() {
  closed_ = true;
  for (auto& c : idle_) c->Close();
  open_ -= idle_.size();
  idle_.clear();
  SetCounts();
}

void Pool::SetCounts() {
  open_count_.store(open_, std::memory_order_relaxed);
  idle_count_.store(idle_.size(), std::memory_order_relaxed);
}

void Pool::FreeSlot() {
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->slot = true;
    w->timer.cancel();
    return;
  }
  --open_;
  SetCounts();
}

asio::awaitable<Pool::Lease> Pool::Acquire(bool fresh, std::chrono::steady_clock::time_point deadline) {
  const Options& o = target_->options;
  Lease lease;
  const auto now = std::chrono::steady_clock::now();
  while (!fresh && !idle_.empty()) {
    std::shared_ptr<Conn> c = std::move(idle_.back());
    idle_.pop_back();
    if (now - c->idle_since < o.idle_timeout && c->LooksAlive()) {
      SetCounts();
      lease.conn = std::move(c);
      lease.reused = true;
      co_return lease;
    }
    c->Close();
    --open_;
  }
  if (open_ >= o.max_open) {
    // Only a fresh request can get here with idle connections left, as the loop above empties the
    // list otherwise. One closes and one opens, so open_ stays at max_open.
    if (!idle_.empty()) {
      // A fresh one was asked for: the oldest idle one makes room.
      idle_.front()->Close();
      idle_.erase(idle_.begin());
    } else {
      // The Waiter lives in this coroutine's frame and the queue holds a bare pointer, so it must
      // leave the queue before this returns: Put and FreeSlot pop it, the time-out branch erases
      // it.
      Waiter w(ex_);
      w.timer.expires_at(deadline);
      waiters_.push_back(&w);
      boost::system::error_code ec;
      co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // What was handed over decides, not ec: a connection given just as the timer expired is
      // still taken.
      if (w.conn) {
        if (!fresh && w.conn->LooksAlive()) {
          lease.conn = std::move(w.conn);
          lease.reused = true;
          co_return lease;
        }
        w.conn->Close();  // its room is ours to open a new one
        w.conn.reset();
      } else if (!w.slot) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
        lease.busy = true;
        co_return lease;
      }
    }
  } else {
    // Counted before the connect suspends, so that other requests on the loop see the room as
    // taken.
    ++open_;
  }
  SetCounts();
  auto c = std::make_shared<Conn>(ex_, *target_);
  lease.io = co_await c->Connect(*target_, deadline);
  if (lease.io.failure != Failure::kNone) {
    c->Close();
    FreeSlot();
    co_return lease;
  }
  lease.conn = std::move(c);
  co_return lease;
}

void Pool::Put(std::shared_ptr<Conn> c) {
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->conn = std::move(c);
    w->timer.cancel();
    return;
  }
  if (!closed_ && idle_.size() < target_->options.max_idle) {
    c->idle_since = std::chrono::steady_clock::now();
    idle_.push_back(std::move(c));
  } else {
    c->Close();
    --open_;
  }
  SetCounts();
}

void Pool::Discard(std::shared_ptr<Conn> c) {
  c->Close();
  c.reset();
  FreeSlot();
}

}  // namespace platform::s3::detail
