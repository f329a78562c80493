#include "app/key_purge.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "internal/transabsensi/idempotency.h"
#include "platform/log/log.h"

namespace app {

namespace {

namespace asio = boost::asio;

// A thousand rows per statement, ten statements a minute: 600000 keys an hour at most, far
// above what clock-ins add, each statement short enough not to hold up the clock-ins' inserts.
constexpr size_t kBatch = 1000, kBatches = 10;
constexpr std::chrono::seconds kEvery{60};

asio::awaitable<void> Purge(platform::sql::AsyncDB& db) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool failing = false;  // logs the first failure of a run of them, and the recovery
  for (;;) {
    timer.expires_after(kEvery);
    co_await timer.async_wait(asio::use_awaitable);
    auto [removed, err] = co_await internal::transabsensi::PurgeExpiredKeys(db, kBatch, kBatches);
    if (err && !failing) platform::log::Print("idempotency keys: expired ones not removed: " + err->message);
    if (!err && failing) platform::log::Print("idempotency keys: expired ones removed again");
    failing = err.has_value();
  }
}

}  // namespace

KeyPurge::KeyPurge(platform::sql::AsyncDB& db) {
  asio::co_spawn(io_, Purge(db), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

KeyPurge::~KeyPurge() { Stop(); }

void KeyPurge::Stop() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace app
