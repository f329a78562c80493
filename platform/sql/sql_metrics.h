#pragma once
// The client's counts in the default metrics registry: db_statement_duration_seconds (a
// histogram), db_pool_waits_total and db_pool_wait_seconds_total.
#include <chrono>

namespace platform::sql::detail {

// A statement from taking a connection to its last row, retries included.
void CountStatement(std::chrono::steady_clock::duration elapsed);
// A wait in line for a free connection, however it ended.
void CountPoolWait(std::chrono::steady_clock::duration elapsed);

}  // namespace platform::sql::detail
