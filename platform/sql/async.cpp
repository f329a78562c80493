#include "platform/sql/async.h"

#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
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

// Runs one statement (or a ping) with the retry rule: a broken connection is dropped, with the
// idle ones, and the statement tried again, three attempts in all, the last on a newly opened
// connection; a write whose fate is unknown is not repeated, so that it can never be applied
// twice. A refusal the server rolled back is tried again on a newly opened connection. A time-out
// ends it: the server is not answering, and another attempt would only wait as long again.
// Statements are timed for db_statement_duration_seconds and a failed one counted once in
// db_errors_total by its last failure (pings are not statements).
asio::awaitable<MaybeError> Execute(const std::shared_ptr<AsyncDB::Core>& core, std::string_view query,
                                    const std::vector<Param>* params, bool first_only, Outcome& out) {
  Timed timed(params != nullptr);
  auto failed = [&timed](ErrorClass c, MaybeError err) {
    if (timed.statement && err) CountError(c);
    return err;
  };
  Pool& pool = PoolOfLoop(core, co_await asio::this_coro::executor);
  bool repeatable = params == nullptr || IsRead(query);
  bool fresh = false;
  MaybeError last;
  ErrorClass last_class = ErrorClass::kOther;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool want_fresh = fresh || attempt == 2;
    // Only a statement that may not run twice needs a connection known to be alive.
    std::shared_ptr<Conn> c = want_fresh ? nullptr : pool.TakeIdle(!repeatable);
    if (c == nullptr) {
      detail::Opened opened = co_await pool.Open(want_fresh, !repeatable);
      if (opened.err) {
        co_return failed(opened.queue_timeout ? ErrorClass::kTimeout : ErrorClass::kConnection, std::move(opened.err));
      }
      c = std::move(opened.conn);
    }
    out = Outcome{};
    Attempt a;
    if (params == nullptr) a = co_await c->Ping();
    else if (params->empty()) a = co_await c->RunText(query, first_only, out);
    else a = co_await c->RunPrepared(query, *params, first_only, out);
    if (a.broken == Broken::kTimedOut) {
      pool.Discard(std::move(c));
      co_return failed(ErrorClass::kTimeout, std::move(a.err));
    }
    if (a.broken != Broken::kNo) {
      pool.Discard(std::move(c));
      if (a.broken == Broken::kUnknown && !repeatable) co_return failed(ClassifyError(a.code), std::move(a.err));
      last = std::move(a.err);
      last_class = ClassifyError(a.code);
      continue;
    }
    if (RolledBack(a.code)) {
      // A node that is not ready is likely behind every idle connection too.
      if (a.code == ER_UNKNOWN_COM_ERROR) pool.Discard(std::move(c));
      else pool.Put(std::move(c));
      fresh = true;
      last = std::move(a.err);
      last_class = ClassifyError(a.code);
      continue;
    }
    pool.Put(std::move(c));
    co_return failed(ClassifyError(a.code), std::move(a.err));
  }
  co_return failed(last_class, std::move(last));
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
    if (out.fetch_failed) co_return std::pair{Rows(std::move(out.names), std::move(out.values), std::move(err)), MaybeError{}};
    co_return std::pair{Rows{}, std::move(err)};
  }
  co_return std::pair{Rows(std::move(out.names), std::move(out.values)), MaybeError{}};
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
