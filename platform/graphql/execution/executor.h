#pragma once
// Execution of one validated operation: field collection, argument coercion, concurrent root
// query fields, serial mutation fields, null propagation, per-field fault traps, errors at their
// path. Root fields that call resolvers are coroutines on the request's event loop; the fields of
// a query run concurrently there (no thread is started), those of a mutation one after another. JSON is written
// straight into output buffers as fields complete; the response path is a linked list of frames on the stack, turned
// into a Path only when an error needs it.
//
// Schema-specific code (the bindings of a schema) registers one field function per field in a
// FieldTable, built once; the executor dispatches through it by the field's id.
#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error/error.h"
#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/value/json_value.h"

namespace platform::http {
class Context;
}

namespace platform::graphql::execution {

// One step of the response path, living on the stack of the code that executes it.
struct PathFrame {
  const PathFrame* parent = nullptr;
  std::string_view key;  // response key; empty for a list index
  int64_t index = -1;
};
Path MaterialisePath(const PathFrame* frame);

// Logs a fault with the stack trace and returns the error "internal system error" (without a
// path). In the text log format: the fault's value, "\n", an empty line and the stack trace,
// straight to standard error; in json one error entry with the field "stack" and the request's id.
using RecoverFunc = std::function<GraphQLError(std::string_view fault)>;
GraphQLError DefaultRecover(std::string_view fault, std::string_view request_id = {});

// The text a client is answered for a fault, and for an internal failure it need not see.
inline constexpr std::string_view kInternalSystemError = "internal system error";

// The request's errors, in the order they happen; guarded by the list's own lock (a request's
// fields run on one thread, but the list may be read from another).
class ErrorCollector {
 public:
  void Add(GraphQLError error);
  bool HasErrorAt(const Path& path) const;
  ErrorList Take();
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  ErrorList errors_;
};

class DocumentMemo;

// The server kit's record of the operation being executed.
struct OperationContext {
  std::string raw_query;
  std::shared_ptr<const ast::Document> document;
  const ast::OperationDefinition* operation = nullptr;
  JsonObject variables;  // coerced
  bool disable_introspection = true;
  // Whether a failure whose text is internal (Error::internal: the database's, a file path)
  // reaches the client as it is; when false the client reads "internal system error" and the
  // text goes to the log, as an error of the request.
  bool expose_internal_errors = true;
  RecoverFunc recover;  // null: DefaultRecover, with the request's id
  // What the executions of the same cached document share; may be null.
  std::shared_ptr<DocumentMemo> memo;
};

// Told the bytes the answer's data holds as it grows (every 64 KiB or so); false stops the
// execution, as the answer will not be sent. It refers to a callable that outlives the execution,
// without owning or copying it: two words to pass on for every request.
class OutputReserve {
 public:
  OutputReserve() = default;
  template <class F>
  explicit OutputReserve(F& f)
      : callable_(&f), call_([](void* c, uint64_t bytes) -> bool { return (*static_cast<F*>(c))(bytes); }) {}
  explicit operator bool() const { return call_ != nullptr; }
  bool operator()(uint64_t bytes) const { return call_(callable_, bytes); }

 private:
  void* callable_ = nullptr;
  bool (*call_)(void*, uint64_t) = nullptr;
};

// What execution gets from the transport, and what resolvers receive first.
struct RequestContext {
  OperationContext* operation = nullptr;
  ErrorCollector* errors = nullptr;
  // The values the HTTP layer put into the request (the request identity among them); may be null.
  const http::Context* values = nullptr;
  // The websocket connection's initialisation payload, when there is one.
  const JsonObject* init_payload = nullptr;
  OutputReserve reserve_output;  // may be empty
};

// The fault for a collected field that its type does not declare; no field trap catches it.
class UnknownFieldFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Executor;
struct FieldContext;

// One entry of a collected selection: fields grouped by response key, in first-seen order.
struct CollectedField {
  std::string_view response_key;
  const ast::Field* node = nullptr;                  // first occurrence
  const schema::Field* definition = nullptr;         // nullptr when the type declares no such field
  std::vector<const ast::SelectionSet*> selections;  // sub-selections of all occurrences
  bool (*fn)(Executor&, const FieldContext&, const void*, std::string&) = nullptr;  // its field function
  // or its coroutine (a root field that calls a resolver)
  boost::asio::awaitable<bool> (*root_fn)(Executor&, const FieldContext&, std::string&) = nullptr;
};
using CollectedFields = std::vector<CollectedField>;

// What one collection depends on besides the variables: the field table, the object type and up
// to four selection sets.
struct CollectionKey {
  static constexpr size_t kMaxSets = 4;
  std::array<const void*, kMaxSets + 2> parts{};
  bool operator==(const CollectionKey&) const = default;
};
struct CollectionKeyHash {
  size_t operator()(const CollectionKey& k) const {
    size_t h = 0;
    for (const void* p : k.parts) h = h * 1000003u ^ std::hash<const void*>{}(p);
    return h;
  }
};

// What the executions of one parsed document share: the collections no variable decides (no
// @skip or @include reads one), up to a number of entries and a budget in bytes, and the size of
// the last data written, the first guess of the next buffer's size.
// Thread-safe: a lookup takes no lock (every request of a popular document makes many), as the
// slots are atomic pointers to entries that never change once published and are never removed
// while the memo lives; an addition takes the mutex; the size is a relaxed atomic.
class DocumentMemo {
 public:
  static constexpr size_t kSlots = 64;  // a power of two
  static constexpr size_t kMaxEntries = kSlots * 3 / 4;

  explicit DocumentMemo(size_t max_bytes) : max_bytes_(max_bytes) {}
  ~DocumentMemo();
  DocumentMemo(const DocumentMemo&) = delete;
  DocumentMemo& operator=(const DocumentMemo&) = delete;

  const CollectedFields* Find(const CollectionKey& key) const;
  // Keeps `fields` (moved from) under key unless the entries or the bytes would exceed their
  // bounds; returns the kept entry, or null when nothing was kept (`fields` is then untouched).
  const CollectedFields* Add(const CollectionKey& key, CollectedFields& fields);
  size_t bytes() const;

  size_t last_data_size() const { return last_data_size_.load(std::memory_order_relaxed); }
  void set_last_data_size(size_t n) {
    // Stored only on a change, so that requests of a steady answer only read the line.
    if (last_data_size() != n) last_data_size_.store(n, std::memory_order_relaxed);
  }

 private:
  struct Entry {
    CollectionKey key;
    size_t hash;
    CollectedFields fields;
  };
  std::array<std::atomic<const Entry*>, kSlots> slots_{};
  mutable std::mutex add_mutex_;
  size_t entries_ = 0;  // under add_mutex_
  size_t bytes_ = 0;    // under add_mutex_
  const size_t max_bytes_;
  std::atomic<size_t> last_data_size_{0};
};

class Executor;

// A field being executed: its collected field, its definition and its path frame.
struct FieldContext {
  const schema::Type* object = nullptr;
  const CollectedField* field = nullptr;
  const PathFrame* path = nullptr;
};

// Writes the field's value into `out` ("null" when it has none) and returns whether the value
// is non-null. `record` is the object being marshalled (nullptr at the root).
using FieldFunc = bool (*)(Executor& ex, const FieldContext& fc, const void* record, std::string& out);
// A root field that calls a resolver, which may wait (on the database): a coroutine on the
// request's event loop, with the same contract as a FieldFunc. It traps its own faults (TrapFault).
using RootFieldFunc = boost::asio::awaitable<bool> (*)(Executor& ex, const FieldContext& fc, std::string& out);

// Field functions by schema field id; built once per executable schema, read-only afterwards.
class FieldTable {
 public:
  explicit FieldTable(const schema::Schema& schema);
  // Binds type.field; a name the schema lacks is a programming fault (std::logic_error).
  void Bind(std::string_view type, std::string_view field, FieldFunc fn);
  void BindField(const schema::Field* field, FieldFunc fn);
  // Binds a root field to a coroutine instead.
  void BindRoot(std::string_view type, std::string_view field, RootFieldFunc fn);
  FieldFunc Find(const schema::Field* field) const;
  RootFieldFunc FindRoot(const schema::Field* field) const;
  const schema::Schema& schema() const { return *schema_; }

 private:
  const schema::Schema* schema_;
  std::vector<FieldFunc> by_id_;
  std::vector<RootFieldFunc> root_by_id_;
  FieldFunc schema_field_ = nullptr;  // __schema and __type may sit outside the field list
  FieldFunc type_field_ = nullptr;
};

// One raw argument value: a variable's is referred to (the operation's variables outlive every
// field, and a large text is not copied for each use), a literal's or default's is held.
class RawArgument {
 public:
  RawArgument() = default;
  RawArgument(JsonValue held) : held_(std::move(held)) {}  // implicit, as raw[i] = value reads
  static RawArgument Referring(const JsonValue& value) {
    RawArgument a;
    a.referred_ = &value;
    return a;
  }
  explicit operator bool() const { return referred_ != nullptr || held_.has_value(); }
  const JsonValue& operator*() const { return referred_ != nullptr ? *referred_ : *held_; }
  const JsonValue* operator->() const { return &**this; }

 private:
  const JsonValue* referred_ = nullptr;
  std::optional<JsonValue> held_;
};

// Raw argument values in declaration order: the literal or the variable's value, the declared
// default, or none.
using RawArguments = std::vector<RawArgument>;

// Per-operation execution state (the executionContext): one per Exec.
class Executor {
 public:
  Executor(const FieldTable& table, RequestContext& request, const void* resolvers);

  const schema::Schema& schema() const { return table_.schema(); }
  RequestContext& request() { return request_; }
  OperationContext& operation() const { return *request_.operation; }
  // The schema bindings' resolver root, as handed to the constructor.
  template <class T>
  const T& resolvers() const {
    return *static_cast<const T*>(resolvers_);
  }

  // The root selection of the operation executed for `root`, on the calling coroutine's event
  // loop: in a query the fields without a coroutine first (introspection among them), then the
  // coroutine fields concurrently; in a mutation every field in order, each awaited before the
  // next. Returns the data JSON text ("null" when the root came out null).
  boost::asio::awaitable<std::string> ExecuteRoot(const schema::Type* root, bool concurrent);
  // The same without a coroutine, for a query whose root fields have none (only __typename,
  // __schema and __type, say); a coroutine field there is a programming fault (std::logic_error).
  std::string ExecuteRootInline(const schema::Type* root);

  // Field collection for an object type over one or more selection sets.
  CollectedFields Collect(const schema::Type* object, std::span<const ast::SelectionSet* const> sets);

  // The object marshaller: writes the object of `type` for the sub-selections of fc's field
  // (or "null" when a non-null member came out null) and returns whether it is non-null.
  bool ExecuteObject(const schema::Type* type, const FieldContext& fc, const void* record, std::string& out);
  // The object marshaller over explicit selections (used at the root and by tests).
  bool ExecuteSelections(const schema::Type* type, std::span<const ast::SelectionSet* const> sets,
                         const PathFrame* parent, const void* record, std::string& out);

  // A list: each element marshalled by `element` under its own path frame, in order; any null
  // element makes the list null. Returns whether the list is non-null.
  template <class Range, class ElementFn>
  bool ExecuteList(const FieldContext& fc, const Range& items, ElementFn&& element, std::string& out);

  // Runs body with every fault trapped: a fault goes through the recovery function, the error
  // is recorded at the field's path, and the field's output is replaced by "null".
  template <class Body>
  bool Trap(const FieldContext& fc, std::string& out, Body&& body);

  // The trap's recovery, for a coroutine field that catches its own fault: the fault goes through
  // the recovery function, the error is recorded at the field's path, and what the field wrote
  // after `start` is replaced by "null". An UnknownFieldFault is thrown on.
  void TrapFault(const FieldContext& fc, std::string& out, size_t start, std::exception_ptr fault);

  // Records an error at the field's path (a GraphQL error keeps a path it already has).
  void AddError(const FieldContext& fc, GraphQLError error);
  // A failure's extensions members go into the error's extensions.
  void AddError(const FieldContext& fc, const Error& failure);
  // "the requested element is null which the schema does not allow", unless an error is
  // already recorded at exactly this path.
  void AddNullError(const FieldContext& fc);

  // The raw arguments of the field (declaration order of its definition).
  RawArguments RawArgumentsOf(const FieldContext& fc) const;
  // The value of a literal, with variables substituted; none for a variable without a value.
  std::optional<JsonValue> ValueOf(const ast::Value& value) const;

  // True when the directives of a selection ask to skip it (@skip if true, @include if false).
  bool Skipped(ast::List<ast::Directive> directives) const;

 private:
  bool RunField(const schema::Type* type, const FieldContext& fc, const void* record, std::string& out);
  struct RootRun;
  // concurrent: the fields of a query, which may wait side by side.
  RootRun StartRoot(const schema::Type* root, bool concurrent);
  // Whether a root field is a coroutine field (the others run at once).
  bool WaitsAtRoot(const CollectedField& f) const;
  // Runs root field i unless it is a coroutine field; returns whether it ran.
  bool RunRootNow(RootRun& run, size_t i, bool concurrent);
  // Root field i's coroutine (not started), its context kept in its slot.
  boost::asio::awaitable<bool> CallRoot(RootRun& run, size_t i);
  boost::asio::awaitable<void> RunRootCoroutine(RootRun& run, size_t i);
  void EndedRoot(RootRun& run, size_t i);
  std::string AssembleRoot(RootRun& run);
  // Whether the answer's data may not grow: reserve_output refused it. out is the buffer being
  // written; the root fields already written count beside it.
  bool OutputRefused(const std::string& out) {
    return output_done_ + out.capacity() >= output_next_ && ReportOutput(output_done_ + out.capacity());
  }
  bool ReportOutput(uint64_t bytes);
  void Recover(const FieldContext& fc, std::string& out, size_t start, std::string_view fault);
  // Collection remembered: for the request, and for every request of the document (its memo)
  // when no variable decides it. Objects of a list, and every object with the same selections,
  // share one result.
  const CollectedFields& CollectCached(const schema::Type* object, std::span<const ast::SelectionSet* const> sets);
  // Skipped, noting in read_variables whether a condition was a variable.
  bool SkippedBy(ast::List<ast::Directive> directives, bool& read_variables) const;
  CollectedFields Collect(const schema::Type* object, std::span<const ast::SelectionSet* const> sets,
                          bool& read_variables);
  std::mutex memo_mutex_;  // a caller's executor may be shared by threads
  std::unordered_map<CollectionKey, std::unique_ptr<CollectedFields>, CollectionKeyHash> memo_;

  using KeyIndex = std::unordered_map<std::string_view, size_t>;
  void CollectInto(const schema::Type* object, const ast::SelectionSet& set, CollectedFields& out,
                   std::vector<std::string_view>& visited, KeyIndex& index, bool& read_variables);
  const ast::FragmentDefinition* Fragment(std::string_view name) const;

  const FieldTable& table_;
  RequestContext& request_;
  const void* resolvers_;
  uint64_t output_done_ = 0;  // buffers of root fields that have ended
  uint64_t output_next_ = 0;  // the size at which to report again
  bool output_refused_ = false;
};

// Writes a JSON string with the executor's escapes: \" \\ \t \n \r, other bytes below 0x20 as
// \u00xx (lower-case hex), and <, >, &, U+2028, U+2029 as \u escapes; all else unchanged.
void AppendString(std::string& out, std::string_view text);

// ---- template members ------------------------------------------------------------------------

template <class Body>
bool Executor::Trap(const FieldContext& fc, std::string& out, Body&& body) {
  size_t start = out.size();
  std::string fault;
  try {
    return body();
  } catch (const UnknownFieldFault&) {
    throw;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  Recover(fc, out, start, fault);
  return false;
}

template <class Range, class ElementFn>
bool Executor::ExecuteList(const FieldContext& fc, const Range& items, ElementFn&& element, std::string& out) {
  // Elements are marshalled in order: none of them waits (member reads and schema reads only).
  size_t start = out.size();
  out += '[';
  bool valid = true;
  int64_t index = 0;
  for (const auto& item : items) {
    if (OutputRefused(out)) {
      valid = false;
      break;
    }
    if (index > 0) out += ',';
    PathFrame frame{fc.path, {}, index};
    FieldContext ec{fc.object, fc.field, &frame};
    if (!element(ec, item, out)) valid = false;
    ++index;
  }
  if (!valid) {
    out.resize(start);
    out += "null";
    return false;
  }
  out += ']';
  return true;
}

}  // namespace platform::graphql::execution
