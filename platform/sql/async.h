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
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/values.h"

namespace platform::sql {

namespace asio = boost::asio;

class AsyncDB {
 public:
  static std::unique_ptr<AsyncDB> Open(Options options);  // does not connect
  ~AsyncDB();
  AsyncDB(const AsyncDB&) = delete;
  AsyncDB& operator=(const AsyncDB&) = delete;

  // The query text must outlive the call: await it at once. A statement that fails on a broken
  // connection is tried again (three attempts in all, the last on a newly opened connection),
  // unless it is a write that may have run; one refused by a deadlock or certification
  // conflict (1213) or by a node not ready (1047) was rolled back and is tried again on a newly
  // opened connection; one whose server did not answer within the time-outs is not tried again.
  asio::awaitable<MaybeError> Ping();  // opens or checks a connection
  asio::awaitable<MaybeError> Exec(std::string_view query, std::vector<Param> params = {});
  asio::awaitable<std::pair<ExecResult, MaybeError>> ExecWithResult(std::string_view query,
                                                                    std::vector<Param> params = {});
  asio::awaitable<Row> QueryRow(std::string_view query, std::vector<Param> params = {});
  // A failure raised while rows arrive comes back in Rows::Err(), after the rows before it.
  asio::awaitable<std::pair<Rows, MaybeError>> Query(std::string_view query, std::vector<Param> params = {});

  struct Stats {
    size_t open = 0;  // connections currently open (idle, in use and being opened), all loops
    size_t idle = 0;
    size_t loops = 0;  // event loops with a pool
  };
  Stats GetStats() const;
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
