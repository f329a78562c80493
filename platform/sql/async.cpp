#include "platform/sql/async.h"

#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sql/pool.h"
#include "platform/sql/sql_metrics.h"

namespace platform::sql {

namespace {

using detail::Attempt;
using detail::Broken;
using detail::ClassifyError;
using detail::Conn;
using detail::CountError;
using detail::CountStatement;
using detail::ErrorClass;
using detail::Outcome;
using detail::Pool;

// Whether running the statement twice does no harm: reads only.
bool IsRead(std::string_view q) {
  size_t i = 0;
  while (i < q.size() && (q[i] == ' ' || q[i] == '\t' || q[i] == '\n' || q[i] == '\r' || q[i] == '(')) ++i;
  std::string word;
  while (i < q.size() && std::isalpha(static_cast<unsigned char>(q[i])) && word.size() < 10) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(q[i]))));
    ++i;
  }
  return word == "SELECT" || word == "SHOW" || word == "WITH" || word == "EXPLAIN" || word == "DESCRIBE" ||
         word == "DESC";
}

// Refusals after which the server has rolled the statement back, so that it can run again:
// a deadlock or a cluster's certification conflict, and a cluster node not ready for clients.
bool RolledBack(unsigned code) { return code == ER_LOCK_DEADLOCK || code == ER_UNKNOWN_COM_ERROR; }

class PoolService;

// Counts the time from its making to its end as one statement's.
struct Timed {
  explicit Timed(bool statement) : statement(statement) {}
  ~Timed() {
    if (statement) detail::CountStatement(std::chrono::steady_clock::now() - start);
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;
  bool statement;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

}  // namespace

struct AsyncDB::Core {
  Options options;
  mutable std::mutex mu;  // guards pools: which loop has which pool
  std::vector<std::pair<PoolService*, Pool*>> pools;
};

namespace {

// The pools of one event loop, one per AsyncDB, living as long as the loop or the AsyncDB,
// whichever ends first.
class PoolService : public asio::execution_context::service {
 public:
  using key_type = PoolService;
  static inline asio::execution_context::id id;

  explicit PoolService(asio::execution_context& ctx) : service(ctx) {}

  // Only the loop's own thread calls this.
  Pool& For(const std::shared_ptr<AsyncDB::Core>& core, const asio::any_io_executor& ex) {
    for (auto& e : entries_) {
      if (e.core.get() == core.get()) return *e.pool;
    }
    auto pool = std::make_unique<Pool>(core->options, ex);
    Pool& p = *pool;
    std::lock_guard lock(core->mu);
    {
      std::lock_guard own(mu_);
      entries_.push_back(Entry{core, std::move(pool)});
    }
    core->pools.emplace_back(this, &p);
    return p;
  }

  // The AsyncDB ends (its core's mutex held): its pool goes.
  void Remove(const AsyncDB::Core* core) {
    std::unique_ptr<Pool> gone;
    std::lock_guard own(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->core.get() == core) {
        gone = std::move(it->pool);
        entries_.erase(it);
        break;
      }
    }
  }

 private:
  struct Entry {
    std::shared_ptr<AsyncDB::Core> core;
    std::unique_ptr<Pool> pool;
  };

  // The loop ends: its pools go.
  void shutdown() override {
    std::vector<Entry> entries;
    {
      std::lock_guard own(mu_);
      entries.swap(entries_);
    }
    for (Entry& e : entries) {
      std::lock_guard lock(e.core->mu);
      auto& pools = e.core->pools;
      pools.erase(std::remove_if(pools.begin(), pools.end(), [this](auto& p) { return p.first == this; }), pools.end());
    }
  }

  std::mutex mu_;  // guards changes to entries_ against the other thread that may end an AsyncDB
  std::vector<Entry> entries_;
};

Pool& PoolOfLoop(const std::shared_ptr<AsyncDB::Core>& core, const asio::any_io_executor& ex) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  return asio::use_service<PoolService>(ctx).For(core, ex);
}

// The retry rule, in one place, for single statements and whole transactions. After a failed
// attempt, a broken connection is dropped, with the idle ones; another attempt follows when what
// failed cannot have taken effect (the connection broke before it ran; the server refused and
// rolled it back: a deadlock or certification conflict, a node not ready), or may take effect
// twice without harm (a read; a write whose fate is unknown is not repeated, so that it can never
// be applied twice). A time-out ends it: the server is not answering, and another attempt would
// only wait as long again. Three attempts in all, the last on a newly opened connection, and one
// after a refusal too; past them, within Options::retry_window of the first, more on newly opened
// connections after pauses of 50 ms doubling up to 500 ms, opening included.
class Retry {
 public:
  explicit Retry(const Options& options) : window_(options.retry_window) {}

  // Whether the next attempt wants a newly opened connection.
  bool fresh() const { return fresh_ || attempt_ >= 2; }

  // Hands the connection of a failed attempt back or drops it, and says whether the failure
  // allows another attempt.
  bool Allows(Pool& pool, std::shared_ptr<Conn> c, Broken broken, unsigned code, bool repeatable) {
    if (broken != Broken::kNo) {
      if (c) pool.Discard(std::move(c));
      return broken == Broken::kBeforeRun || (broken == Broken::kUnknown && repeatable);
    }
    if (RolledBack(code)) {
      // A node that is not ready is likely behind every idle connection too.
      if (c && code == ER_UNKNOWN_COM_ERROR)
        pool.Discard(std::move(c));
      else if (c)
        pool.Put(std::move(c));
      fresh_ = true;
      return true;
    }
    if (c) pool.Put(std::move(c));
    return false;
  }

  // Whether another attempt follows (after its pause, if it has one).
  asio::awaitable<bool> Next() {
    ++attempt_;
    if (attempt_ < 3) co_return true;
    co_return co_await Pause();
  }
  // After a connection could not be opened: only within the window, after a pause.
  asio::awaitable<bool> NextOpen() {
    ++attempt_;
    co_return co_await Pause();
  }

 private:
  asio::awaitable<bool> Pause() {
    if (window_.count() <= 0) co_return false;
    const int doublings = std::min(pauses_++, 4);
    const auto pause = std::min(kFirstPause * (1 << doublings), kLongestPause);
    if (std::chrono::steady_clock::now() + pause >= start_ + window_) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
    co_return true;
  }

  static constexpr std::chrono::milliseconds kFirstPause{50}, kLongestPause{500};
  const std::chrono::milliseconds window_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int attempt_ = 0, pauses_ = 0;
  bool fresh_ = false;
};

// A connection for the next attempt: an idle one unless a fresh one is wanted, else a newly
// opened one; null, with the failure, when none can be had.
asio::awaitable<detail::Opened> Take(Pool& pool, const Retry& retry, bool check) {
  const bool fresh = retry.fresh();
  std::shared_ptr<Conn> c = fresh ? nullptr : pool.TakeIdle(check);
  if (c != nullptr) co_return detail::Opened{std::move(c), std::nullopt};
  co_return co_await pool.Open(fresh, check);
}

// The class a failed attempt is counted in.
ErrorClass ClassOf(Broken broken, unsigned code) {
  return broken == Broken::kTimedOut ? ErrorClass::kTimeout : ClassifyError(code);
}

ErrorClass ClassOf(const detail::Opened& opened) {
  return opened.queue_timeout ? ErrorClass::kTimeout : ErrorClass::kConnection;
}

// Runs one statement (or a ping) under the retry rule. Statements are timed for
// db_statement_duration_seconds and a failed one counted once in db_errors_total by its last
// failure (pings are not statements).
asio::awaitable<MaybeError> Execute(const std::shared_ptr<AsyncDB::Core>& core, std::string_view query,
                                    const std::vector<Param>* params, bool first_only, Outcome& out) {
  Timed timed(params != nullptr);
  auto failed = [&timed](ErrorClass c, MaybeError err) {
    if (timed.statement && err) CountError(c);
    return err;
  };
  Pool& pool = PoolOfLoop(core, co_await asio::this_coro::executor);
  const bool repeatable = params == nullptr || IsRead(query);
  Retry retry(core->options);
  for (;;) {
    // Only a statement that may not run twice needs a connection known to be alive.
    detail::Opened taken = co_await Take(pool, retry, !repeatable);
    if (taken.err) {
      const bool again = co_await retry.NextOpen();
      if (again) continue;
      co_return failed(ClassOf(taken), std::move(taken.err));
    }
    std::shared_ptr<Conn> c = std::move(taken.conn);
    out = Outcome{};
    Attempt a;
    if (params == nullptr)
      a = co_await c->Ping();
    else if (params->empty())
      a = co_await c->RunText(query, first_only, out);
    else
      a = co_await c->RunPrepared(query, *params, first_only, out);
    if (!a.err) {
      pool.Put(std::move(c));
      co_return std::nullopt;
    }
    const ErrorClass error_class = ClassOf(a.broken, a.code);
    // (No co_await inside a condition: GCC 12 fails on it.)
    bool again = retry.Allows(pool, std::move(c), a.broken, a.code, repeatable);
    if (again) again = co_await retry.Next();
    if (!again) co_return failed(error_class, std::move(a.err));
  }
}

}  // namespace

AsyncDB::AsyncDB(std::shared_ptr<Core> core) : core_(std::move(core)) {}

AsyncDB::~AsyncDB() {
  std::lock_guard lock(core_->mu);
  for (auto& [service, pool] : core_->pools) service->Remove(core_.get());
  core_->pools.clear();
}

std::unique_ptr<AsyncDB> AsyncDB::Open(Options options) {
  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  return std::unique_ptr<AsyncDB>(new AsyncDB(std::move(core)));
}

asio::awaitable<MaybeError> AsyncDB::Ping() {
  Outcome out;
  co_return co_await Execute(core_, {}, nullptr, false, out);
}

asio::awaitable<MaybeError> AsyncDB::Exec(std::string_view query, std::vector<Param> params) {
  Outcome out;
  co_return co_await Execute(core_, query, &params, false, out);
}

asio::awaitable<std::pair<ExecResult, MaybeError>> AsyncDB::ExecWithResult(std::string_view query,
                                                                           std::vector<Param> params) {
  Outcome out;
  MaybeError err = co_await Execute(core_, query, &params, false, out);
  co_return std::pair{out.exec, std::move(err)};
}

asio::awaitable<Row> AsyncDB::QueryRow(std::string_view query, std::vector<Param> params) {
  Outcome out;
  MaybeError err = co_await Execute(core_, query, &params, true, out);
  if (err) co_return Row(std::move(*err));
  bool has_row = out.names && !out.names->empty() && out.values.size() >= out.names->size();
  co_return Row(std::move(out.names), std::move(out.values), has_row);
}

asio::awaitable<std::pair<Rows, MaybeError>> AsyncDB::Query(std::string_view query, std::vector<Param> params) {
  Outcome out;
  MaybeError err = co_await Execute(core_, query, &params, false, out);
  if (err) {
    // As with a cursor: the rows that arrived are read first, then Err() tells what ended them.
    if (out.fetch_failed)
      co_return std::pair{Rows(std::move(out.names), std::move(out.values), std::move(err)), MaybeError{}};
    co_return std::pair{Rows{}, std::move(err)};
  }
  co_return std::pair{Rows(std::move(out.names), std::move(out.values)), MaybeError{}};
}

asio::awaitable<MaybeError> Tx::Run(std::string_view query, const std::vector<Param>& params, bool first_only,
                                    void* outcome) {
  if (ended_) co_return failure_;
  Outcome& out = *static_cast<Outcome*>(outcome);
  Attempt a;
  if (params.empty())
    a = co_await conn_->RunText(query, first_only, out);
  else
    a = co_await conn_->RunPrepared(query, params, first_only, out);
  if (a.broken != Broken::kNo || RolledBack(a.code)) {
    ended_ = true;
    broken_ = static_cast<uint8_t>(a.broken);
    code_ = a.code;
    failure_ = a.err;
  }
  co_return std::move(a.err);
}

asio::awaitable<std::pair<ExecResult, MaybeError>> Tx::Exec(std::string_view query, std::vector<Param> params) {
  Outcome out;
  MaybeError err = co_await Run(query, params, false, &out);
  co_return std::pair{out.exec, std::move(err)};
}

asio::awaitable<Row> Tx::QueryRow(std::string_view query, std::vector<Param> params) {
  Outcome out;
  MaybeError err = co_await Run(query, params, true, &out);
  if (err) co_return Row(std::move(*err));
  bool has_row = out.names && !out.names->empty() && out.values.size() >= out.names->size();
  co_return Row(std::move(out.names), std::move(out.values), has_row);
}

asio::awaitable<MaybeError> AsyncDB::Transact(TxBody body, bool rerun_safe) {
  Pool& pool = PoolOfLoop(core_, co_await asio::this_coro::executor);
  Retry retry(core_->options);
  for (;;) {
    detail::Opened taken = co_await Take(pool, retry, true);
    if (taken.err) {
      const bool again = co_await retry.NextOpen();
      if (again) continue;
      CountError(ClassOf(taken));
      co_return std::move(taken.err);
    }
    std::shared_ptr<Conn> c = std::move(taken.conn);
    Tx tx(*c);
    auto begun = co_await tx.Exec("START TRANSACTION");
    MaybeError err = std::move(begun.second);
    if (!err) err = co_await body(tx);
    bool committing = false;
    if (!tx.ended()) {
      if (err) {
        // The body's own failure: nothing of it stays.
        co_await tx.Exec("ROLLBACK");
        if (tx.ended())
          pool.Discard(std::move(c));
        else
          pool.Put(std::move(c));
        co_return err;
      }
      committing = true;
      auto committed = co_await tx.Exec("COMMIT");
      err = std::move(committed.second);
      if (!tx.ended()) {
        pool.Put(std::move(c));
        co_return err;
      }
    }
    const auto broken = static_cast<Broken>(tx.broken());
    if (broken == Broken::kNo) {
      // A refusal: the server rolled the transaction back; the session leaves it too.
      Outcome out;
      Attempt rolled = co_await c->RunText("ROLLBACK", false, out);
      if (rolled.broken != Broken::kNo) pool.Discard(std::move(c));
    }
    // Before COMMIT a lost connection rolled the transaction back; during COMMIT its fate is unknown.
    const bool repeatable = !committing || rerun_safe;
    const ErrorClass error_class = ClassOf(broken, tx.code());
    bool again = retry.Allows(pool, std::move(c), broken, tx.code(), repeatable);
    if (again) again = co_await retry.Next();
    if (!again) {
      CountError(error_class);
      co_return tx.failure();
    }
  }
}

AsyncDB::Stats AsyncDB::GetStats() const {
  Stats s;
  std::lock_guard lock(core_->mu);
  for (auto& [service, pool] : core_->pools) {
    s.open += pool->open();
    s.idle += pool->idle();
    s.opening += pool->opening();
    s.max_open += core_->options.max_open;
    ++s.loops;
  }
  return s;
}

AsyncDB::Stats AsyncDB::Survey(std::chrono::milliseconds wait) {
  // The loops that have something to look at count down as they finish (or as their task is
  // dropped unrun, with a loop that ends).
  struct Countdown {
    std::mutex mu;
    std::condition_variable cv;
    size_t left = 0;
  };
  struct Done {
    std::shared_ptr<Countdown> countdown;
    ~Done() {
      if (!countdown) return;
      std::lock_guard lock(countdown->mu);
      --countdown->left;
      countdown->cv.notify_all();
    }
  };
  auto countdown = std::make_shared<Countdown>();
  {
    std::lock_guard lock(core_->mu);
    for (auto& [service, pool] : core_->pools) {
      if (pool->idle() == 0) continue;
      {
        std::lock_guard count(countdown->mu);
        ++countdown->left;
      }
      // The pool may be gone by the time the task runs: only one still listed is touched, and
      // pools leave the list under the core's mutex.
      auto done = std::make_shared<Done>();
      done->countdown = countdown;
      asio::post(pool->executor(), [weak = std::weak_ptr<Core>(core_), service = service, pool = pool, done] {
        std::shared_ptr<Core> core = weak.lock();
        if (!core) return;
        std::lock_guard listed(core->mu);
        auto& pools = core->pools;
        if (std::find(pools.begin(), pools.end(), std::pair{service, pool}) != pools.end()) pool->CloseDead();
      });
    }
  }
  {
    std::unique_lock lock(countdown->mu);
    countdown->cv.wait_for(lock, wait, [&] { return countdown->left == 0; });
  }
  return GetStats();
}

const Options& AsyncDB::options() const { return core_->options; }

}  // namespace platform::sql
