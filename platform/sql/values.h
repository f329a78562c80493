#pragma once
// What a statement of the MariaDB client takes and gives: positional "?" parameters, the
// connection options, column values with their conversions, and the rows read back. Statements
// run through AsyncDB (async.h) or the blocking DB (sql.h); with parameters they are prepared on
// the server (and kept prepared per connection), without they travel as plain text. Results are
// read completely before the connection goes back to the pool, so Row and Rows never hold a
// connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error/error.h"

namespace platform::sql {

// One positional "?" value.
using Param = std::variant<std::nullptr_t, std::string, int64_t, double>;

// The parameters of one statement. Inside a coroutine, pass Params(a, b) rather than a braced
// list {a, b} to a call that is awaited: GCC 12 cannot keep a braced list's array alive across
// the suspension ("array used as initializer").
template <class... A>
std::vector<Param> Params(A&&... a) {
  std::vector<Param> v;
  v.reserve(sizeof...(A));
  (v.emplace_back(std::forward<A>(a)), ...);
  return v;
}

struct Options {
  std::string host;
  unsigned port = 3306;
  std::string user, password, database;
  std::string unix_socket;  // when set, connect through this socket instead of TCP
  size_t max_idle = 16;     // idle connections kept for reuse, per event loop (within max_open); more are closed
  // Look at an idle connection's socket before a write that may not be repeated runs on it
  // (cheap, no round trip); a read on a dead connection fails before it runs and is tried again.
  bool check_idle = true;
  // Connections per event loop, idle and in use; a statement that finds them all busy waits in
  // line for at most queue_timeout. 0: no cap. (With one loop per core, the default keeps a
  // 15-core process under the server's default of 151 connections.)
  size_t max_open = 8;
  std::chrono::milliseconds queue_timeout{5000};
  // Every wait on the server is bounded: connecting with its handshake as a whole, and each
  // wait to read or to write during a statement. A statement that times out is not retried.
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  // How long a statement (or a transaction) that the retry rule may repeat keeps being tried, on
  // newly opened connections after short pauses, past its first three attempts, so that a
  // cluster that reconfigures (a node lost, another not ready yet) is waited out. 0: three
  // attempts, none waiting.
  std::chrono::milliseconds retry_window{0};
};

// One column value as the driver delivered it. The kind decides the type named in conversion
// errors: Bytes "[]uint8", Int64 "int64", Uint64 "uint64", Float64 "float64", Float32 "float32".
struct Value {
  enum class Kind : uint8_t { Null, Bytes, Int64, Uint64, Float64, Float32 };
  Kind kind = Kind::Null;
  std::string bytes;  // Kind::Bytes
  union {
    int64_t i;
    uint64_t u;
    double d;  // Float64 and Float32 (a float widened exactly)
  };
  Value() : i(0) {}
};

namespace detail {
// Converters from a column to a destination; each returns the bare conversion failure.
MaybeError Convert(const Value& v, std::string& dest);
MaybeError Convert(const Value& v, std::optional<std::string>& dest);
MaybeError Convert(const Value& v, int64_t& dest);
MaybeError Convert(const Value& v, std::optional<int64_t>& dest);
MaybeError Convert(const Value& v, int& dest);
MaybeError Convert(const Value& v, double& dest);
MaybeError Convert(const Value& v, std::optional<double>& dest);

// "sql: Scan error on column index %d, name %q: <cause>".
Error ScanError(size_t index, std::string_view name, const Error& cause);
Error DestinationCountError(size_t columns, size_t dests);

template <class... Dest>
MaybeError ScanValues(const std::vector<std::string>& names, const Value* values, Dest&... dest) {
  if (sizeof...(Dest) != names.size()) return DestinationCountError(names.size(), sizeof...(Dest));
  MaybeError err;
  size_t i = 0;
  auto one = [&](auto& d) {
    if (!err) {
      if (MaybeError e = Convert(values[i], d)) err = ScanError(i, names[i], *e);
    }
    ++i;
  };
  (one(dest), ...);
  return err;
}
}  // namespace detail

// The first row of a QueryRow, or the statement's failure.
class Row {
 public:
  Row() = default;
  explicit Row(Error err) : err_(std::move(err)) {}
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values, bool has_row)
      : names_(std::move(names)), values_(std::move(values)), has_row_(has_row) {}

  // Fails with the statement's error, "sql: no rows in result set", or a scan error.
  template <class... Dest>
  MaybeError Scan(Dest&... dest) const {
    if (err_) return err_;
    if (!has_row_) return Error{"sql: no rows in result set"};
    return detail::ScanValues(*names_, values_.data(), dest...);
  }
  const MaybeError& Err() const { return err_; }

 private:
  MaybeError err_;
  std::shared_ptr<const std::vector<std::string>> names_;  // shared by the rows of one statement
  std::vector<Value> values_;
  bool has_row_ = false;
};

// All rows of a Query; iterate with Next, read each with Scan.
class Rows {
 public:
  Rows() = default;
  Rows(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values, MaybeError err = std::nullopt)
      : names_(std::move(names)), values_(std::move(values)), err_(std::move(err)) {}

  bool Next() {
    if (closed_ || !names_ || names_->empty()) return false;
    size_t next = started_ ? current_ + 1 : 0;
    started_ = true;
    if ((next + 1) * names_->size() > values_.size()) {
      Close();
      return false;
    }
    current_ = next;
    return true;
  }
  template <class... Dest>
  MaybeError Scan(Dest&... dest) const {
    if (closed_) return InternalError("sql: Rows are closed");
    if (!started_) return InternalError("sql: Scan called without calling Next");
    return detail::ScanValues(*names_, values_.data() + current_ * names_->size(), dest...);
  }
  // The failure that ended the iteration: one the server raised after some rows, if any.
  MaybeError Err() const { return err_; }
  void Close() {
    closed_ = true;
    values_.clear();
    values_.shrink_to_fit();
  }
  const std::vector<std::string>& Columns() const {
    static const std::vector<std::string> none;
    return names_ ? *names_ : none;
  }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;  // row-major, names_.size() per row
  MaybeError err_;
  size_t current_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

// What an Exec changed.
struct ExecResult {
  uint64_t rows_affected = 0;
  uint64_t last_insert_id = 0;
};

}  // namespace platform::sql
