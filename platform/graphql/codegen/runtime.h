#pragma once
// What generated bindings share: argument coercion into plain values, the conversions of resolver
// results and record members into JSON, and the complexity argument map. Written once here so the
// generated text stays a list of small, readable calls.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/graphql/execution/coerce.h"
#include "platform/graphql/execution/executor.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::codegen {

using execution::Executor;
using execution::FieldContext;
using execution::RawArguments;

// ---- argument coercion -----------------------------------------------------------------------

// A failed conversion of the argument at `index` (declaration order).
struct ArgError {
  size_t index;
  Error error;
};
using MaybeArgError = std::optional<ArgError>;

inline MaybeError UnmarshalFloat(const JsonValue& value, double& out) {
  const JsonNumber* n = value.AsNumber();
  if (n == nullptr) return Error{"value is not a float"};
  const char* end = n->text.data() + n->text.size();
  auto [ptr, ec] = std::from_chars(n->text.data(), end, out);
  if (ec != std::errc() || ptr != end) return Error{n->text + " is not a float"};
  return std::nullopt;
}

// A required argument; one without a value (validation lets none through) is the type's zero.
template <auto Unmarshal, class T>
MaybeArgError Required(const RawArguments& raw, size_t i, T& out) {
  out = T{};
  if (!raw[i]) return std::nullopt;
  if (MaybeError e = Unmarshal(*raw[i], out)) return ArgError{i, std::move(*e)};
  return std::nullopt;
}

// An optional argument: missing or null is absent.
template <auto Unmarshal, class T>
MaybeArgError Optional(const RawArguments& raw, size_t i, std::optional<T>& out) {
  out.reset();
  if (!raw[i] || raw[i]->IsNull()) return std::nullopt;
  T v{};
  if (MaybeError e = Unmarshal(*raw[i], v)) return ArgError{i, std::move(*e)};
  out = std::move(v);
  return std::nullopt;
}

// Coerces the field's raw arguments into `args`. A failure is recorded at the field's path
// followed by the argument's name, and the resolver is not called.
template <class Args>
bool FieldArgs(Executor& ex, const FieldContext& fc, MaybeArgError (*coerce)(const RawArguments&, Args&), Args& args) {
  MaybeArgError e = coerce(ex.RawArgumentsOf(fc), args);
  if (!e) return true;
  GraphQLError err(e->error.message);
  err.path = execution::MaterialisePath(fc.path);
  err.path.push_back(PathSegment::Key(fc.field->definition->args[e->index].name));
  ex.AddError(fc, std::move(err));
  return false;
}

// The raw argument map of type.field in declaration order, from a name-to-value map.
inline RawArguments RawFromMap(const schema::Schema& s, std::string_view type, std::string_view field,
                               const JsonObject& raw_args) {
  const schema::Type* t = s.FindType(type);
  const schema::Field* f = t == nullptr ? nullptr : s.LookupField(t, field);
  RawArguments raw;
  if (f == nullptr) return raw;
  raw.resize(f->args.size());
  for (size_t i = 0; i < f->args.size(); ++i) {
    if (const JsonValue* v = FindMember(raw_args, f->args[i].name)) raw[i] = execution::RawArgument::Referring(*v);
  }
  return raw;
}

// ---- output conversions ----------------------------------------------------------------------
// Each writes the value and returns whether it is non-null.

inline bool WriteValue(std::string& out, const std::string& v) {
  execution::AppendString(out, v);
  return true;
}
inline bool WriteValue(std::string& out, int64_t v) {
  out += std::to_string(v);
  return true;
}
inline bool WriteValue(std::string& out, bool v) {
  out += v ? "true" : "false";
  return true;
}
inline bool WriteValue(std::string& out, double v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
  return true;
}
template <class T>
bool WriteValue(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
    return false;
  }
  return WriteValue(out, *v);
}

// Whether a record member of type M answers a field whose value is V: V itself, or for a nullable
// field also std::optional<V> (absent is written as null).
template <class M, class V, bool kNonNull>
concept Answers = std::same_as<std::remove_cvref_t<M>, V> ||
    (!kNonNull && std::same_as<std::remove_cvref_t<M>, std::optional<V>>);

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

// A record member field: reads member M of the record being marshalled.
template <auto M>
bool Member(Executor&, const FieldContext&, const void* record, std::string& out) {
  using Record = typename MemberOf<decltype(M)>::Record;
  return WriteValue(out, static_cast<const Record*>(record)->*M);
}

template <class T>
using Marshaller = bool (*)(Executor&, const FieldContext&, const T*, std::string&);

// A resolver's failure at the field's path; true when there was one.
template <class T>
bool Failed(Executor& ex, const FieldContext& fc, const Result<T>& r, std::string& out) {
  if (!r.error) return false;
  ex.AddError(fc, *r.error);
  out += "null";
  return true;
}

// An object result: the failure, or no record (the null error where the schema forbids null),
// else the object.
template <class T>
bool ObjectResult(Executor& ex, const FieldContext& fc, const Result<T>& r, Marshaller<T> marshal, bool non_null,
                  std::string& out) {
  if (Failed(ex, fc, r, out)) return false;
  if (!r.value) {
    if (non_null) ex.AddNullError(fc);
    out += "null";
    return false;
  }
  return marshal(ex, fc, r.value.get(), out);
}

// A list of objects: no list without a failure is the empty list; an empty element is null.
template <class T>
bool ListResult(Executor& ex, const FieldContext& fc, const Result<std::vector<std::unique_ptr<T>>>& r,
                Marshaller<T> marshal, bool non_null_elements, std::string& out) {
  if (Failed(ex, fc, r, out)) return false;
  static const std::vector<std::unique_ptr<T>> kEmpty;
  const std::vector<std::unique_ptr<T>>& list = r.value ? *r.value : kEmpty;
  bool valid = ex.ExecuteList(
      fc, list,
      [&](const FieldContext& efc, const std::unique_ptr<T>& item, std::string& o) {
        if (!item) {
          if (non_null_elements) ex.AddNullError(efc);
          o += "null";
          return !non_null_elements;
        }
        return marshal(ex, efc, item.get(), o) || !non_null_elements;
      },
      out);
  return valid;
}

// A scalar result: the failure, or no value (null), else the value.
template <class T>
bool ScalarResult(Executor& ex, const FieldContext& fc, const Result<T>& r, bool non_null, std::string& out) {
  if (Failed(ex, fc, r, out)) return false;
  if (!r.value) {
    if (non_null) ex.AddNullError(fc);
    out += "null";
    return false;
  }
  return WriteValue(out, *r.value);
}

}  // namespace platform::graphql::codegen
