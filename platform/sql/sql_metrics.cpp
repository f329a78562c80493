#include "platform/sql/sql_metrics.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <array>
#include <cstdint>

#include "platform/metrics/registry.h"

namespace platform::sql::detail {
namespace {

namespace metrics = platform::metrics;

uint64_t Nanoseconds(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Registered at start, so the families show before their first count.
metrics::Histogram& statement_durations =
    metrics::Default()
        .AddHistogram("db_statement_duration_seconds", "Time statements took, retries included, in seconds.", {},
                      metrics::DurationBounds(), 1e-9)
        .With({});
metrics::Counter& pool_waits =
    metrics::Default().AddCounter("db_pool_waits_total", "Statements that waited for a free connection.").With({});
metrics::Counter& pool_wait_time =
    metrics::Default()
        .AddCounter("db_pool_wait_seconds_total", "Time statements waited for a free connection, in seconds.", {}, 1e-9)
        .With({});

constexpr std::array<ErrorClass, 5> kClasses = {ErrorClass::kConnection, ErrorClass::kTimeout, ErrorClass::kDeadlock,
                                                ErrorClass::kDuplicate, ErrorClass::kOther};

// One child per class, made now so that every class shows from the first scrape on.
struct Errors {
  std::array<metrics::Counter*, kClasses.size()> by_class{};
  Errors() {
    auto& family = metrics::Default().AddCounter(
        "db_errors_total", "Statements that failed, by the class of their last failure.", {"class"});
    for (ErrorClass c : kClasses) by_class[static_cast<size_t>(c)] = &family.With({ErrorClassName(c)});
  }
};
Errors errors;

}  // namespace

std::string_view ErrorClassName(ErrorClass c) {
  switch (c) {
    case ErrorClass::kConnection: return "connection";
    case ErrorClass::kTimeout: return "timeout";
    case ErrorClass::kDeadlock: return "deadlock";
    case ErrorClass::kDuplicate: return "duplicate";
    case ErrorClass::kOther: break;
  }
  return "other";
}

ErrorClass ClassifyError(unsigned code) {
  switch (code) {
    // The client library: no connection could be made, or the one in use broke.
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
    // The server: it refused the connection or the session, is shutting down, or is a cluster
    // node not ready for clients.
    case ER_CON_COUNT_ERROR:
    case ER_TOO_MANY_USER_CONNECTIONS:
    case ER_ACCESS_DENIED_ERROR:
    case ER_DBACCESS_DENIED_ERROR:
    case ER_HOST_IS_BLOCKED:
    case ER_HOST_NOT_PRIVILEGED:
    case ER_UNKNOWN_COM_ERROR:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case ER_NET_READ_ERROR:
    case ER_NET_ERROR_ON_WRITE:
    case 4031:  // ER_CLIENT_INTERACTION_TIMEOUT: the server closed an idle session
      return ErrorClass::kConnection;
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_STATEMENT_TIMEOUT:
    case ER_NET_READ_INTERRUPTED:
    case ER_NET_WRITE_INTERRUPTED: return ErrorClass::kTimeout;
    case ER_LOCK_DEADLOCK: return ErrorClass::kDeadlock;
    case ER_DUP_KEY:
    case ER_DUP_ENTRY:
    case ER_DUP_UNIQUE:
    case ER_DUP_ENTRY_WITH_KEY_NAME: return ErrorClass::kDuplicate;
    default: return ErrorClass::kOther;
  }
}

void CountStatement(std::chrono::steady_clock::duration elapsed) { statement_durations.Observe(Nanoseconds(elapsed)); }

void CountPoolWait(std::chrono::steady_clock::duration elapsed) {
  pool_waits.Add();
  pool_wait_time.Add(Nanoseconds(elapsed));
}

void CountError(ErrorClass c) { errors.by_class[static_cast<size_t>(c)]->Add(); }

}  // namespace platform::sql::detail
