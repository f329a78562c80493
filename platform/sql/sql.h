#pragma once
// A MariaDB/MySQL client over Connector/C: the coroutine form AsyncDB (async.h) with its pools per
// event loop, and the blocking DB below, which runs on it. Parameters, options and rows: values.h.
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/values.h"

namespace platform::sql {

// The blocking form of AsyncDB (async.h), for threads that may wait: each call runs on one of
// the DB's own event loops (up to 8, a calling thread always on the same one) while the calling
// thread waits for its result. The caps count for all its loops together, shared out (rounded up
// to at least one each): max_idle, and for open connections the larger of max_open and max_idle
// (a caller that keeps that many idle may need them open); the other options as for AsyncDB. Safe for any number
// of threads: calls reach a loop through its queue, and only the loop's thread touches its pool.
class DB {
 public:
  static std::unique_ptr<DB> Open(Options options);  // does not connect
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  MaybeError Ping();  // opens or checks a connection
  MaybeError Exec(std::string_view query, std::vector<Param> params = {});
  std::pair<ExecResult, MaybeError> ExecWithResult(std::string_view query, std::vector<Param> params = {});
  Row QueryRow(std::string_view query, std::vector<Param> params = {});
  // A failure raised while rows arrive comes back in Rows::Err(), after the rows before it.
  std::pair<Rows, MaybeError> Query(std::string_view query, std::vector<Param> params = {});

  struct Stats {
    size_t open = 0;  // connections currently open (idle and in use)
    size_t idle = 0;
  };
  Stats GetStats() const;
  const Options& options() const;

  struct Impl;

 private:
  explicit DB(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::sql
