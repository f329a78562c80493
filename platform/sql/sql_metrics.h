#pragma once
// The client's counts in the default metrics registry: db_statement_duration_seconds (a
// histogram), db_pool_waits_total, db_pool_wait_seconds_total and db_errors_total{class}.
#include <chrono>
#include <string_view>

namespace platform::sql::detail {

// What went wrong with a statement that failed, for db_errors_total: a small fixed set.
enum class ErrorClass {
  kConnection,  // no connection could be made (refused, unreachable, no handshake within the
                // connect time-out, access denied), or the one in use broke
  kTimeout,     // the server did not answer a statement in time, a lock wait or statement time
                // limit ran out, or no connection of the pool came free in time
  kDeadlock,    // a deadlock or a cluster's certification conflict, rolled back
  kDuplicate,   // a unique key already held the value
  kOther,
};
std::string_view ErrorClassName(ErrorClass c);
// The class of a failure the server or the client library reported with this error number.
ErrorClass ClassifyError(unsigned code);

// A statement from taking a connection to its last row, retries included.
void CountStatement(std::chrono::steady_clock::duration elapsed);
// A wait in line for a free connection, however it ended.
void CountPoolWait(std::chrono::steady_clock::duration elapsed);
// A statement that failed, once, by the failure it ended with (after any retries).
void CountError(ErrorClass c);

}  // namespace platform::sql::detail
