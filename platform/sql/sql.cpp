#include "platform/sql/sql.h"

#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/metrics/registry.h"

namespace platform::sql {

namespace {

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

// How a failure leaves the connection.
enum class Broken : uint8_t {
  kNo,         // the connection is fine
  kBeforeRun,  // unusable, and the server never ran the statement: safe to retry
  kUnknown,    // unusable, and the statement may or may not have run
};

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
    case CR_ERR_NET_READ:
      return Broken::kUnknown;
    default:
      return Broken::kNo;
  }
}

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

enum class ColKind { Int, Float64, Float32, Bytes };

ColKind KindOf(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return ColKind::Int;
    case MYSQL_TYPE_DOUBLE:
      return ColKind::Float64;
    case MYSQL_TYPE_FLOAT:
      return ColKind::Float32;
    default:
      return ColKind::Bytes;
  }
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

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

// A prepared statement with its result buffers, which stay bound to it between executions.
struct CachedStmt {
  MYSQL_STMT* stmt = nullptr;
  std::vector<ColumnBuffer> cols;
  std::vector<MYSQL_BIND> binds;
  ~CachedStmt() {
    if (stmt != nullptr) mysql_stmt_close(stmt);
  }
};

// One open connection with its prepared statements, keyed by statement text.
struct Conn {
  MYSQL* mysql = nullptr;
  std::unordered_map<std::string, std::unique_ptr<CachedStmt>, StringHash, std::equal_to<>> stmts;

  ~Conn() {
    stmts.clear();  // statements are closed before their connection
    if (mysql != nullptr) mysql_close(mysql);
  }

  // Whether the server closed the connection (or sent something unasked) while it was idle.
  bool LooksDead() const {
    my_socket fd = mysql_get_socket(mysql);
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    return n != 0;  // readable, hung up, or an error: not a quiet idle connection
  }

  void DropStatement(std::string_view text) {
    auto it = stmts.find(text);
    if (it != stmts.end()) stmts.erase(it);
  }
};

// The outcome of one attempt on one connection.
struct Attempt {
  MaybeError err;
  Broken broken = Broken::kNo;  // anything but kNo: the connection is discarded
};

Attempt ClientError(MYSQL* m) { return Attempt{Error{mysql_error(m)}, Classify(mysql_errno(m))}; }
// A failure while rows are fetched (e.g. a SIGNAL in a stored function) is recorded on the
// connection, not on the statement; fall back to it so the server's text is never lost.
Attempt StmtError(MYSQL_STMT* s) {
  if (mysql_stmt_errno(s) == 0 && s->mysql != nullptr && mysql_errno(s->mysql) != 0) return ClientError(s->mysql);
  return Attempt{Error{mysql_stmt_error(s)}, Classify(mysql_stmt_errno(s))};
}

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
          if (u <= static_cast<uint64_t>(INT64_MAX)) { v.kind = Value::Kind::Int64; v.i = static_cast<int64_t>(u); }
          else { v.kind = Value::Kind::Uint64; v.u = u; }
          return v;
        }
      } else if (std::from_chars(data, end, v.i).ec == std::errc()) {
        v.kind = Value::Kind::Int64;
        return v;
      }
      break;
    case ColKind::Float64:
      if (std::from_chars(data, end, v.d).ec == std::errc()) { v.kind = Value::Kind::Float64; return v; }
      break;
    case ColKind::Float32: {
      float fl = 0;
      if (std::from_chars(data, end, fl).ec == std::errc()) { v.kind = Value::Kind::Float32; v.d = fl; return v; }
      break;
    }
    case ColKind::Bytes:
      break;
  }
  v.kind = Value::Kind::Bytes;
  v.bytes.assign(data, len);
  return v;
}

// Collected result of one statement.
struct Outcome {
  std::vector<std::string> names;
  std::vector<Value> values;
  bool has_result_set = false;
  bool fetch_failed = false;  // the failure came after the columns, while rows arrived
  ExecResult exec;
};

// Rows are either all kept or only the first one (QueryRow); the rest are read and dropped so
// the connection is ready for its next statement.
Attempt RunText(Conn& c, std::string_view query, bool first_only, Outcome& out) {
  MYSQL* m = c.mysql;
  if (mysql_real_query(m, query.data(), query.size()) != 0) return ClientError(m);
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
      if (res == nullptr) return ClientError(m);
      if (first_set) {
        unsigned n = mysql_num_fields(res);
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        out.has_result_set = true;
        out.names.reserve(n);
        for (unsigned i = 0; i < n; ++i) out.names.emplace_back(fields[i].name, fields[i].name_length);
        bool keep = true;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          if (!keep) continue;
          unsigned long* lengths = mysql_fetch_lengths(res);
          for (unsigned i = 0; i < n; ++i) out.values.push_back(FromText(fields[i], row[i], lengths[i]));
          if (first_only) keep = false;
        }
        if (mysql_errno(m) != 0) {
          result = ClientError(m);
          out.fetch_failed = true;
          mysql_free_result(res);
          return result;
        }
      }
      mysql_free_result(res);
    }
    first_set = false;
    int next = mysql_next_result(m);
    if (next == -1) break;
    if (next > 0) return ClientError(m);
  }
  return result;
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
    case ColKind::Float64: v.kind = Value::Kind::Float64; v.d = b.d; break;
    case ColKind::Float32: v.kind = Value::Kind::Float32; v.d = b.f; break;
    case ColKind::Bytes: v.kind = Value::Kind::Bytes; v.bytes.assign(b.bytes.data(), b.length); break;
  }
  return v;
}

Attempt FetchPrepared(CachedStmt& cs, bool first_only, Outcome& out) {
  MYSQL_STMT* stmt = cs.stmt;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta == nullptr) return StmtError(stmt);
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  out.has_result_set = true;
  out.names.reserve(n);
  cs.cols.resize(n);
  cs.binds.resize(n);
  if (n > 0) std::memset(cs.binds.data(), 0, sizeof(MYSQL_BIND) * n);
  for (unsigned i = 0; i < n; ++i) {
    out.names.emplace_back(fields[i].name, fields[i].name_length);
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
      case ColKind::Float64: b.buffer_type = MYSQL_TYPE_DOUBLE; b.buffer = &c.d; break;
      case ColKind::Float32: b.buffer_type = MYSQL_TYPE_FLOAT; b.buffer = &c.f; break;
      case ColKind::Bytes:
        if (c.bytes.size() < 64) c.bytes.resize(64);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.bytes.data();
        b.buffer_length = c.bytes.size();
        break;
    }
    b.length = &c.length;
    b.is_null = &c.is_null;
    b.error = &c.error;
  }
  mysql_free_result(meta);
  if (n > 0 && mysql_stmt_bind_result(stmt, cs.binds.data()) != 0) return StmtError(stmt);

  Attempt result;
  bool keep = true;
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) {
      result = StmtError(stmt);
      out.fetch_failed = true;
      break;
    }
    if (!keep) continue;
    for (unsigned i = 0; i < n; ++i) {
      ColumnBuffer& c = cs.cols[i];
      if (c.kind == ColKind::Bytes && !c.is_null && c.length > cs.binds[i].buffer_length) {
        // Longer than the buffer: fetch the whole value into a buffer of its size.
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
          mysql_stmt_free_result(stmt);
          return result;
        }
        v.bytes.resize(std::min<size_t>(len, v.bytes.size()));
        out.values.push_back(std::move(v));
      } else {
        out.values.push_back(TakeValue(c));
      }
    }
    if (first_only) keep = false;
  }
  mysql_stmt_free_result(stmt);
  return result;
}

// The connection's prepared statement for this text, prepared now when it has none.
CachedStmt* Prepared(Conn& c, std::string_view query, bool& fresh, Attempt& failure) {
  if (auto it = c.stmts.find(query); it != c.stmts.end()) {
    fresh = false;
    return it->second.get();
  }
  fresh = true;
  auto cs = std::make_unique<CachedStmt>();
  cs->stmt = mysql_stmt_init(c.mysql);
  if (cs->stmt == nullptr) {
    failure = ClientError(c.mysql);
    return nullptr;
  }
  if (mysql_stmt_prepare(cs->stmt, query.data(), query.size()) != 0) {
    failure = StmtError(cs->stmt);
    return nullptr;
  }
  if (c.stmts.size() >= kMaxCachedStatements) c.stmts.erase(c.stmts.begin());
  return c.stmts.emplace(std::string(query), std::move(cs)).first->second.get();
}

Attempt RunPrepared(Conn& c, std::string_view query, const std::vector<Param>& params, bool first_only,
                    Outcome& out) {
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<unsigned long> lengths(params.size());
  if (!params.empty()) std::memset(binds.data(), 0, sizeof(MYSQL_BIND) * params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p.data());
            b.buffer_length = p.size();
            lengths[i] = p.size();
            b.length = &lengths[i];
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

  // A statement kept from an earlier execution whose result columns changed since (the table
  // was altered) is prepared afresh once; a statement that fails otherwise is dropped.
  for (int round = 0;; ++round) {
    bool fresh = false;
    Attempt failure;
    CachedStmt* cs = Prepared(c, query, fresh, failure);
    if (cs == nullptr) return failure;
    MYSQL_STMT* stmt = cs->stmt;
    auto fail = [&](Attempt a) {
      if (a.broken == Broken::kNo) c.DropStatement(query);
      return a;
    };
    unsigned long want = mysql_stmt_param_count(stmt);
    if (want != params.size()) {
      return Attempt{Error{"sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(params.size())},
                     Broken::kNo};
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return fail(StmtError(stmt));
    if (mysql_stmt_execute(stmt) != 0) {
      if (!fresh && round == 0 && mysql_stmt_errno(stmt) == CR_NEW_STMT_METADATA) {
        c.DropStatement(query);
        continue;
      }
      return fail(StmtError(stmt));
    }
    if (mysql_stmt_field_count(stmt) == 0) {
      out.exec.rows_affected = mysql_stmt_affected_rows(stmt);
      out.exec.last_insert_id = mysql_stmt_insert_id(stmt);
      return {};
    }
    Attempt a = FetchPrepared(*cs, first_only, out);
    if (a.err) return fail(std::move(a));
    return a;
  }
}

// db_statement_duration_seconds: each statement from taking a connection to its last row.
metrics::Histogram& statement_durations =
    metrics::Default()
        .AddHistogram("db_statement_duration_seconds", "Time statements took, connection included, in seconds.", {},
                      metrics::DurationBounds(), 1e-9)
        .With({});

void CountStatement(std::chrono::steady_clock::duration elapsed) {
  statement_durations.Observe(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
}

}  // namespace

struct DB::Impl {
  Options options;
  mutable std::mutex mu;  // guards idle
  std::vector<Conn*> idle;
  std::atomic<size_t> open{0};

  ~Impl() {
    for (Conn* c : idle) delete c;
  }

  std::pair<Conn*, MaybeError> Connect() {
    MYSQL* m = mysql_init(nullptr);
    if (m == nullptr) return {nullptr, Error{"sql: out of memory"}};
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    unsigned protocol = options.unix_socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    my_bool off = 0;
    mysql_options(m, MYSQL_OPT_RECONNECT, &off);
    unsigned no_infile = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
    const char* host = options.host.empty() ? "127.0.0.1" : options.host.c_str();
    if (!options.unix_socket.empty()) host = "localhost";
    if (mysql_real_connect(m, host, options.user.c_str(), options.password.c_str(),
                           options.database.empty() ? nullptr : options.database.c_str(), options.port,
                           options.unix_socket.empty() ? nullptr : options.unix_socket.c_str(), 0) == nullptr) {
      Error err{mysql_error(m)};
      mysql_close(m);
      return {nullptr, std::move(err)};
    }
    auto* c = new Conn;
    c->mysql = m;
    open.fetch_add(1, std::memory_order_relaxed);
    return {c, std::nullopt};
  }

  void Discard(Conn* c) {
    delete c;
    open.fetch_sub(1, std::memory_order_relaxed);
  }

  // An idle connection that still looks alive, or a new one.
  std::pair<Conn*, MaybeError> Take(bool fresh) {
    if (!fresh) {
      while (true) {
        Conn* c = nullptr;
        {
          std::lock_guard lock(mu);
          if (idle.empty()) break;
          c = idle.back();
          idle.pop_back();
        }
        if (!options.check_idle || !c->LooksDead()) return {c, std::nullopt};
        Discard(c);
      }
    }
    return Connect();
  }

  void Put(Conn* c) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < options.max_idle) {
        idle.push_back(c);
        return;
      }
    }
    Discard(c);
  }

  // Runs fn on a connection. A broken connection is dropped and the statement tried again on
  // another one, three attempts in all, the last on a newly opened connection; a write whose
  // fate is unknown is not repeated, so that it can never be applied twice.
  template <class Fn>
  MaybeError WithConn(bool repeatable, Fn&& fn) {
    ThreadInit();
    MaybeError last;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto [c, err] = Take(attempt == 2);
      if (err) return err;
      Attempt a = fn(*c);
      if (a.broken != Broken::kNo) {
        Discard(c);
        if (a.broken == Broken::kUnknown && !repeatable) return std::move(a.err);
        last = std::move(a.err);
        continue;
      }
      Put(c);
      return std::move(a.err);
    }
    return last;
  }

  MaybeError Run(std::string_view query, const std::vector<Param>& params, bool first_only, Outcome& out) {
    auto start = std::chrono::steady_clock::now();
    MaybeError err = WithConn(IsRead(query), [&](Conn& c) {
      out = Outcome{};
      return params.empty() ? RunText(c, query, first_only, out) : RunPrepared(c, query, params, first_only, out);
    });
    CountStatement(std::chrono::steady_clock::now() - start);
    return err;
  }
};

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

std::unique_ptr<DB> DB::Open(Options options) {
  LibraryInit();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return std::unique_ptr<DB>(new DB(std::move(impl)));
}

MaybeError DB::Ping() {
  return impl_->WithConn(true, [](Conn& c) {
    if (mysql_ping(c.mysql) != 0) return ClientError(c.mysql);
    return Attempt{};
  });
}

MaybeError DB::Exec(std::string_view query, std::vector<Param> params) {
  return ExecWithResult(query, std::move(params)).second;
}

std::pair<ExecResult, MaybeError> DB::ExecWithResult(std::string_view query, std::vector<Param> params) {
  Outcome out;
  MaybeError err = impl_->Run(query, params, false, out);
  return {out.exec, std::move(err)};
}

Row DB::QueryRow(std::string_view query, std::vector<Param> params) {
  Outcome out;
  if (MaybeError err = impl_->Run(query, params, true, out)) return Row(std::move(*err));
  bool has_row = !out.names.empty() && out.values.size() >= out.names.size();
  return Row(std::move(out.names), std::move(out.values), has_row);
}

std::pair<Rows, MaybeError> DB::Query(std::string_view query, std::vector<Param> params) {
  Outcome out;
  if (MaybeError err = impl_->Run(query, params, false, out)) {
    // As with a cursor: the rows that arrived are read first, then Err() tells what ended them.
    if (out.fetch_failed) return {Rows(std::move(out.names), std::move(out.values), std::move(err)), std::nullopt};
    return {Rows{}, std::move(err)};
  }
  return {Rows(std::move(out.names), std::move(out.values)), std::nullopt};
}

DB::Stats DB::GetStats() const {
  Stats s;
  s.open = impl_->open.load(std::memory_order_relaxed);
  std::lock_guard lock(impl_->mu);
  s.idle = impl_->idle.size();
  return s;
}

const Options& DB::options() const { return impl_->options; }

}  // namespace platform::sql
