#pragma once
// What the generator writes, worked out once from a built schema: every object type of the
// schema files with its fields, each field with its C++ names and types and the place in the
// schema text it comes from, and the record each answered object type is read from. Shapes the
// bindings do not support, and answered types without a record, are reported as errors with
// their place, so the build stops with a clear message instead of writing code that misbehaves.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphql/schema/schema.h"

namespace platform::graphql::codegen {

// A place in the schema sources: "graphqls/staff.graphqls:12".
struct Where {
  std::string source;
  uint32_t line = 0;
  std::string Text() const { return source + ":" + std::to_string(line); }
};

struct ArgPlan {
  std::string name;         // as in the schema
  std::string ident;        // C++ identifier
  std::string schema_type;  // "String!"
  std::string value_type;   // member of the argument struct: std::string, std::optional<int64_t>, ...
  std::string param_type;   // parameter of the resolver: const std::string&, std::optional<int64_t>, ...
  std::string coerce;       // Required<gql::execution::UnmarshalString> ...
};

enum class FieldKind {
  kMember,  // reads the record member of its name
  kObject,  // resolver answering one record
  kList,    // resolver answering a list of records
  kScalar,  // resolver answering a scalar value
};

struct FieldPlan {
  const schema::Field* field = nullptr;
  std::string name;         // as in the schema
  std::string exported;     // record member / resolver method / complexity member name
  std::string schema_type;  // "[Staff!]!"
  Where where;
  FieldKind kind = FieldKind::kMember;
  std::vector<ArgPlan> args;
  std::string member;       // kMember: the record member, the field's name in snake case
  std::string member_type;  // kMember: the value type (std::string, int64_t, ...); nullable: or optional
  std::string result_type;  // resolvers: the T of Result<T>
  std::string object;       // kObject, kList: the schema type's name
  bool non_null = false;
  bool non_null_elements = false;  // kList
};

struct TypePlan {
  const schema::Type* type = nullptr;
  std::string name;
  Where where;
  bool root = false;              // Query or Mutation: its fields call resolvers
  bool reachable = false;         // a root field's result leads to it: it has a marshaller
  std::string record;             // reachable: the C++ type its fields are read from
  std::vector<FieldPlan> fields;  // declaration order
};

// Schema type name -> the C++ record that answers it ("Staff" -> "internal::staff::Staff").
using Records = std::map<std::string, std::string, std::less<>>;

struct Plan {
  std::vector<TypePlan> types;  // object types of the sources, declaration order
  std::vector<std::string> errors;

  const TypePlan* Find(std::string_view name) const;
  std::vector<const TypePlan*> Roots() const;  // in slot order (by name)
};

// `sources` are those the schema was built from; they give each piece its place. Every object
// type a root field answers must be in `records`, and every entry there must be such a type.
Plan MakePlan(const schema::Schema& schema, std::span<const schema::Source> sources, const Records& records);

}  // namespace platform::graphql::codegen
