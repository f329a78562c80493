#pragma once
// One MariaDB/MySQL connection in the client library's non-blocking mode, driven by the event
// loop it was opened on: each call starts the library's operation, and whenever the library must
// wait, the loop waits on the connection's socket (bounded by a timer) and continues it there.
// A connection belongs to one loop and is used by one statement at a time, so it has no lock.
#include <mysql.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sql/values.h"

namespace platform::sql::detail {

namespace asio = boost::asio;

// How a failure leaves the connection.
enum class Broken : uint8_t {
  kNo,         // the connection is fine
  kBeforeRun,  // unusable, and the server never ran the statement: safe to retry
  kUnknown,    // unusable, and the statement may or may not have run
  kTimedOut,   // the server did not answer in time: unusable, and not worth another wait
};

// The outcome of one attempt on one connection.
struct Attempt {
  MaybeError err;
  Broken broken = Broken::kNo;  // anything but kNo: the connection is discarded
  unsigned code = 0;            // the client library's or server's error number
};

// Collected result of one statement.
struct Outcome {
  std::shared_ptr<const std::vector<std::string>> names;  // null: no result set
  std::vector<Value> values;
  bool fetch_failed = false;  // the failure came after the columns, while rows arrived
  ExecResult exec;
};

struct CachedStmt;

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Opens a connection on the executor's loop within options.connect_timeout.
  static asio::awaitable<std::pair<std::shared_ptr<Conn>, MaybeError>> Open(asio::any_io_executor ex,
                                                                            const Options& options);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  asio::awaitable<Attempt> Ping();
  // Statements with parameters run prepared (kept per connection, keyed by text); without, as
  // plain text. All rows are read; first_only keeps only the first.
  asio::awaitable<Attempt> RunPrepared(std::string_view query, const std::vector<Param>& params, bool first_only,
                                       Outcome& out);
  asio::awaitable<Attempt> RunText(std::string_view query, bool first_only, Outcome& out);

  // Whether the server closed the connection (or sent something unasked) while it was idle.
  bool LooksDead() const;
  size_t CachedStatements() const { return stmts_.size(); }

  struct Private;  // construction key

  Conn(Private, asio::any_io_executor ex, const Options& options);

 private:
  // Continues a non-blocking operation whose start returned the wait status `status` (not 0)
  // to its end: each time, waits for what the status asks for, bounded by the library's
  // time-out and ours, and calls cont with what happened (MYSQL_WAIT_TIMEOUT when nothing did
  // in time), which returns the next status, 0 when done. Callers start the operation
  // themselves and come here only when it must wait, so an operation that completes at once
  // (most fetches: the rows are already buffered) costs no coroutine.
  template <class Cont>
  asio::awaitable<void> Finish(int status, Cont cont);

  // The result columns of a statement just executed, bound once to its buffers.
  Attempt BindResult(CachedStmt& cs);
  asio::awaitable<CachedStmt*> Prepare(std::string_view query, Attempt& failure);
  void DropStatement(std::string_view text);
  void Unwatch();

  Attempt ClientError();
  Attempt StmtError(MYSQL_STMT* s);

  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  MYSQL* mysql_ = nullptr;
  asio::posix::stream_descriptor sock_;  // the library's socket, watched but never closed here
  asio::steady_timer timer_;
  std::chrono::milliseconds read_timeout_, write_timeout_;
  std::chrono::steady_clock::time_point deadline_;  // while connecting: the end of the connect time-out
  uint64_t wait_seq_ = 0;                           // tells a stale timer expiry from the one of the current wait
  bool waiting_ = false;
  bool timed_out_ = false;  // a wait of the last operation ended by the timer
  std::unordered_map<std::string, std::unique_ptr<CachedStmt>, StringHash, std::equal_to<>> stmts_;
};

}  // namespace platform::sql::detail
