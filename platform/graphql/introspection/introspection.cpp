/*
 * Answers introspection queries by running small field functions over the schema's own records.
 * Bind walks a constant table of type name, field name and function, and enters those that the
 * schema knows into the executor's field table. A query starts at Query___schema or Query___type,
 * which first check whether introspection is disabled and then hand a record to ExecuteObject.
 * From there the executor calls the bound functions with an untyped record pointer, which they
 * cast back, and nested objects and lists go through Object and ObjectList into the executor
 * again. The output is appended to one string along the way.
 */
#include "platform/graphql/introspection/introspection.h"

#include <type_traits>
#include <vector>

#include "platform/graphql/execution/coerce.h"

namespace platform::graphql::introspection {

using execution::Executor;
using execution::FieldContext;
using schema::TypeKind;

namespace {

// The scalar helpers share one convention with the field functions: true after a value was
// written, false after null was written. Something must be appended in both cases, since the
// result is built in place.
bool Str(std::string& out, std::string_view text) {
  execution::AppendString(out, text);
  return true;
}

// Descriptions and reasons: null when absent or empty.
bool OptStr(std::string& out, const std::optional<std::string>& text) {
  if (!text || text->empty()) {
    out += "null";
    return false;
  }
  return Str(out, *text);
}

bool Bool(std::string& out, bool b) {
  out += b ? "true" : "false";
  return true;
}

// Strips the list and non-null wrappers from the field's declared type, so a field declared as
// [__Field!]! gives __Field, the object type whose sub-selection is to run.
const schema::Type* Named(const FieldContext& fc) { return fc.field->definition->type->Named(); }

// A nullable or non-null object member: null for a missing record (an error only when non-null).
bool Object(Executor& ex, const FieldContext& fc, const void* record, std::string& out) {
  if (record == nullptr) {
    // Null is written and false returned either way; the declared type decides only whether an
    // error is recorded too. A missing mutationType, nullable in the standard introspection
    // schema, is therefore a plain null.
    if (fc.field->definition->type->IsNonNull()) ex.AddNullError(fc);
    out += "null";
    return false;
  }
  return ex.ExecuteObject(Named(fc), fc, record, out);
}

// Gives the record pointer for a list element. A pointer element already is the record, while an
// element held by value is passed by its address. Taking the address of a pointer element instead
// would make As read the pointer's own bytes as a schema record.
template <class T>
const void* Rec(const T& item) {
  if constexpr (std::is_pointer_v<T>) {
    return item;
  } else {
    return &item;
  }
}

// The element type is resolved once for the whole list, and each element then runs under its own
// context efc. The callers below often pass a local vector, so its elements must stay in place
// until ExecuteList returns.
template <class Items>
bool ObjectList(Executor& ex, const FieldContext& fc, const Items& items, std::string& out) {
  const schema::Type* t = Named(fc);
  return ex.ExecuteList(
      fc, items,
      [&](const FieldContext& efc, const auto& item, std::string& o) { return ex.ExecuteObject(t, efc, Rec(item), o); },
      out);
}

// Looks for the argument by name because its position depends on the field's definition. A field
// that does not declare it yields false, so deprecated members are then left out.
bool IncludeDeprecated(Executor& ex, const FieldContext& fc) {
  bool include = false;
  const schema::Field* def = fc.field->definition;
  execution::RawArguments raw = ex.RawArgumentsOf(fc);
  for (size_t i = 0; i < def->args.size(); ++i) {
    if (def->args[i].name == "includeDeprecated") execution::ArgBool(ex, fc, raw, i, include);
  }
  return include;
}

// An unchecked cast from void: nothing at run time verifies T. It holds because kBindings pairs
// each type name with functions that cast to that type's record, and because the callers of
// ExecuteObject pass a record matching the object type. Breaking either pairing is undefined
// behaviour.
template <class T>
const T* As(const void* record) {
  return static_cast<const T*>(record);
}

using Fn = execution::FieldFunc;

// One row of the table below. The views refer to string literals, so they stay valid for the whole
// run.
struct Binding {
  std::string_view type;
  std::string_view field;
  Fn fn;
};

// ---- __Schema ----

bool Schema_description(Executor&, const FieldContext&, const void* r, std::string& out) {
  return OptStr(out, As<schema::Schema>(r)->Description());
}
bool Schema_types(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return ObjectList(ex, fc, As<schema::Schema>(r)->TypesSorted(), out);
}
bool Schema_queryType(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return Object(ex, fc, As<schema::Schema>(r)->QueryType(), out);
}
// A null from MutationType() goes straight to Object, which handles it; the same holds for the
// subscription type.
bool Schema_mutationType(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return Object(ex, fc, As<schema::Schema>(r)->MutationType(), out);
}
bool Schema_subscriptionType(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return Object(ex, fc, As<schema::Schema>(r)->SubscriptionType(), out);
}
bool Schema_directives(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return ObjectList(ex, fc, As<schema::Schema>(r)->DirectivesSorted(), out);
}

// ---- __Type ----

bool Type_kind(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Str(out, schema::TypeKindName(As<schema::Type>(r)->kind));
}
// List and non-null wrappers have no name of their own. A client that gets null here follows
// ofType inwards until it reaches a named type.
bool Type_name(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  if (t->IsWrapper()) {
    out += "null";
    return false;
  }
  return Str(out, t->name);
}
bool Type_description(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  if (t->IsWrapper()) {
    out += "null";
    return false;
  }
  return OptStr(out, t->description);
}
// Only a scalar can carry this URL, so the kind is tested before the optional is read.
bool Type_specifiedByURL(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  if (t->kind != TypeKind::Scalar || !t->specified_by_url) {
    out += "null";
    return false;
  }
  return Str(out, *t->specified_by_url);
}
// Kinds other than object and interface leave the vector empty and hand on an empty list.
bool Type_fields(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  bool include = IncludeDeprecated(ex, fc);
  std::vector<const schema::Field*> fields;
  if (t->kind == TypeKind::Object || t->kind == TypeKind::Interface) {
    // The full count is an upper bound, since the filters below can only drop fields.
    fields.reserve(t->fields.size());
    for (const schema::Field* f : t->fields) {
      // Names that begin with two underscores are reserved for introspection. This keeps such
      // fields, if the type's list holds them, from being reported as ordinary members;
      // includeDeprecated has no influence on it.
      if (f->name.starts_with("__")) continue;
      if (f->is_deprecated && !include) continue;
      fields.push_back(f);
    }
  }
  return ObjectList(ex, fc, fields, out);
}
bool Type_interfaces(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  // The shared empty list stands in for kinds that have no interfaces to report; being static, it
  // is built once and outlives the call.
  static const std::vector<const schema::Type*> kNone;
  return ObjectList(ex, fc, t->kind == TypeKind::Object ? t->interfaces : kNone, out);
}
bool Type_possibleTypes(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  static const std::vector<const schema::Type*> kNone;
  // Only interfaces and unions are abstract, so a concrete type hands on the empty list here
  // whatever its possible_types holds.
  bool abstract = t->kind == TypeKind::Interface || t->kind == TypeKind::Union;
  return ObjectList(ex, fc, abstract ? t->possible_types : kNone, out);
}
bool Type_enumValues(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  bool include = IncludeDeprecated(ex, fc);
  std::vector<const schema::EnumValue*> values;
  if (t->kind == TypeKind::Enum) {
    // The loop variable has to be a reference. The vector keeps addresses of the schema's own enum
    // values, and the address of a loop copy would dangle by the time ObjectList reads it.
    for (const schema::EnumValue& v : t->enum_values) {
      if (!v.is_deprecated || include) values.push_back(&v);
    }
  }
  return ObjectList(ex, fc, values, out);
}
// No deprecation filter is applied here, unlike in the argument lists: every input field is passed
// on, and isDeprecated tells a client which ones are deprecated.
bool Type_inputFields(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* t = As<schema::Type>(r);
  std::vector<const schema::InputValue*> fields;
  if (t->kind == TypeKind::InputObject) {
    for (const schema::InputValue& v : t->input_fields) fields.push_back(&v);
  }
  return ObjectList(ex, fc, fields, out);
}
// Peels off one wrapper per step. For [String!]! a client sees non-null, list, non-null and then
// String, where IsWrapper() is false and the chain ends with null.
bool Type_ofType(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return Object(ex, fc, As<schema::Type>(r)->IsWrapper() ? As<schema::Type>(r)->of_type : nullptr, out);
}

// ---- __Field ----

bool Field_name(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Str(out, As<schema::Field>(r)->name);
}
bool Field_description(Executor&, const FieldContext&, const void* r, std::string& out) {
  return OptStr(out, As<schema::Field>(r)->description);
}
// Filters like Type_fields, but over arguments stored by value, so the vector collects their
// addresses inside the field definition.
bool Field_args(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* f = As<schema::Field>(r);
  bool include = IncludeDeprecated(ex, fc);
  std::vector<const schema::InputValue*> args;
  args.reserve(f->args.size());
  for (const schema::InputValue& a : f->args) {
    if (!a.is_deprecated || include) args.push_back(&a);
  }
  return ObjectList(ex, fc, args, out);
}
// Two types meet here: the record is the described field's type with its wrappers intact, while
// Object takes the type to execute, __Type, from fc. Unwrapping the record would hide lists and
// non-null from the client.
bool Field_type(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return Object(ex, fc, As<schema::Field>(r)->type, out);
}
bool Field_isDeprecated(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Bool(out, As<schema::Field>(r)->is_deprecated);
}
// The flag decides before the text: a reason stored on a field that is not deprecated stays
// hidden, and a deprecated field with an empty reason still gives null.
bool Field_deprecationReason(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* f = As<schema::Field>(r);
  if (!f->is_deprecated) {
    out += "null";
    return false;
  }
  return OptStr(out, f->deprecation_reason);
}

// ---- __InputValue ----

bool Input_name(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Str(out, As<schema::InputValue>(r)->name);
}
bool Input_description(Executor&, const FieldContext&, const void* r, std::string& out) {
  return OptStr(out, As<schema::InputValue>(r)->description);
}
bool Input_type(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return Object(ex, fc, As<schema::InputValue>(r)->type, out);
}
bool Input_defaultValue(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* v = As<schema::InputValue>(r);
  // Tests presence only, so an empty default text is written as a string and not turned into null
  // as OptStr would do.
  if (!v->default_value_text) {
    out += "null";
    return false;
  }
  return Str(out, *v->default_value_text);
}
bool Input_isDeprecated(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Bool(out, As<schema::InputValue>(r)->is_deprecated);
}
bool Input_deprecationReason(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* v = As<schema::InputValue>(r);
  if (!v->is_deprecated) {
    out += "null";
    return false;
  }
  return OptStr(out, v->deprecation_reason);
}

// ---- __EnumValue ----

bool Enum_name(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Str(out, As<schema::EnumValue>(r)->name);
}
bool Enum_description(Executor&, const FieldContext&, const void* r, std::string& out) {
  return OptStr(out, As<schema::EnumValue>(r)->description);
}
bool Enum_isDeprecated(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Bool(out, As<schema::EnumValue>(r)->is_deprecated);
}
bool Enum_deprecationReason(Executor&, const FieldContext&, const void* r, std::string& out) {
  const auto* v = As<schema::EnumValue>(r);
  if (!v->is_deprecated) {
    out += "null";
    return false;
  }
  return OptStr(out, v->deprecation_reason);
}

// ---- __Directive ----

bool Directive_name(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Str(out, As<schema::Directive>(r)->name);
}
bool Directive_description(Executor&, const FieldContext&, const void* r, std::string& out) {
  return OptStr(out, As<schema::Directive>(r)->description);
}
// Locations are enum values without a sub-selection, so this calls ExecuteList directly and writes
// each name as a string instead of going through ObjectList.
bool Directive_locations(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  return ex.ExecuteList(
      fc, As<schema::Directive>(r)->locations,
      [](const FieldContext&, schema::DirectiveLocation l, std::string& o) {
        return Str(o, schema::DirectiveLocationName(l));
      },
      out);
}
bool Directive_args(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  const auto* d = As<schema::Directive>(r);
  bool include = IncludeDeprecated(ex, fc);
  std::vector<const schema::InputValue*> args;
  for (const schema::InputValue& a : d->args) {
    if (!a.is_deprecated || include) args.push_back(&a);
  }
  return ObjectList(ex, fc, args, out);
}
bool Directive_isRepeatable(Executor&, const FieldContext&, const void* r, std::string& out) {
  return Bool(out, As<schema::Directive>(r)->is_repeatable);
}

// ---- root fields ----

bool Disabled(Executor& ex, const FieldContext& fc, std::string& out) {
  if (!ex.operation().disable_introspection) return false;
  ex.AddError(fc, GraphQLError("introspection disabled"));
  out += "null";
  return true;
}

// The parent record is ignored; the record to describe is the executor's own schema.
bool Query___schema(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  if (Disabled(ex, fc, out)) return false;
  return ex.Trap(fc, out, [&] { return ___Schema(ex, fc, &ex.schema(), out); });
}

bool Query___type(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  if (Disabled(ex, fc, out)) return false;
  execution::RawArguments raw = ex.RawArgumentsOf(fc);
  std::string name;
  // Index 0 is the name argument, the sole argument that GraphQL defines for __type. If it can't
  // be read, the field ends as null before any lookup.
  if (!execution::ArgString(ex, fc, raw, 0, name)) {
    out += "null";
    return false;
  }
  return ex.Trap(fc, out, [&] {
    const schema::Type* t = ex.schema().FindType(name);
    // An unknown type name is a normal answer, not a failure: null is written and no error is
    // added here. The test must also come before ___Type, which passes its record on unchecked.
    if (t == nullptr) {
      out += "null";
      return false;
    }
    return ___Type(ex, fc, t, out);
  });
}

// Row order has no meaning, as Bind looks up each row by name. A new row needs a function that
// casts to the record of its type: schema::Type for __Type, schema::InputValue for __InputValue
// and so on.
constexpr Binding kBindings[] = {
    {"__Schema", "description", Schema_description},
    {"__Schema", "types", Schema_types},
    {"__Schema", "queryType", Schema_queryType},
    {"__Schema", "mutationType", Schema_mutationType},
    {"__Schema", "subscriptionType", Schema_subscriptionType},
    {"__Schema", "directives", Schema_directives},
    {"__Type", "kind", Type_kind},
    {"__Type", "name", Type_name},
    {"__Type", "description", Type_description},
    {"__Type", "specifiedByURL", Type_specifiedByURL},
    {"__Type", "fields", Type_fields},
    {"__Type", "interfaces", Type_interfaces},
    {"__Type", "possibleTypes", Type_possibleTypes},
    {"__Type", "enumValues", Type_enumValues},
    {"__Type", "inputFields", Type_inputFields},
    {"__Type", "ofType", Type_ofType},
    {"__Field", "name", Field_name},
    {"__Field", "description", Field_description},
    {"__Field", "args", Field_args},
    {"__Field", "type", Field_type},
    {"__Field", "isDeprecated", Field_isDeprecated},
    {"__Field", "deprecationReason", Field_deprecationReason},
    {"__InputValue", "name", Input_name},
    {"__InputValue", "description", Input_description},
    {"__InputValue", "type", Input_type},
    {"__InputValue", "defaultValue", Input_defaultValue},
    {"__InputValue", "isDeprecated", Input_isDeprecated},
    {"__InputValue", "deprecationReason", Input_deprecationReason},
    {"__EnumValue", "name", Enum_name},
    {"__EnumValue", "description", Enum_description},
    {"__EnumValue", "isDeprecated", Enum_isDeprecated},
    {"__EnumValue", "deprecationReason", Enum_deprecationReason},
    {"__Directive", "name", Directive_name},
    {"__Directive", "description", Directive_description},
    {"__Directive", "locations", Directive_locations},
    {"__Directive", "args", Directive_args},
    {"__Directive", "isRepeatable", Directive_isRepeatable},
};

}  // namespace

// The executor's schema supplies the __Schema object type, found by name, while s is the record
// being described. The field's declared type in fc is not consulted.
bool ___Schema(Executor& ex, const FieldContext& fc, const schema::Schema* s, std::string& out) {
  return ex.ExecuteObject(ex.schema().FindType("__Schema"), fc, s, out);
}

bool ___Type(Executor& ex, const FieldContext& fc, const schema::Type* t, std::string& out) {
  return ex.ExecuteObject(ex.schema().FindType("__Type"), fc, t, out);
}

// Does its own lookup instead of calling FieldTable::Bind, which throws when a name is missing.
void Bind(execution::FieldTable& table) {
  const schema::Schema& s = table.schema();
  for (const Binding& b : kBindings) {
    // Members that this schema's introspection types lack (isDeprecated on __InputValue, say)
    // are simply not bound.
    const schema::Type* t = s.FindType(b.type);
    const schema::Field* f = t == nullptr ? nullptr : s.LookupField(t, b.field);
    if (f != nullptr) table.BindField(f, b.fn);
  }
  // BindField reads the field's id, so a schema without these root fields must be caught here
  // before the call.
  if (s.SchemaField() != nullptr) table.BindField(s.SchemaField(), Query___schema);
  if (s.TypeField() != nullptr) table.BindField(s.TypeField(), Query___type);
}

}  // namespace platform::graphql::introspection
