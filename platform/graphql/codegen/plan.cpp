/*
 * Turns a built schema and the record bindings into the plan that the emitters write from. The
 * sources are parsed a second time, only to learn the file and line of types and fields for
 * messages. Planner first describes every object type and field, then marks the types that root
 * fields return, then binds records to them and fills in the result types that depend on those
 * records. Problems are collected in the plan's errors instead of stopping the run, so a plan is
 * complete only when that list is empty.
 */
#include "platform/graphql/codegen/plan.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/graphql/codegen/names.h"
#include "platform/graphql/language/parser.h"

namespace platform::graphql::codegen {

namespace {

// Places of object types and their fields, read from each source on its own.
struct Places {
  std::map<std::string, Where, std::less<>> types;                           // first declaration
  std::map<std::pair<std::string, std::string>, Where, std::less<>> fields;  // type, field
};

Places FindPlaces(std::span<const schema::Source> sources) {
  Places places;
  ParseOptions options;
  // Lets a source without definitions parse.
  options.allow_empty = true;
  for (const schema::Source& source : sources) {
    ParseResult parsed = Parse(std::string(source.text), options);
    if (!parsed) continue;  // the schema build reports it
    for (const ast::Definition* d : parsed.document->definitions) {
      if (!ast::IsTypeDefinitionKind(d->kind) && !ast::IsTypeExtensionKind(d->kind)) continue;
      // A schema extension has no name, so it must be left out before the cast to a named
      // definition below.
      if (d->kind == ast::Kind::SchemaExtension) continue;
      std::string type(ast::As<ast::TypeDefinition>(d)->name.value);
      // emplace keeps the first entry, so a type declared or extended again in a later source
      // still points at its first place. The line counts within its own source, as each one is
      // parsed separately.
      places.types.emplace(type, Where{source.name, d->line});
      if (d->kind != ast::Kind::ObjectTypeDefinition && d->kind != ast::Kind::ObjectTypeExtension) continue;
      const auto* t = ast::As<ast::ObjectTypeDefinition>(d);
      for (const ast::FieldDefinition* f : t->fields) {
        places.fields.emplace(std::make_pair(type, std::string(f->name.value)), Where{source.name, f->line});
      }
    }
  }
  return places;
}

struct ScalarCpp {
  std::string_view scalar;
  std::string_view value;      // C++ value type
  std::string_view param;      // resolver parameter of the non-null form
  std::string_view unmarshal;  // input conversion
};

// One row per built-in scalar. Strings are passed to resolvers by const reference and the small
// types by value. A custom scalar has no row, so FindScalar returns null for it and the caller
// reports an error.
constexpr ScalarCpp kScalars[] = {
    {"String", "std::string", "const std::string&", "gql::execution::UnmarshalString"},
    {"ID", "std::string", "const std::string&", "gql::execution::UnmarshalID"},
    {"Int", "int64_t", "int64_t", "gql::execution::UnmarshalInt"},
    {"Float", "double", "double", "rt::UnmarshalFloat"},
    {"Boolean", "bool", "bool", "gql::execution::UnmarshalBoolean"},
};

const ScalarCpp* FindScalar(const schema::Type* named) {
  if (named->kind != schema::TypeKind::Scalar) return nullptr;
  for (const ScalarCpp& s : kScalars) {
    if (s.scalar == named->name) return &s;
  }
  return nullptr;
}

// Holds references to the schema and the records, so both must outlive it. Run moves the plan out
// and is meant to be called once per Planner.
class Planner {
 public:
  Planner(const schema::Schema& schema, std::span<const schema::Source> sources, const Records& records)
      : schema_(schema), places_(FindPlaces(sources)), records_(records) {}

  Plan Run() {
    for (const schema::Type* t : schema_.Types()) {
      if (t->built_in || t->kind == schema::TypeKind::Scalar) continue;
      if (t->kind != schema::TypeKind::Object) {
        Fail(TypeWhere(t), "type " + t->name + ": only object types are supported, not " +
                               std::string(schema::TypeKindName(t->kind)));
        continue;
      }
      plan_.types.push_back(MakeType(t));
    }
    if (schema_.SubscriptionType() != nullptr) {
      Fail(TypeWhere(schema_.SubscriptionType()), "subscriptions are not supported");
    }
    // Order matters: marking needs the object names set by MakeField for all types, and binding
    // needs the reachable flags.
    MarkReachable();
    BindRecords();
    return std::move(plan_);
  }

 private:
  Where TypeWhere(const schema::Type* t) const {
    auto it = places_.types.find(t->name);
    return it == places_.types.end() ? Where{"<schema>", 0} : it->second;
  }
  Where FieldWhere(const schema::Type* t, const schema::Field* f) const {
    auto it = places_.fields.find(std::make_pair(t->name, f->name));
    return it == places_.fields.end() ? TypeWhere(t) : it->second;
  }
  void Fail(const Where& where, const std::string& message) { plan_.errors.push_back(where.Text() + ": " + message); }

  bool IsRoot(const schema::Type* t) const { return t == schema_.QueryType() || t == schema_.MutationType(); }

  TypePlan MakeType(const schema::Type* t) {
    TypePlan tp;
    tp.type = t;
    tp.name = t->name;
    tp.where = TypeWhere(t);
    tp.root = IsRoot(t);
    for (const schema::Field* f : t->fields) {
      if (f->name.starts_with("__")) continue;  // __schema and __type: the kit's introspection
      tp.fields.push_back(MakeField(t, f, tp.root));
    }
    return tp;
  }

  // On an unsupported shape this records an error and returns the field half filled, so the
  // remaining fields are still checked in the same run.
  FieldPlan MakeField(const schema::Type* parent, const schema::Field* f, bool root) {
    FieldPlan fp;
    fp.field = f;
    fp.name = f->name;
    fp.exported = ExportedName(f->name);
    fp.schema_type = f->type->ToString();
    fp.where = FieldWhere(parent, f);
    fp.non_null = f->type->IsNonNull();
    const std::string label = parent->name + "." + f->name;
    for (const schema::InputValue& a : f->args) fp.args.push_back(MakeArg(fp.where, label, a));

    const schema::Type* t = f->type->Nullable();
    // Fields of non-root types are read straight from a record member, which leaves no room for
    // arguments, lists or nested objects.
    if (!root) {
      const ScalarCpp* s = t->IsList() ? nullptr : FindScalar(t);
      if (s == nullptr || !f->args.empty()) {
        Fail(fp.where, label + ": a record member must be a built-in scalar without arguments, not " + fp.schema_type);
        return fp;
      }
      fp.kind = FieldKind::kMember;
      // The snake form comes first because lowering the case can produce a keyword: a field named
      // Class becomes class and then class_.
      fp.member = Identifier(SnakeName(f->name));
      fp.member_type = std::string(s->value);
      return fp;
    }
    if (t->IsList()) {
      const schema::Type* element = t->of_type;
      // For [Staff!]! both non_null and non_null_elements are true; for [Staff]! only the first
      // is.
      fp.non_null_elements = element->IsNonNull();
      const schema::Type* named = element->Nullable();
      if (named->kind != schema::TypeKind::Object) {
        Fail(fp.where, label + ": a list result must hold object types, not " + fp.schema_type);
        return fp;
      }
      fp.kind = FieldKind::kList;
      fp.object = named->name;
      return fp;  // the result type once the record is known
    }
    if (t->kind == schema::TypeKind::Object) {
      fp.kind = FieldKind::kObject;
      fp.object = t->name;
      return fp;
    }
    if (const ScalarCpp* s = FindScalar(t)) {
      fp.kind = FieldKind::kScalar;
      fp.result_type = std::string(s->value);
      return fp;
    }
    Fail(fp.where, label + ": unsupported result type " + fp.schema_type);
    return fp;
  }

  // Errors are placed at the field's line, since arguments have no entry of their own in Places.
  ArgPlan MakeArg(const Where& where, const std::string& label, const schema::InputValue& a) {
    ArgPlan ap;
    ap.name = a.name;
    ap.ident = Identifier(a.name);
    ap.schema_type = a.type->ToString();
    const schema::Type* t = a.type->Nullable();
    const ScalarCpp* s = t->IsList() ? nullptr : FindScalar(t);
    if (s == nullptr) {
      Fail(where, label + "(" + a.name + "): an argument must be a built-in scalar, not " + ap.schema_type);
      return ap;
    }
    // ID! gives a std::string value, a const std::string& parameter and rt::Required around
    // UnmarshalID. A nullable Int gives std::optional<int64_t>, passed by value, and rt::Optional
    // around UnmarshalInt.
    if (a.type->IsNonNull()) {
      ap.value_type = std::string(s->value);
      ap.param_type = std::string(s->param);
      ap.coerce = "rt::Required<" + std::string(s->unmarshal) + ">";
    } else {
      ap.value_type = "std::optional<" + std::string(s->value) + ">";
      // Only the optional string goes by const reference, which avoids copying its text; the other
      // optionals are small.
      ap.param_type = ap.value_type == "std::optional<std::string>" ? "const " + ap.value_type + "&" : ap.value_type;
      ap.coerce = "rt::Optional<" + std::string(s->unmarshal) + ">";
    }
    return ap;
  }

  void MarkReachable() {
    std::vector<std::string> pending;
    for (TypePlan& t : plan_.types) {
      if (!t.root) continue;
      for (const FieldPlan& f : t.fields) {
        // Several root fields may return the same type; the repeated name is harmless, as it only
        // sets a flag already set.
        if (!f.object.empty()) pending.push_back(f.object);
      }
    }
    // Reached types add no further names: MakeField gives non-root fields no object, so one step
    // from the roots covers everything.
    while (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      for (TypePlan& t : plan_.types) {
        if (t.name == name && !t.reachable) t.reachable = true;
      }
    }
  }

  // Each answered type gets its record, and each root field answering one its result type.
  void BindRecords() {
    for (TypePlan& t : plan_.types) {
      if (!t.reachable) continue;
      auto it = records_.find(t.name);
      if (it == records_.end()) {
        Fail(t.where, "type " + t.name + " is a root field's result but has no record: bind one with " + t.name +
                          "=<C++ type> in RECORDS");
        // The record stays empty, which the last loop of this method checks for.
        continue;
      }
      t.record = it->second;
    }
    // The reverse check: a binding whose name is unknown or not returned by a root field is an
    // error too. It has no schema line, so the message quotes the binding itself.
    for (const auto& [name, record] : records_) {
      const TypePlan* t = plan_.Find(name);
      if (t == nullptr || !t->reachable) {
        plan_.errors.push_back("RECORDS " + name + "=" + record + ": no root field's result is an object type " + name);
      }
    }
    for (TypePlan& t : plan_.types) {
      if (!t.root) continue;
      for (FieldPlan& f : t.fields) {
        const TypePlan* object = f.object.empty() ? nullptr : plan_.Find(f.object);
        if (object == nullptr || object->record.empty()) continue;
        // With Staff bound to staff::Staff, a list field gets
        // std::vector<std::unique_ptr<staff::Staff>> and a single object field gets staff::Staff.
        f.result_type =
            f.kind == FieldKind::kList ? "std::vector<std::unique_ptr<" + object->record + ">>" : object->record;
      }
    }
  }

  const schema::Schema& schema_;
  Places places_;
  const Records& records_;
  Plan plan_;
};

}  // namespace

// The pointer refers into types, so adding to that vector afterwards can invalidate it. Null means
// no object type of that name was planned.
const TypePlan* Plan::Find(std::string_view name) const {
  for (const TypePlan& t : types) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::vector<const TypePlan*> Plan::Roots() const {
  std::vector<const TypePlan*> roots;
  for (const TypePlan& t : types) {
    if (t.root) roots.push_back(&t);
  }
  // Sorting by name makes the order independent of the schema's: Mutation comes before Query.
  std::sort(roots.begin(), roots.end(), [](const TypePlan* a, const TypePlan* b) { return a->name < b->name; });
  return roots;
}

// The plan keeps pointers to the schema's types and fields, so the schema must outlive it.
Plan MakePlan(const schema::Schema& schema, std::span<const schema::Source> sources, const Records& records) {
  return Planner(schema, sources, records).Run();
}

}  // namespace platform::graphql::codegen
