#pragma once
// The process's shared database handle and the SQL log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/config/config.h"
#include "platform/error/error.h"
#include "platform/log/log.h"
#include "platform/sql/async.h"

namespace pkg::database {

// The shared database client: a pool of non-blocking connections per event loop (see
// platform/sql/async.h). Set once during start-up (by InitDB, or by main with the client its start
// checks opened), before any request thread runs, and never replaced afterwards, so reading it
// needs no lock (tests set it before their calls).
extern platform::sql::AsyncDB* Handle;

// Opens Handle from the DB* configuration keys and pings the server (on a loop of its own). Exits the process with
// status 78 (EX_CONFIG) when the configuration is not loaded or DBport is no port number, and
// status 2 when the database cannot be used.
void InitDB();

// Closes Handle's connections and clears it, once nothing uses it any more (after a drain).
void CloseDB();

// Opens a client from the DB* keys of cfg and pings it. A failure keeps the client's text and
// adds the settings to check, e.g. "(DBhost=127.0.0.1 DBport=3307; check DBhost/DBport or
// start the database)". Besides the connection keys: DBmaxOpen (connections per event loop,
// default 8), DBmaxIdle (idle ones kept per loop), DBconnectTimeout, DBreadTimeout and
// DBwriteTimeout (seconds; default 5, 30 and 30), DBretryWindow (milliseconds, default 0; see
// platform::sql::Options::retry_window), and DBsocket: the Unix socket of a database on this
// machine, used in place of TCP (DBhost and DBport are then not read); a path that does not exist
// or is no socket fails before anything is connected.
std::pair<std::unique_ptr<platform::sql::AsyncDB>, platform::MaybeError> Connect(const pkg::config::ConfigReader& cfg);

// The exit status start-up ends with when Connect fails: 78 (EX_CONFIG) when DBport is no port
// number or DBsocket names something that is no socket, which waiting will not mend; else 2, as
// an unreachable server may come up (and make its socket).
int ConnectFailureStatus(const pkg::config::ConfigReader& cfg);

// Whether DBhost names this machine: empty or "localhost" (the client library's socket) or a
// loopback address. Only the spelling is looked at; no name is resolved.
bool OnThisHost(std::string_view db_host);

// One argument of LogSQL; each kind has its own written form.
struct LogArg {
  using Storage = std::variant<std::optional<double>, int64_t, std::optional<bool>, bool, int, std::optional<int64_t>,
                               std::optional<std::string>, std::string>;
  Storage value;

  LogArg(std::optional<double> v) : value(v) {}
  LogArg(int64_t v) : value(v) {}
  LogArg(std::optional<bool> v) : value(v) {}
  LogArg(bool v) : value(v) {}
  LogArg(int v) : value(v) {}
  LogArg(std::optional<int64_t> v) : value(v) {}
  LogArg(std::optional<std::string> v) : value(std::move(v)) {}
  LogArg(std::string v) : value(std::move(v)) {}
  LogArg(std::string_view v) : value(std::string(v)) {}
  LogArg(const char* v) : value(std::string(v)) {}
};

// The statement with each "?" replaced by the argument of its position (or removed when there
// is none); arguments beyond the placeholders are not written.
std::string FormatSQL(std::string_view query, const std::vector<LogArg>& args);

// The arguments as a JSON array: numbers, true/false, texts and null for a null value (a
// non-finite number as its text).
std::string ArgsJson(const std::vector<LogArg>& args);

// Whether statements are logged: the key logSQL, read at each call; only "false", "0", "off"
// and "no" (any case) turn it off, so a missing key keeps the log on.
bool LogSQLEnabled();

// Writes one entry for the statement, unless LogSQLEnabled() is false: FormatSQL(query, args) in
// the text format; in json the message "statement" with the fields sql (the statement as it is,
// placeholders kept) and args (ArgsJson).
void LogSQL(std::string_view query, std::vector<LogArg> args = {}, platform::log::RequestId request = {});

// Logs a statement that failed. Text: two entries, "<what><error>", then "Executing query:
// <statement>\n". Json: one entry at `level`, "<what><error>" with the field sql.
void LogStatementFailure(std::string_view what, std::string_view error, std::string_view statement,
                         platform::log::RequestId request = {},
                         platform::log::Level level = platform::log::Level::kError);

// Runs `statement`, logs it once it has run (LogSQL, without arguments) and reads its row into
// `columns`. A failure is logged through LogStatementFailure with `what` (such as "Error m_staff
// select: "), as an error when its text is the database's and else (no row) as a warning, and
// answered. The columns must outlive the call.
template <class... Columns>
boost::asio::awaitable<platform::MaybeError> QueryRowOrLog(platform::sql::AsyncDB& db, std::string_view statement,
                                                           std::vector<platform::sql::Param> params,
                                                           std::string_view what, platform::log::RequestId request,
                                                           Columns&... columns) {
  platform::sql::Row row = co_await db.QueryRow(statement, std::move(params));
  LogSQL(statement, {}, request);
  platform::MaybeError err = row.Scan(columns...);
  if (err) {
    LogStatementFailure(what, err->message, statement, request,
                        err->internal ? platform::log::Level::kError : platform::log::Level::kWarn);
  }
  co_return err;
}

}  // namespace pkg::database
