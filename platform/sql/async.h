#pragma once
// The database client for coroutines on event loops (asio::io_context, one thread each).
// Each loop gets its own pool of non-blocking connections, opened on demand and capped; a
// statement runs on the pool of the loop its coroutine runs on, and waits on the server there,
// never parking a thread. The blocking DB (sql.h) runs on it.
//
// Thread safety: a pool is touched only by its own loop's thread, so the hot path takes no lock;
// the list of pools (created on a loop's first statement, dropped with the loop or the AsyncDB)
// is guarded by a mutex. Run each io_context that uses an AsyncDB on one thread, and destroy
// the AsyncDB only once no loop runs its statements any more.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/values.h"

namespace platform::sql {

namespace asio = boost::asio;

namespace detail {
class Conn;
}

// The statements of one transaction, on the one connection AsyncDB::Transact holds for it.
// After a failure that ends the transaction (a broken connection, a refusal the server rolled
// back), every further statement fails the same way without running.
class Tx {
 public:
  asio::awaitable<std::pair<ExecResult, MaybeError>> Exec(std::string_view query, std::vector<Param> params = {});
  asio::awaitable<Row> QueryRow(std::string_view query, std::vector<Param> params = {});

  explicit Tx(detail::Conn& conn) : conn_(&conn) {}
  // What ended the transaction, if anything: the failure's class (detail::Broken) and number.
  bool ended() const { return ended_; }
  uint8_t broken() const { return broken_; }
  unsigned code() const { return code_; }
  const MaybeError& failure() const { return failure_; }

 private:
  asio::awaitable<MaybeError> Run(std::string_view query, const std::vector<Param>& params, bool first_only,
                                  void* outcome);

  detail::Conn* conn_;
  bool ended_ = false;
  uint8_t broken_ = 0;
  unsigned code_ = 0;
  MaybeError failure_;
};

class AsyncDB {
 public:
  static std::unique_ptr<AsyncDB> Open(Options options);  // does not connect
  ~AsyncDB();
  AsyncDB(const AsyncDB&) = delete;
  AsyncDB& operator=(const AsyncDB&) = delete;

  // The query text must outlive the call: await it at once. A statement that fails on a broken
  // connection is tried again (three attempts in all, the last on a newly opened connection,
  // more within Options::retry_window), unless it is a write that may have run; one refused by a
  // deadlock or certification conflict (1213) or by a node not ready (1047) was rolled back and
  // is tried again on a newly opened connection; one whose server did not answer within the
  // time-outs is not tried again.
  asio::awaitable<MaybeError> Ping();  // opens or checks a connection
  asio::awaitable<MaybeError> Exec(std::string_view query, std::vector<Param> params = {});
  asio::awaitable<std::pair<ExecResult, MaybeError>> ExecWithResult(std::string_view query,
                                                                    std::vector<Param> params = {});
  asio::awaitable<Row> QueryRow(std::string_view query, std::vector<Param> params = {});
  // A failure raised while rows arrive comes back in Rows::Err(), after the rows before it.
  asio::awaitable<std::pair<Rows, MaybeError>> Query(std::string_view query, std::vector<Param> params = {});

  // Runs body between START TRANSACTION and COMMIT on one connection, and the whole under the
  // retry rule: a failure before COMMIT left nothing committed (a lost connection rolls the
  // transaction back), so the body runs again from the start; a connection lost during COMMIT
  // leaves the outcome unknown, and runs it again only when rerun_safe (the body finds what a
  // committed run left, such as a unique key row written in the same transaction). An error the
  // body returns otherwise is rolled back and returned. The body may run several times: it must
  // start from nothing each time, and it and its captures must outlive the call.
  using TxBody = std::function<asio::awaitable<MaybeError>(Tx&)>;
  asio::awaitable<MaybeError> Transact(TxBody body, bool rerun_safe);

  struct Stats {
    size_t open = 0;  // connections currently open (idle, in use and being opened), all loops
    size_t idle = 0;
    size_t opening = 0;   // being opened (connecting, handshake), counted in open
    size_t loops = 0;     // event loops with a pool (a loop makes its pool at its first statement)
    size_t max_open = 0;  // the cap of each of those pools together; 0 when there is no cap
  };
  Stats GetStats() const;
  // The figures once each loop has closed its idle connections that the server closed (a
  // database that went down leaves them idle until a statement would find them), waiting up to
  // `wait` for the loops to do so; a loop that is slower does it afterwards. Not on a loop with a
  // pool of this AsyncDB: it would wait for itself.
  Stats Survey(std::chrono::milliseconds wait);
  const Options& options() const;

  struct Core;

 private:
  explicit AsyncDB(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// Runs one awaitable to its end on a private event loop and returns its value: for start-up
// and tests. Connections it opens are closed when it returns.
template <class T>
T RunBlocking(asio::awaitable<T> a) {
  asio::io_context io(1);
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

}  // namespace platform::sql
