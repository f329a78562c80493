#include "platform/sql/conn.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

namespace platform::sql::detail {

namespace {

using std::chrono::milliseconds;

// Connector/C must be initialised once before threads use it, and each thread that calls it
// gets its per-thread state set up and torn down.
void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

struct ThreadState {
  ThreadState() { mysql_thread_init(); }
  ~ThreadState() { mysql_thread_end(); }
};

void ThreadInit() {
  thread_local ThreadState state;
  (void)state;
}

Broken Classify(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:  // the statement could not be sent
    case CR_ERR_NET_WRITE:
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:  // the server refused it on a killed session
    case 4031:                  // ER_CLIENT_INTERACTION_TIMEOUT: the server closed an idle session
      return Broken::kBeforeRun;
    case CR_SERVER_LOST:  // sent, but no answer came back
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ: return Broken::kUnknown;
    default: return Broken::kNo;
  }
}

// The library's time-outs are whole seconds; ours (the timers) are exact.
unsigned Seconds(milliseconds ms) { return static_cast<unsigned>(std::max<int64_t>(1, (ms.count() + 999) / 1000)); }

enum class ColKind { Int, Float64, Float32, Bytes };

ColKind KindOf(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return ColKind::Int;
    case MYSQL_TYPE_DOUBLE: return ColKind::Float64;
    case MYSQL_TYPE_FLOAT: return ColKind::Float32;
    default: return ColKind::Bytes;
  }
}

constexpr size_t kMaxCachedStatements = 128;

// Buffers for one result column of a prepared statement.
struct ColumnBuffer {
  ColKind kind = ColKind::Bytes;
  bool is_unsigned = false;
  long long ll = 0;
  double d = 0;
  float f = 0;
  std::string bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// Turns a text-protocol cell into the value the binary protocol would have delivered.
Value FromText(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  Value v;
  if (data == nullptr) return v;
  const char* end = data + len;
  switch (KindOf(f.type)) {
    case ColKind::Int:
      if (f.flags & UNSIGNED_FLAG) {
        uint64_t u = 0;
        if (std::from_chars(data, end, u).ec == std::errc()) {
          if (u <= static_cast<uint64_t>(INT64_MAX)) {
            v.kind = Value::Kind::Int64;
            v.i = static_cast<int64_t>(u);
          } else {
            v.kind = Value::Kind::Uint64;
            v.u = u;
          }
          return v;
        }
      } else if (std::from_chars(data, end, v.i).ec == std::errc()) {
        v.kind = Value::Kind::Int64;
        return v;
      }
      break;
    case ColKind::Float64:
      if (std::from_chars(data, end, v.d).ec == std::errc()) {
        v.kind = Value::Kind::Float64;
        return v;
      }
      break;
    case ColKind::Float32: {
      float fl = 0;
      if (std::from_chars(data, end, fl).ec == std::errc()) {
        v.kind = Value::Kind::Float32;
        v.d = fl;
        return v;
      }
      break;
    }
    case ColKind::Bytes: break;
  }
  v.kind = Value::Kind::Bytes;
  v.bytes.assign(data, len);
  return v;
}

std::shared_ptr<const std::vector<std::string>> ColumnNames(const MYSQL_FIELD* fields, unsigned n) {
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(n);
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
  return names;
}

Value TakeValue(ColumnBuffer& b) {
  Value v;
  if (b.is_null) return v;
  switch (b.kind) {
    case ColKind::Int:
      if (b.is_unsigned && static_cast<unsigned long long>(b.ll) > static_cast<uint64_t>(INT64_MAX)) {
        v.kind = Value::Kind::Uint64;
        v.u = static_cast<unsigned long long>(b.ll);
      } else {
        v.kind = Value::Kind::Int64;
        v.i = b.ll;
      }
      break;
    case ColKind::Float64:
      v.kind = Value::Kind::Float64;
      v.d = b.d;
      break;
    case ColKind::Float32:
      v.kind = Value::Kind::Float32;
      v.d = b.f;
      break;
    case ColKind::Bytes:
      v.kind = Value::Kind::Bytes;
      v.bytes.assign(b.bytes.data(), b.length);
      break;
  }
  return v;
}

}  // namespace

// A prepared statement with its result buffers, which stay bound to it between executions.
// Closed by its connection (see ~Conn), never on its own, so closing never waits on the network.
struct CachedStmt {
  MYSQL_STMT* stmt = nullptr;
  // The result column names, set once the result columns are bound (at the first execution).
  std::shared_ptr<const std::vector<std::string>> names;
  std::vector<ColumnBuffer> cols;
  std::vector<MYSQL_BIND> binds;
  // Parameter bindings, refilled at each execution (the connection runs one at a time).
  std::vector<MYSQL_BIND> params;
  std::vector<unsigned long> lengths;
};

struct Conn::Private {};

Conn::Conn(Private, asio::any_io_executor ex, const Options& options)
    : sock_(ex), timer_(ex), read_timeout_(options.read_timeout), write_timeout_(options.write_timeout) {}

Conn::~Conn() {
  Unwatch();
  if (mysql_ != nullptr) mysql_close(mysql_);                  // also detaches the statements from the connection
  for (auto& [text, cs] : stmts_) mysql_stmt_close(cs->stmt);  // frees them; the connection is gone
}

// The library owns the socket and closes it when the connection fails; the loop must stop
// watching it first, or a later socket given the same number would be confused with it.
void Conn::Unwatch() {
  if (sock_.is_open()) sock_.release();
}

Attempt Conn::ClientError() {
  unsigned code = mysql_errno(mysql_);
  Broken b = timed_out_ ? Broken::kTimedOut : Classify(code);
  if (b != Broken::kNo) Unwatch();
  return Attempt{InternalError(mysql_error(mysql_)), b, code};
}

// A failure while rows are fetched (e.g. a SIGNAL in a stored function) is recorded on the
// connection, not on the statement; fall back to it so the server's text is never lost.
Attempt Conn::StmtError(MYSQL_STMT* s) {
  if (mysql_stmt_errno(s) == 0 && mysql_errno(mysql_) != 0) return ClientError();
  unsigned code = mysql_stmt_errno(s);
  Broken b = timed_out_ ? Broken::kTimedOut : Classify(code);
  if (b != Broken::kNo) Unwatch();
  return Attempt{InternalError(mysql_stmt_error(s)), b, code};
}

bool Conn::LooksDead() const {
  my_socket fd = mysql_get_socket(mysql_);
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // readable, hung up, or an error: not a quiet idle connection
}

template <class Cont>
asio::awaitable<void> Conn::Finish(int status, Cont cont) {
  while (status != 0) {
    // While connecting, the library may close a socket and try the next address on a new one,
    // possibly with the same number, so each wait watches the socket afresh.
    bool connecting = deadline_ != std::chrono::steady_clock::time_point{};
    if (connecting) Unwatch();
    my_socket fd = mysql_get_socket(mysql_);
    if (!sock_.is_open() && fd >= 0) sock_.assign(fd);
    milliseconds bound = connecting
                             ? std::chrono::duration_cast<milliseconds>(deadline_ - std::chrono::steady_clock::now())
                             : ((status & MYSQL_WAIT_WRITE) ? write_timeout_ : read_timeout_);
    if (status & MYSQL_WAIT_TIMEOUT) bound = std::min(bound, milliseconds(mysql_get_timeout_value_ms(mysql_)));
    if (bound.count() < 0) bound = milliseconds(0);

    boost::system::error_code ec;
    timer_.expires_after(bound);
    int happened;
    if ((status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT)) == 0 || !sock_.is_open()) {
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      timed_out_ = true;
      happened = MYSQL_WAIT_TIMEOUT;
    } else {
      uint64_t seq = ++wait_seq_;
      waiting_ = true;
      // The expiry cancels the socket wait. The handler keeps the connection alive until it
      // runs, and the sequence number makes a late one from an earlier wait do nothing.
      timer_.async_wait([self = shared_from_this(), seq](boost::system::error_code e) {
        if (e || !self->waiting_ || self->wait_seq_ != seq) return;
        self->timed_out_ = true;
        self->sock_.cancel();
      });
      bool write = (status & MYSQL_WAIT_WRITE) != 0;
      co_await sock_.async_wait(
          write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read,
          asio::redirect_error(asio::use_awaitable, ec));
      waiting_ = false;
      timer_.cancel();
      happened = timed_out_ ? MYSQL_WAIT_TIMEOUT : (write ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ);
    }
    // The library words a time-out with the last system error; make it the one that happened.
    if (happened == MYSQL_WAIT_TIMEOUT) errno = ETIMEDOUT;
    status = cont(happened);
  }
}

asio::awaitable<std::pair<std::shared_ptr<Conn>, MaybeError>> Conn::Open(asio::any_io_executor ex,
                                                                         const Options& options) {
  LibraryInit();
  ThreadInit();
  auto c = std::make_shared<Conn>(Private{}, ex, options);
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) co_return std::pair{nullptr, InternalError("sql: out of memory")};
  c->mysql_ = m;
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned protocol = options.unix_socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  my_bool off = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &off);
  unsigned no_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
  unsigned connect_s = Seconds(options.connect_timeout), read_s = Seconds(options.read_timeout),
           write_s = Seconds(options.write_timeout);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_s);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &read_s);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &write_s);

  const char* host = options.host.empty() ? "127.0.0.1" : options.host.c_str();
  if (!options.unix_socket.empty()) host = "localhost";
  const char* db = options.database.empty() ? nullptr : options.database.c_str();
  const char* socket = options.unix_socket.empty() ? nullptr : options.unix_socket.c_str();
  MYSQL* ret = nullptr;
  c->deadline_ = std::chrono::steady_clock::now() + options.connect_timeout;
  if (int st = mysql_real_connect_start(&ret, m, host, options.user.c_str(), options.password.c_str(), db, options.port,
                                        socket, 0)) {
    co_await c->Finish(st, [&](int s) { return mysql_real_connect_cont(&ret, m, s); });
  }
  c->deadline_ = {};
  c->Unwatch();
  if (ret == nullptr) co_return std::pair{nullptr, InternalError(mysql_error(m))};
  c->timed_out_ = false;
  co_return std::pair{std::move(c), std::nullopt};
}

asio::awaitable<Attempt> Conn::Ping() {
  timed_out_ = false;
  int ret = 0;
  if (int st = mysql_ping_start(&ret, mysql_))
    co_await Finish(st, [&](int s) { return mysql_ping_cont(&ret, mysql_, s); });
  if (ret != 0) co_return ClientError();
  co_return Attempt{};
}

// Rows are either all kept or only the first one (QueryRow); the rest are read and dropped so
// the connection is ready for its next statement.
asio::awaitable<Attempt> Conn::RunText(std::string_view query, bool first_only, Outcome& out) {
  ThreadInit();
  timed_out_ = false;
  MYSQL* m = mysql_;
  int rc = 0;
  if (int st = mysql_real_query_start(&rc, m, query.data(), query.size())) {
    co_await Finish(st, [&](int s) { return mysql_real_query_cont(&rc, m, s); });
  }
  if (rc != 0) co_return ClientError();
  Attempt result;
  bool first_set = true;
  while (true) {
    if (mysql_field_count(m) == 0) {
      if (first_set) {
        out.exec.rows_affected = mysql_affected_rows(m);
        out.exec.last_insert_id = mysql_insert_id(m);
      }
    } else {
      MYSQL_RES* res = mysql_use_result(m);
      if (res == nullptr) co_return ClientError();
      unsigned n = mysql_num_fields(res);
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      if (first_set) {
        out.names = ColumnNames(fields, n);
      }
      bool keep = first_set;
      while (true) {
        MYSQL_ROW row = nullptr;
        if (int st = mysql_fetch_row_start(&row, res)) {
          co_await Finish(st, [&](int s) { return mysql_fetch_row_cont(&row, res, s); });
        }
        if (row == nullptr) break;
        if (!keep) continue;
        unsigned long* lengths = mysql_fetch_lengths(res);
        for (unsigned i = 0; i < n; ++i) out.values.push_back(FromText(fields[i], row[i], lengths[i]));
        if (first_only) keep = false;
      }
      bool failed = mysql_errno(m) != 0;
      if (failed) {
        result = ClientError();
        out.fetch_failed = first_set;
      }
      if (int st = mysql_free_result_start(res)) {
        co_await Finish(st, [&](int s) { return mysql_free_result_cont(res, s); });
      }
      if (failed) co_return result;
    }
    first_set = false;
    if (!mysql_more_results(m)) break;
    int next = 0;
    if (int st = mysql_next_result_start(&next, m)) {
      co_await Finish(st, [&](int s) { return mysql_next_result_cont(&next, m, s); });
    }
    if (next == -1) break;
    if (next > 0) co_return ClientError();
  }
  co_return result;
}

Attempt Conn::BindResult(CachedStmt& cs) {
  MYSQL_STMT* stmt = cs.stmt;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta == nullptr) return StmtError(stmt);
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  cs.cols.assign(n, ColumnBuffer{});
  cs.binds.assign(n, MYSQL_BIND{});
  for (unsigned i = 0; i < n; ++i) {
    ColumnBuffer& c = cs.cols[i];
    MYSQL_BIND& b = cs.binds[i];
    c.kind = KindOf(fields[i].type);
    c.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    switch (c.kind) {
      case ColKind::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.ll;
        b.is_unsigned = c.is_unsigned;
        break;
      case ColKind::Float64:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
        break;
      case ColKind::Float32:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.f;
        break;
      case ColKind::Bytes:
        c.bytes.resize(64);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.bytes.data();
        b.buffer_length = c.bytes.size();
        break;
    }
    b.length = &c.length;
    b.is_null = &c.is_null;
    b.error = &c.error;
  }
  auto names = ColumnNames(fields, n);
  mysql_free_result(meta);  // metadata only: no network
  if (n > 0 && mysql_stmt_bind_result(stmt, cs.binds.data()) != 0) return StmtError(stmt);
  cs.names = std::move(names);
  return Attempt{};
}

void Conn::DropStatement(std::string_view text) {
  auto it = stmts_.find(text);
  if (it == stmts_.end()) return;
  // COM_STMT_CLOSE has no answer: the library only writes it, which does not wait on a
  // healthy socket.
  mysql_stmt_close(it->second->stmt);
  stmts_.erase(it);
}

// Prepares the statement on this connection and keeps it.
asio::awaitable<CachedStmt*> Conn::Prepare(std::string_view query, Attempt& failure) {
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (stmt == nullptr) {
    failure = ClientError();
    co_return nullptr;
  }
  int rc = 0;
  if (int st = mysql_stmt_prepare_start(&rc, stmt, query.data(), query.size())) {
    co_await Finish(st, [&](int s) { return mysql_stmt_prepare_cont(&rc, stmt, s); });
  }
  if (rc != 0) {
    failure = StmtError(stmt);
    mysql_stmt_close(stmt);
    co_return nullptr;
  }
  if (stmts_.size() >= kMaxCachedStatements) DropStatement(stmts_.begin()->first);
  auto cs = std::make_unique<CachedStmt>();
  cs->stmt = stmt;
  co_return stmts_.emplace(std::string(query), std::move(cs)).first->second.get();
}

namespace {

void BindParams(CachedStmt& cs, const std::vector<Param>& params) {
  cs.params.assign(params.size(), MYSQL_BIND{});
  cs.lengths.assign(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = cs.params[i];
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p.data());
            b.buffer_length = p.size();
            cs.lengths[i] = p.size();
            b.length = &cs.lengths[i];
          } else if constexpr (std::is_same_v<T, int64_t>) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<int64_t*>(&p);
          } else {
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = const_cast<double*>(&p);
          }
        },
        params[i]);
  }
}

}  // namespace

asio::awaitable<Attempt> Conn::RunPrepared(std::string_view query, const std::vector<Param>& params, bool first_only,
                                           Outcome& out) {
  ThreadInit();
  timed_out_ = false;
  // A statement kept from an earlier execution whose result columns changed since (the table
  // was altered) is prepared afresh once; a statement that fails otherwise is dropped.
  for (int round = 0;; ++round) {
    CachedStmt* cs = nullptr;
    bool fresh = false;
    if (auto it = stmts_.find(query); it != stmts_.end()) {
      cs = it->second.get();
    } else {
      Attempt failure;
      cs = co_await Prepare(query, failure);
      if (cs == nullptr) co_return failure;
      fresh = true;
    }
    MYSQL_STMT* stmt = cs->stmt;
    auto fail = [&](Attempt a) {
      if (a.broken == Broken::kNo) DropStatement(query);
      return a;
    };
    unsigned long want = mysql_stmt_param_count(stmt);
    if (want != params.size()) {
      co_return Attempt{
          InternalError("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(params.size()))};
    }
    if (!params.empty()) {
      BindParams(*cs, params);
      if (mysql_stmt_bind_param(stmt, cs->params.data()) != 0) co_return fail(StmtError(stmt));
    }
    int rc = 0;
    if (int st = mysql_stmt_execute_start(&rc, stmt)) {
      co_await Finish(st, [&](int s) { return mysql_stmt_execute_cont(&rc, stmt, s); });
    }
    if (rc != 0) {
      if (!fresh && round == 0 && mysql_stmt_errno(stmt) == CR_NEW_STMT_METADATA) {
        DropStatement(query);
        continue;
      }
      co_return fail(StmtError(stmt));
    }
    if (mysql_stmt_field_count(stmt) == 0) {
      out.exec.rows_affected = mysql_stmt_affected_rows(stmt);
      out.exec.last_insert_id = mysql_stmt_insert_id(stmt);
      co_return Attempt{};
    }
    if (cs->names == nullptr) {
      if (Attempt a = BindResult(*cs); a.err) co_return fail(std::move(a));
    }
    out.names = cs->names;

    // The rows; with first_only the rest are read and dropped so the connection is ready for
    // its next statement.
    const size_t n = cs->cols.size();
    if (first_only) out.values.reserve(n);
    Attempt result;
    bool keep = true;
    while (true) {
      int frc = 0;
      if (int st = mysql_stmt_fetch_start(&frc, stmt)) {
        co_await Finish(st, [&](int s) { return mysql_stmt_fetch_cont(&frc, stmt, s); });
      }
      if (frc == MYSQL_NO_DATA) break;
      if (frc == 1) {
        result = StmtError(stmt);
        out.fetch_failed = true;
        break;
      }
      if (!keep) continue;
      for (unsigned i = 0; i < n; ++i) {
        ColumnBuffer& c = cs->cols[i];
        if (c.kind == ColKind::Bytes && !c.is_null && c.length > cs->binds[i].buffer_length) {
          // Longer than the buffer: fetch the whole value (already received) into one of its size.
          Value v;
          v.kind = Value::Kind::Bytes;
          v.bytes.resize(c.length);
          MYSQL_BIND one;
          std::memset(&one, 0, sizeof one);
          unsigned long len = 0;
          one.buffer_type = MYSQL_TYPE_STRING;
          one.buffer = v.bytes.data();
          one.buffer_length = v.bytes.size();
          one.length = &len;
          if (mysql_stmt_fetch_column(stmt, &one, i, 0) != 0) {
            result = StmtError(stmt);
            out.values.resize(out.values.size() - i);  // drop the incomplete row
            out.fetch_failed = true;
            break;
          }
          v.bytes.resize(std::min<size_t>(len, v.bytes.size()));
          out.values.push_back(std::move(v));
        } else {
          out.values.push_back(TakeValue(c));
        }
      }
      if (result.err) break;
      if (first_only) keep = false;
    }
    if (result.broken == Broken::kNo) {
      my_bool fr = 0;
      if (int st = mysql_stmt_free_result_start(&fr, stmt)) {
        co_await Finish(st, [&](int s) { return mysql_stmt_free_result_cont(&fr, stmt, s); });
      }
    }
    if (result.err) co_return fail(std::move(result));
    co_return result;
  }
}

}  // namespace platform::sql::detail
