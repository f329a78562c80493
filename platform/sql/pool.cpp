/*
 * Hands database connections out and takes them back, with an optional cap on their number and a
 * line for callers who find it reached. A caller tries TakeIdle, then Open, and ends with Put or
 * Discard. open_ counts places: a connection or slot passed to a waiter keeps its place, so the
 * count does not move. idle_ is empty while anyone waits, since Put serves the line first.
 */
#include "platform/sql/pool.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "platform/sql/sql_metrics.h"

namespace platform::sql::detail {

Pool::Pool(const Options& options, asio::any_io_executor ex) : options_(options), ex_(std::move(ex)) {}

Pool::~Pool() { idle_.clear(); }

void Pool::SetCounts() {
  open_count_.store(open_, std::memory_order_relaxed);
  idle_count_.store(idle_.size(), std::memory_order_relaxed);
  opening_count_.store(opening_, std::memory_order_relaxed);
}

void Pool::FreeSlot() {
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    // Open tests slot and conn, not the timer's error, so a waiter whose timer expired just before
    // this cancel is still served.
    w->slot = true;
    w->timer.cancel();
    return;
  }
  --open_;
  SetCounts();
}

void Pool::CloseIdle() {
  while (!idle_.empty()) {
    idle_.pop_back();
    --open_;
  }
  SetCounts();
}

bool Pool::Usable(const Conn& c, bool check) const { return !check || !options_.check_idle || !c.LooksDead(); }

std::shared_ptr<Conn> Pool::TakeIdle(bool check) {
  while (!idle_.empty()) {
    std::shared_ptr<Conn> c = std::move(idle_.back());
    idle_.pop_back();
    if (Usable(*c, check)) {
      SetCounts();
      return c;
    }
    --open_;
  }
  SetCounts();
  return nullptr;
}

void Pool::CloseDead() {
  auto dead = std::remove_if(idle_.begin(), idle_.end(), [](const std::shared_ptr<Conn>& c) { return c->LooksDead(); });
  // Counted before the erase, which invalidates dead.
  open_ -= static_cast<size_t>(idle_.end() - dead);
  idle_.erase(dead, idle_.end());
  SetCounts();
}

asio::awaitable<Opened> Pool::Open(bool fresh, bool check) {
  if (options_.max_open != 0 && open_ >= options_.max_open) {
    if (!idle_.empty()) {
      // A fresh one was asked for: an idle one makes room.
      idle_.erase(idle_.begin());
    } else {
      Waiter w(ex_);
      w.timer.expires_after(options_.queue_timeout);
      waiters_.push_back(&w);
      boost::system::error_code ec;
      const auto waited = std::chrono::steady_clock::now();
      co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      CountPoolWait(std::chrono::steady_clock::now() - waited);
      if (w.conn) {
        if (!fresh && Usable(*w.conn, check)) co_return Opened{std::move(w.conn), std::nullopt};
        w.conn.reset();  // its room is ours to open a new one
      } else if (!w.slot) {
        // waiters_ points at a local of this coroutine, so the entry must go before w is
        // destroyed.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
        co_return Opened{nullptr, InternalError("sql: timed out waiting for a free connection"), true};
      }
    }
  } else {
    // Counted before the co_await below, so that coroutines running meanwhile see the place taken.
    ++open_;
  }
  ++opening_;
  SetCounts();
  auto [c, err] = co_await Conn::Open(ex_, options_);
  --opening_;
  if (err) FreeSlot();
  SetCounts();
  co_return Opened{std::move(c), std::move(err)};
}

void Pool::Put(std::shared_ptr<Conn> c) {
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->conn = std::move(c);
    w->timer.cancel();
    return;
  }
  if (idle_.size() < options_.max_idle) {
    idle_.push_back(std::move(c));
  } else {
    c.reset();
    --open_;
  }
  SetCounts();
}

void Pool::Discard(std::shared_ptr<Conn> c) {
  c.reset();
  // This subtracts only the idle connections; FreeSlot then passes on or gives up the place c
  // held.
  CloseIdle();
  FreeSlot();
}

}  // namespace platform::sql::detail
