/*
 * Executes one operation over a parsed document and writes its data as JSON text. Selections are
 * first collected into fields grouped by response key, kept per document or per executor, and each
 * field's function then appends its value and reports whether it was non-null. A null in a
 * non-null field turns the enclosing object into null, level by level up to the root. Root fields
 * that need a coroutine are awaited, one by one or side by side, and their outputs joined in
 * selection order. Errors gather in the request's list, apart from the data.
 */
#include "platform/graphql/execution/executor.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <unordered_map>

#include <boost/json/parse.hpp>

#include "platform/encoding/json_string.h"
#include "platform/http/request_id.h"
#include "platform/log/log.h"

namespace platform::graphql::execution {

// Frames link from the innermost step outwards, so the first pass counts them and the second fills
// the path from its end. For staff, 0, name the last slot is written first. A null frame gives an
// empty path. Frames hold only views and live on the stack, hence the copies of the keys.
Path MaterialisePath(const PathFrame* frame) {
  size_t n = 0;
  for (const PathFrame* f = frame; f != nullptr; f = f->parent) ++n;
  Path path(n);
  for (const PathFrame* f = frame; f != nullptr; f = f->parent) {
    --n;
    path[n] = f->index >= 0 ? PathSegment::Index(f->index) : PathSegment::Key(std::string(f->key));
  }
  return path;
}

void ErrorCollector::Add(GraphQLError error) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(error));
}

// Compares whole paths: an error at staff, 0, name does not count as one at staff, 0.
bool ErrorCollector::HasErrorAt(const Path& path) const {
  std::lock_guard lock(mutex_);
  for (const GraphQLError& e : errors_) {
    if (e.path == path) return true;
  }
  return false;
}

// Moves the list out, which leaves the collector empty and ready for further errors.
ErrorList ErrorCollector::Take() {
  std::lock_guard lock(mutex_);
  return std::move(errors_);
}

bool ErrorCollector::Empty() const {
  std::lock_guard lock(mutex_);
  return errors_.empty();
}

namespace {

// Below this many collected fields a plain scan finds a repeated key; from there on CollectInto
// uses a hash index.
constexpr size_t kLinearKeys = 16;

std::string UnknownFieldText(std::string_view name) {
  std::string text = "unknown field ";
  AppendString(text, name);
  return text;
}

void AppendKey(std::string& out, std::string_view key) {
  // Response keys are GraphQL names: letters, digits and underscores, never escaped.
  out += '"';
  out += key;
  out += '"';
}

}  // namespace

namespace {

// How much the answer's data grows between two reports to reserve_output.
constexpr uint64_t kOutputStep = uint64_t{64} << 10;

}  // namespace

// Without a reserve_output hook the next report lies at the largest possible size, so growing
// output never reaches it.
Executor::Executor(const FieldTable& table, RequestContext& request, const void* resolvers)
    : table_(table),
      request_(request),
      resolvers_(resolvers),
      output_next_(request.reserve_output ? kOutputStep : UINT64_MAX) {}

// Takes the total held so far, not the growth since the last call. A report at 70000 bytes that is
// accepted puts the next one at 135536. A refusal is final: the hook is not asked again, and the
// execution ends with null data.
bool Executor::ReportOutput(uint64_t bytes) {
  if (!request_.reserve_output) return false;
  if (!output_refused_ && !request_.reserve_output(bytes)) output_refused_ = true;
  // Once refused, every look comes here and stops at once.
  output_next_ = output_refused_ ? 0 : bytes + kOutputStep;
  return output_refused_;
}

// Searches the document from its start and returns the first fragment of that name, or null when
// there is none.
const ast::FragmentDefinition* Executor::Fragment(std::string_view name) const {
  for (const ast::Definition* d : operation().document->definitions) {
    if (d->kind == ast::Kind::FragmentDefinition) {
      const auto* f = ast::As<ast::FragmentDefinition>(d);
      if (f->name.value == name) return f;
    }
  }
  return nullptr;
}

bool Executor::Skipped(ast::List<ast::Directive> directives) const {
  bool read_variables = false;
  return SkippedBy(directives, read_variables);
}

// Besides the answer, tells whether an if argument names a variable. CollectCached needs this,
// since a collection that depends on variables fits only this request and must not be shared
// through the document.
bool Executor::SkippedBy(ast::List<ast::Directive> directives, bool& read_variables) const {
  for (const ast::Directive* d : directives) {
    bool skip = d->name.value == "skip";
    if (!skip && d->name.value != "include") continue;
    for (const ast::Argument* a : d->arguments) {
      if (a->name.value != "if") continue;
      if (a->value->kind == ast::Kind::Variable) read_variables = true;
      std::optional<JsonValue> v = ValueOf(*a->value);
      const bool* b = v ? v->AsBool() : nullptr;
      // One comparison serves both directives: skip drops the selection when the value is true,
      // include when it is false. A value that is missing or not a boolean drops nothing.
      if (b != nullptr && *b == skip) return true;
    }
  }
  return false;
}

CollectedFields Executor::Collect(const schema::Type* object, std::span<const ast::SelectionSet* const> sets) {
  bool read_variables = false;
  return Collect(object, sets, read_variables);
}

CollectedFields Executor::Collect(const schema::Type* object, std::span<const ast::SelectionSet* const> sets,
                                  bool& read_variables) {
  CollectedFields out;
  // The visited fragments and the index span all sets, because the sets together form one merged
  // selection.
  std::vector<std::string_view> visited;
  KeyIndex index;
  for (const ast::SelectionSet* set : sets) {
    if (set != nullptr) CollectInto(object, *set, out, visited, index, read_variables);
  }
  return out;
}

void Executor::CollectInto(const schema::Type* object, const ast::SelectionSet& set, CollectedFields& out,
                           std::vector<std::string_view>& visited, KeyIndex& index, bool& read_variables) {
  // A fragment applies without a condition, on the object type itself, or on an abstract type that
  // the object belongs to.
  auto applies = [&](const ast::NamedType* condition) {
    if (condition == nullptr) return true;
    const schema::Type* t = schema().FindType(condition->name.value);
    if (t == object) return true;
    return t != nullptr && t->IsAbstract() && t->IsPossibleType(object);
  };
  for (const ast::Selection* sel : set.selections) {
    switch (sel->kind) {
      case ast::Kind::Field: {
        const auto* f = ast::As<ast::Field>(sel);
        if (SkippedBy(f->directives, read_variables)) break;
        std::string_view key = f->ResponseKey();
        CollectedField* entry = nullptr;
        // With 16 keys collected, the next field builds the index from all of them, and each later
        // new key is added to it as well. Leaving one out would give that key two entries.
        if (out.size() < kLinearKeys) {
          for (CollectedField& c : out) {
            if (c.response_key == key) entry = &c;
          }
        } else {
          // Many keys (aliases): an index keeps grouping linear.
          if (index.empty()) {
            for (size_t i = 0; i < out.size(); ++i) index.emplace(out[i].response_key, i);
          }
          auto it = index.find(key);
          if (it != index.end()) entry = &out[it->second];
        }
        if (entry == nullptr) {
          // The first field with a response key supplies its node, definition and functions; later
          // ones add only their sub-selections. A name the type does not have is kept with a null
          // definition, and execution throws on it.
          const schema::Field* def = schema().LookupField(object, f->name.value);
          out.push_back(CollectedField{key,
                                       f,
                                       def,
                                       {},
                                       def == nullptr ? nullptr : table_.Find(def),
                                       def == nullptr ? nullptr : table_.FindRoot(def)});
          if (!index.empty()) index.emplace(key, out.size() - 1);
          // Taken again after push_back, which may have moved the elements.
          entry = &out.back();
        }
        if (f->selection_set != nullptr) entry->selections.push_back(f->selection_set);
        break;
      }
      case ast::Kind::InlineFragment: {
        const auto* f = ast::As<ast::InlineFragment>(sel);
        if (SkippedBy(f->directives, read_variables) || !applies(f->type_condition) || f->selection_set == nullptr) {
          break;
        }
        CollectInto(object, *f->selection_set, out, visited, index, read_variables);
        break;
      }
      case ast::Kind::FragmentSpread: {
        const auto* s = ast::As<ast::FragmentSpread>(sel);
        if (SkippedBy(s->directives, read_variables)) break;
        bool seen = false;
        for (std::string_view v : visited) seen = seen || v == s->name.value;
        if (seen) break;
        // Marked before expanding, so a fragment that leads back to itself ends here. A spread
        // dropped by a directive has not been marked, so a later spread of the same fragment still
        // counts.
        visited.push_back(s->name.value);
        const ast::FragmentDefinition* def = Fragment(s->name.value);
        if (def == nullptr || !applies(def->type_condition) || def->selection_set == nullptr) break;
        CollectInto(object, *def->selection_set, out, visited, index, read_variables);
        break;
      }
      default: break;
    }
  }
}

bool Executor::RunField(const schema::Type* type, const FieldContext& fc, const void* record, std::string& out) {
  FieldFunc fn = fc.field->fn;
  if (fn == nullptr) throw UnknownFieldFault(UnknownFieldText(fc.field->node->name.value));
  (void)type;
  return fn(*this, fc, record, out);
}

const CollectedFields& Executor::CollectCached(const schema::Type* object,
                                               std::span<const ast::SelectionSet* const> sets) {
  CollectionKey key;
  // The table is part of the key because collected fields hold function pointers taken from it.
  key.parts[0] = &table_;
  key.parts[1] = object;
  bool memo = sets.size() <= CollectionKey::kMaxSets;
  for (size_t i = 0; memo && i < sets.size(); ++i) key.parts[i + 2] = sets[i];
  DocumentMemo* shared = memo ? request_.operation->memo.get() : nullptr;
  if (shared != nullptr) {
    if (const CollectedFields* found = shared->Find(key)) return *found;
  }
  // Held while collecting too, so threads sharing this executor do not collect the same key twice.
  std::lock_guard lock(memo_mutex_);
  if (memo) {
    auto it = memo_.find(key);
    if (it != memo_.end()) return *it->second;
  } else {
    key.parts[1] = &key;  // a unique key: not shared
  }
  bool read_variables = false;
  CollectedFields collected = Collect(object, sets, read_variables);
  if (shared != nullptr && !read_variables) {
    // When the document's memo declines, collected is still intact and goes into this executor's
    // own map below.
    if (const CollectedFields* kept = shared->Add(key, collected)) return *kept;
  }
  auto fields = std::make_unique<CollectedFields>(std::move(collected));
  const CollectedFields& ref = *fields;
  // The address of the stored fields makes the key unique, as they stay allocated for as long as
  // the entry does. Such an entry is never looked up again; the map merely keeps the returned
  // reference valid.
  if (!memo) key.parts[2] = fields.get();
  memo_.emplace(key, std::move(fields));
  return ref;
}

bool Executor::ExecuteSelections(const schema::Type* type, std::span<const ast::SelectionSet* const> sets,
                                 const PathFrame* parent, const void* record, std::string& out) {
  const CollectedFields& fields = CollectCached(type, sets);
  // Remembered so that a null result can cut off everything written for this object, leaving what
  // came before it intact.
  size_t start = out.size();
  out += '{';
  bool invalid = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (OutputRefused(out)) {
      invalid = true;
      break;
    }
    if (i > 0) out += ',';
    AppendKey(out, f.response_key);
    out += ':';
    if (f.definition == nullptr) throw UnknownFieldFault(UnknownFieldText(f.node->name.value));
    if (f.definition == schema().TypenameField()) {
      AppendString(out, type->name);
      continue;
    }
    PathFrame frame{parent, f.response_key, -1};
    FieldContext fc{type, &f, &frame};
    // The loop goes on after a failed non-null field, so errors of its siblings are reported as
    // well, although the object ends up null.
    if (!RunField(type, fc, record, out) && f.definition->type->IsNonNull()) invalid = true;
  }
  if (invalid) {
    out.resize(start);
    out += "null";
    return false;
  }
  out += '}';
  return true;
}

bool Executor::ExecuteObject(const schema::Type* type, const FieldContext& fc, const void* record, std::string& out) {
  return ExecuteSelections(type, fc.field->selections, fc.path, record, out);
}

namespace {

// The data buffer's first size when no earlier answer of the document tells, the most an
// earlier answer may reserve, and the room kept beyond it for what the transport wraps around.
constexpr size_t kDataReserve = 256;
// Caps what one large answer makes the next reserve: an earlier size of 1000 reserves 1032 bytes,
// one of 100000 reserves 65568.
constexpr size_t kMaxDataReserve = size_t{64} << 10;
constexpr size_t kDataRoom = 32;

}  // namespace

// The root fields' outputs and path frames, stable while they run. Fields that run one after
// another (a single field, a mutation, a query whose fields do not wait) write straight into the
// data buffer, each opened with its key; fields that wait side by side write into buffers of
// their own, joined once all have ended.
struct Executor::RootRun {
  // Coroutines keep references into these slots, so they must not move during the run; this is why
  // they sit in a single member or a fixed array, not in a growing vector.
  struct Slot {
    PathFrame frame;
    std::string value;     // the data buffer (one) or a field's own (many, unless direct)
    FieldContext context;  // a coroutine field's, while it runs
  };
  const schema::Type* root;
  const CollectedFields& fields;
  const bool direct;
  Slot one;
  std::unique_ptr<Slot[]> many;
  size_t reserve;
  size_t invalid = 0;  // non-null fields that came out null

  RootRun(const schema::Type* r, const CollectedFields& f, size_t guess, bool in_order)
      : root(r), fields(f), direct(in_order || fields.size() <= 1), reserve(guess) {
    // A single field needs no array. With no fields at all the run is direct and ends as {}.
    if (fields.size() == 1) {
      one.frame = PathFrame{nullptr, fields[0].response_key, -1};
    } else {
      many = std::make_unique<Slot[]>(fields.size());
      for (size_t i = 0; i < fields.size(); ++i) many[i].frame = PathFrame{nullptr, fields[i].response_key, -1};
    }
    if (direct) {
      one.value.reserve(reserve);
      one.value += '{';
    }
  }
  Slot& slot(size_t i) { return many ? many[i] : one; }
  // Where field i writes, once for each field before it does: the data buffer after its key, or
  // its own buffer.
  std::string& Open(size_t i) {
    // In a direct run opening a field writes its comma and key, so a second call for the same
    // field would corrupt the output.
    if (!direct) return many[i].value;
    if (i > 0) one.value += ',';
    AppendKey(one.value, fields[i].response_key);
    one.value += ':';
    return one.value;
  }
  // A coroutine field ended with `valid`: a non-null one that came out null nulls the root.
  void Ended(size_t i, bool valid) {
    if (!valid && fields[i].definition->type->IsNonNull()) ++invalid;
  }
};

Executor::RootRun Executor::StartRoot(const schema::Type* root, bool concurrent) {
  const ast::SelectionSet* set = operation().operation->selection_set;
  const CollectedFields& fields = CollectCached(root, std::span<const ast::SelectionSet* const>(&set, 1));
  const DocumentMemo* memo = operation().memo.get();
  size_t last = memo != nullptr ? memo->last_data_size() : 0;
  // A mutation is always in order. A query is too when none of its fields wait, which saves the
  // separate buffers and the join.
  bool in_order = !concurrent ||
                  std::none_of(fields.begin(), fields.end(), [&](const CollectedField& f) { return WaitsAtRoot(f); });
  return RootRun(root, fields, last == 0 ? kDataReserve : std::min(last, kMaxDataReserve) + kDataRoom, in_order);
}

bool Executor::WaitsAtRoot(const CollectedField& f) const {
  return f.root_fn != nullptr && f.definition != schema().TypenameField();
}

// Returns false, with nothing written, for a field that must be awaited; the caller then passes it
// to CallRoot, which opens it. True means the field is finished, including its null check.
bool Executor::RunRootNow(RootRun& run, size_t i, bool concurrent) {
  const CollectedField& f = run.fields[i];
  if (f.definition == nullptr) throw UnknownFieldFault(UnknownFieldText(f.node->name.value));
  if (f.definition == schema().TypenameField()) {
    AppendString(run.Open(i), run.root->name);
    return true;
  }
  if (WaitsAtRoot(f)) return false;
  FieldContext fc{run.root, &f, &run.slot(i).frame};
  std::string& out = run.Open(i);
  // In a query, introspection's null does not null the root.
  bool introspection = concurrent && (f.definition == schema().SchemaField() || f.definition == schema().TypeField());
  // Only the root's own nullability is decided here; errors were recorded while the field ran.
  if (!RunField(run.root, fc, nullptr, out) && !introspection && f.definition->type->IsNonNull()) {
    ++run.invalid;
  }
  EndedRoot(run, i);
  return true;
}

void Executor::EndedRoot(RootRun& run, size_t i) {
  // A field's own buffer now counts beside the one being written; the data buffer counts as it grows.
  if (!run.direct) output_done_ += run.slot(i).value.capacity();
}

boost::asio::awaitable<bool> Executor::CallRoot(RootRun& run, size_t i) {
  RootRun::Slot& slot = run.slot(i);
  // Kept in the slot because the resolver's coroutine takes it by reference and may run after this
  // function has returned.
  slot.context = FieldContext{run.root, &run.fields[i], &slot.frame};
  return run.fields[i].root_fn(*this, slot.context, run.Open(i));
}

boost::asio::awaitable<void> Executor::RunRootCoroutine(RootRun& run, size_t i) {
  run.Ended(i, co_await CallRoot(run, i));
  EndedRoot(run, i);
}

std::string Executor::AssembleRoot(RootRun& run) {
  // A null in one non-null field, or refused output, discards the data of all root fields.
  if (run.invalid > 0 || output_refused_) return "null";
  std::string out;
  if (run.direct) {
    out = std::move(run.one.value);
    out += '}';
  } else {
    // An upper bound: two braces, and per field four characters for quotes, colon and comma. For
    // {"a":1,"b":22} it gives 2+6+7=15, where 14 are needed, so the joined text grows without
    // reallocating.
    size_t size = 2;
    for (size_t i = 0; i < run.fields.size(); ++i)
      size += run.fields[i].response_key.size() + run.slot(i).value.size() + 4;
    // The fields' buffers and the joined one are held at once for a moment.
    if (ReportOutput(output_done_ + std::max(size + kDataRoom, run.reserve))) return "null";
    out.reserve(std::max(size + kDataRoom, run.reserve));
    out += '{';
    for (size_t i = 0; i < run.fields.size(); ++i) {
      if (i > 0) out += ',';
      AppendKey(out, run.fields[i].response_key);
      out += ':';
      out += run.slot(i).value;
    }
    out += '}';
  }
  // Remembered only for answers with data, so a nulled one does not shrink the guess for the next
  // execution.
  if (DocumentMemo* memo = request_.operation->memo.get()) memo->set_last_data_size(out.size());
  return out;
}

std::string Executor::ExecuteRootInline(const schema::Type* root) {
  RootRun run = StartRoot(root, true);
  for (size_t i = 0; i < run.fields.size(); ++i) {
    // Run as a query, so a null from an introspection field leaves the rest of the data standing.
    if (!RunRootNow(run, i, true)) {
      throw std::logic_error("a root field that calls a resolver needs a coroutine");
    }
  }
  return AssembleRoot(run);
}

boost::asio::awaitable<std::string> Executor::ExecuteRoot(const schema::Type* root, bool concurrent) {
  namespace asio = boost::asio;
  RootRun run = StartRoot(root, concurrent);
  // A field awaited on its own is awaited from this frame, without a coroutine of its own.
  if (!concurrent) {
    for (size_t i = 0; i < run.fields.size(); ++i) {
      // Each mutation field has finished before the next one starts, so later fields see the
      // effects of earlier ones.
      if (RunRootNow(run, i, false)) continue;
      run.Ended(i, co_await CallRoot(run, i));
    }
    co_return AssembleRoot(run);
  }
  size_t waiting = 0;
  size_t first = 0;
  for (size_t i = 0; i < run.fields.size(); ++i) {
    // Fields that need no waiting are finished in this pass, ahead of any resolver. The count
    // rises only for those left over, and first marks where they begin.
    if (!RunRootNow(run, i, true) && waiting++ == 0) first = i;
  }
  if (waiting == 1) {
    run.Ended(first, co_await CallRoot(run, first));
    EndedRoot(run, first);
  } else if (waiting > 1) {
    // Each field runs as a coroutine of its own on this loop; the timer wakes this one when the
    // last has ended. A fault that escaped a field's trap is thrown on once all have ended.
    asio::any_io_executor loop = co_await asio::this_coro::executor;
    // Set to never expire by itself; only the cancel in the last completion ends the wait.
    asio::steady_timer all_done(loop, asio::steady_timer::time_point::max());
    size_t left = waiting;
    std::exception_ptr fault;
    for (size_t i = first; i < run.fields.size(); ++i) {
      if (!WaitsAtRoot(run.fields[i])) continue;
      asio::co_spawn(loop, RunRootCoroutine(run, i), [&](std::exception_ptr e) {
        // Only the first fault is kept. These handlers refer to locals of this frame, so it has to
        // wait for all of them even after a fault.
        if (e && !fault) fault = e;
        if (--left == 0) all_done.cancel();
      });
    }
    // If all fields have already ended, the cancel came before any wait and nothing would wake
    // this coroutine, so the wait is skipped.
    if (left > 0) {
      boost::system::error_code ec;
      // Cancelling completes the wait with an error code; redirecting it keeps that from being
      // thrown.
      co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (fault) std::rethrow_exception(fault);
  }
  co_return AssembleRoot(run);
}

// start is the output's size before the field wrote anything, so a half-written value is replaced
// by a whole null. The request's own recover function builds the error if there is one.
void Executor::Recover(const FieldContext& fc, std::string& out, size_t start, std::string_view fault) {
  out.resize(start);
  out += "null";
  GraphQLError err = request_.operation->recover ? request_.operation->recover(fault)
                                                 : DefaultRecover(fault, http::RequestIdOf(request_.values));
  AddError(fc, std::move(err));
}

// Must be given a non-null exception. An unknown field is passed on and ends the execution, while
// any other exception costs just this field.
void Executor::TrapFault(const FieldContext& fc, std::string& out, size_t start, std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const UnknownFieldFault&) {
    throw;
  } catch (const std::exception& e) {
    Recover(fc, out, start, e.what());
  } catch (...) {
    Recover(fc, out, start, "unknown fault");
  }
}

void Executor::AddError(const FieldContext& fc, GraphQLError error) {
  // A path set by the caller is kept, as argument errors point one step below the field.
  if (error.path.empty()) error.path = MaterialisePath(fc.path);
  request_.errors->Add(std::move(error));
}

void Executor::AddError(const FieldContext& fc, const Error& failure) {
  // Internal failures reach the client only as the general text, unless the operation exposes
  // them. The real message goes to the log with a dotted path such as staff.0.name.
  if (failure.internal && !request_.operation->expose_internal_errors) {
    GraphQLError hidden{std::string(kInternalSystemError)};
    hidden.path = MaterialisePath(fc.path);
    // The text stays here, where the request's id finds it.
    std::string where;
    for (const PathSegment& s : hidden.path) {
      if (!where.empty()) where += '.';
      where += s.IsIndex() ? std::to_string(s.index) : s.key;
    }
    std::string_view id = http::RequestIdOf(request_.values);
    std::string line;
    // In text format the request id is also put into the line itself.
    if (platform::log::CurrentFormat() == platform::log::Format::kText && !id.empty()) {
      line += "request ";
      line += id;
      line += ": ";
    }
    line += where + ": answered \"" + std::string(kInternalSystemError) + "\" for: " + failure.message;
    platform::log::Print(platform::log::Level::kError, line, {id});
    AddError(fc, std::move(hidden));
    return;
  }
  GraphQLError error(failure.message);
  if (!failure.extensions.empty()) {
    // Extensions arrive as JSON text. Text that does not parse, or is not an object, is dropped
    // and the message is still reported.
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(failure.extensions, ec);
    if (!ec && parsed.is_object()) {
      for (const auto& member : parsed.get_object())
        error.extensions.insert_or_assign(std::string(member.key()), member.value());
    }
  }
  AddError(fc, std::move(error));
}

void Executor::AddNullError(const FieldContext& fc) {
  if (output_refused_) return;  // the nulls of a stopped execution are not the schema's
  Path path = MaterialisePath(fc.path);
  // A null caused by a failure already recorded at this path needs no second error.
  if (request_.errors->HasErrorAt(path)) return;
  GraphQLError error("the requested element is null which the schema does not allow");
  error.path = std::move(path);
  request_.errors->Add(std::move(error));
}

// No value means a variable that was not provided, which differs from an explicit null. Numbers
// keep their literal text, so 12.50 loses neither digits nor precision.
std::optional<JsonValue> Executor::ValueOf(const ast::Value& value) const {
  switch (value.kind) {
    case ast::Kind::Variable: {
      const JsonValue* v = FindMember(request_.operation->variables, ast::As<ast::Variable>(value).name.value);
      if (v == nullptr) return std::nullopt;
      return *v;
    }
    case ast::Kind::IntValue: return JsonValue::Number(std::string(ast::As<ast::IntValue>(value).text));
    case ast::Kind::FloatValue: return JsonValue::Number(std::string(ast::As<ast::FloatValue>(value).text));
    case ast::Kind::StringValue: return JsonValue(std::string(ast::As<ast::StringValue>(value).value));
    case ast::Kind::BooleanValue: return JsonValue(ast::As<ast::BooleanValue>(value).value);
    case ast::Kind::EnumValue: return JsonValue(std::string(ast::As<ast::EnumValue>(value).value));
    case ast::Kind::ListValue: {
      JsonArray items;
      for (const ast::Value* v : ast::As<ast::ListValue>(value).values) {
        std::optional<JsonValue> item = ValueOf(*v);
        // A list item without a value keeps its place as a default JsonValue, so later items do
        // not shift; an object member without one is left out.
        items.push_back(item ? std::move(*item) : JsonValue());
      }
      return JsonValue(std::move(items));
    }
    case ast::Kind::ObjectValue: {
      JsonObject members;
      for (const ast::ObjectField* f : ast::As<ast::ObjectValue>(value).fields) {
        std::optional<JsonValue> v = ValueOf(*f->value);
        if (v) members.push_back(JsonMember{std::string(f->name.value), std::move(*v)});
      }
      return JsonValue(std::move(members));
    }
    default: return JsonValue();
  }
}

RawArguments Executor::RawArgumentsOf(const FieldContext& fc) const {
  const schema::Field* def = fc.field->definition;
  RawArguments raw(def->args.size());
  for (size_t i = 0; i < def->args.size(); ++i) {
    const schema::InputValue& arg = def->args[i];
    for (const ast::Argument* a : fc.field->node->arguments) {
      if (a->name.value != arg.name) continue;
      if (a->value->kind == ast::Kind::Variable) {
        const JsonValue* v = FindMember(request_.operation->variables, ast::As<ast::Variable>(*a->value).name.value);
        // Refers to the request's variables instead of copying them, so the result must not
        // outlive them. Literals and defaults are owned by the result.
        if (v != nullptr) raw[i] = RawArgument::Referring(*v);
      } else if (std::optional<JsonValue> v = ValueOf(*a->value)) {
        raw[i] = std::move(*v);
      }
      break;
    }
    // The default covers an argument that is absent or whose variable has no value. An explicit
    // null counts as given and keeps the default out.
    if (!raw[i] && arg.default_value != nullptr) {
      if (std::optional<JsonValue> v = ValueOf(*arg.default_value)) raw[i] = std::move(*v);
    }
  }
  return raw;
}

// Uses a different escaping mode from the error writer, which passes kJsonResponseChecked.
void AppendString(std::string& out, std::string_view text) {
  encoding::AppendJsonString(out, text, encoding::kJsonResponse);
}

}  // namespace platform::graphql::execution
