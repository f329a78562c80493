#pragma once
// A schema built from type-system documents: the built-in definitions (scalars, directives and
// the introspection types) first, then the given sources in order. Immutable once built, so it is
// shared by every request; the only thing created later are list/non-null wrapper types, which
// are interned on first use under the schema's own mutex and published through atomics.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"

namespace platform::graphql::schema {

enum class TypeKind : uint8_t { Scalar, Object, Interface, Union, Enum, InputObject, List, NonNull };
// "SCALAR", "OBJECT", ..., "NON_NULL" as __TypeKind spells them.
std::string_view TypeKindName(TypeKind kind);

enum class DirectiveLocation : uint8_t {
  Query,
  Mutation,
  Subscription,
  Field,
  FragmentDefinition,
  FragmentSpread,
  InlineFragment,
  VariableDefinition,
  Schema,
  Scalar,
  Object,
  FieldDefinition,
  ArgumentDefinition,
  Interface,
  Union,
  Enum,
  EnumValue,
  InputObject,
  InputFieldDefinition,
};
// "QUERY", ..., "INPUT_FIELD_DEFINITION"
std::string_view DirectiveLocationName(DirectiveLocation location);
std::optional<DirectiveLocation> ParseDirectiveLocation(std::string_view name);

struct Type;

// Transparent hashing so lookups take a string_view without building a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// An argument, an input field or a directive argument.
struct InputValue {
  std::string name;
  std::optional<std::string> description;
  const Type* type = nullptr;
  const ast::Value* default_value = nullptr;      // nullptr when there is no default
  std::optional<std::string> default_value_text;  // the default as GraphQL literal text
  bool is_deprecated = false;
  std::optional<std::string> deprecation_reason;
  uint32_t index = 0;  // position in its list
  const ast::InputValueDefinition* definition = nullptr;
};

struct Field {
  std::string name;
  std::optional<std::string> description;
  std::vector<InputValue> args;  // declaration order
  const Type* type = nullptr;
  bool is_deprecated = false;
  std::optional<std::string> deprecation_reason;
  const Type* parent = nullptr;  // the object or interface type declaring it
  uint32_t id = 0;               // unique in the schema: index into Schema::Fields()
  uint32_t index = 0;            // position among the parent's fields
  const ast::FieldDefinition* definition = nullptr;

  const InputValue* FindArgument(std::string_view name) const;
};

struct EnumValue {
  std::string name;
  std::optional<std::string> description;
  bool is_deprecated = false;
  std::optional<std::string> deprecation_reason;
  uint32_t index = 0;
};

// A named type, or a wrapper (kind List or NonNull, with `of_type` and no name).
struct Type {
  TypeKind kind = TypeKind::Scalar;
  std::string name;  // empty for wrappers
  std::optional<std::string> description;
  const Type* of_type = nullptr;  // wrappers only
  // Named types: index into Schema::Types() (declaration order). Wrappers: UINT32_MAX.
  uint32_t id = UINT32_MAX;
  bool built_in = false;  // scalars and introspection types of the kit

  std::vector<const Field*> fields;                 // objects and interfaces, declaration order
  std::vector<const Type*> interfaces;              // objects and interfaces
  std::vector<const Type*> possible_types;          // interfaces (implementing objects) and unions (members)
  std::vector<EnumValue> enum_values;               // enums
  std::vector<InputValue> input_fields;             // input objects
  std::optional<std::string> specified_by_url;      // scalars carrying @specifiedBy
  const ast::TypeDefinition* definition = nullptr;  // nullptr when made by an extension
  std::vector<const ast::TypeDefinition*> extensions;

  const Field* FindField(std::string_view name) const;  // own fields only (no __typename)
  const EnumValue* FindEnumValue(std::string_view name) const;
  const InputValue* FindInputField(std::string_view name) const;
  bool IsPossibleType(const Type* object) const;  // for interfaces and unions

  bool IsNonNull() const { return kind == TypeKind::NonNull; }
  bool IsList() const { return kind == TypeKind::List; }
  bool IsWrapper() const { return kind == TypeKind::List || kind == TypeKind::NonNull; }
  const Type* Named() const;     // strips every wrapper
  const Type* Nullable() const;  // strips one NonNull, if any
  bool IsLeaf() const;           // named type is a scalar or enum
  bool IsComposite() const;      // named type is an object, interface or union
  bool IsAbstract() const;       // named type is an interface or union
  bool IsInput() const;          // named type is a scalar, enum or input object
  bool IsOutput() const;         // named type is anything but an input object
  // "[Staff!]!" style text.
  std::string ToString() const;

 private:
  friend class Schema;
  friend class SchemaBuilder;
  NameMap<const Field*> field_map_;
  mutable std::atomic<const Type*> list_of_{nullptr};
  mutable std::atomic<const Type*> non_null_of_{nullptr};
};

struct Directive {
  std::string name;  // without the "@"
  std::optional<std::string> description;
  std::vector<InputValue> args;
  std::vector<DirectiveLocation> locations;  // declaration order
  bool is_repeatable = false;
  bool built_in = false;
  uint32_t id = 0;

  const InputValue* FindArgument(std::string_view name) const;
  bool IsAllowedAt(DirectiveLocation location) const;
};

// One schema text and the name it is known by in load errors.
struct Source {
  std::string name;
  std::string_view text;
};

// A load failure: the source it was found in and the error (message and locations).
struct LoadError {
  std::string source;
  GraphQLError error;
  // "staff.graphqls:3:5: Unknown type "Strin"."
  std::string ToString() const;
};

class Schema;
class SchemaBuilder;

struct BuildResult {
  std::shared_ptr<const Schema> schema;  // null when errors is not empty
  std::vector<LoadError> errors;
};

class Schema {
 public:
  // Built-in definitions first, then `sources` in order. Query gets __schema and __type.
  static BuildResult Build(std::span<const Source> sources);
  // The built-in definitions as schema text (what Build loads before the sources).
  static std::string_view BuiltinSource();

  const Type* FindType(std::string_view name) const;
  const Directive* FindDirective(std::string_view name) const;

  const Type* QueryType() const { return query_; }
  const Type* MutationType() const { return mutation_; }
  const Type* SubscriptionType() const { return subscription_; }
  const Type* RootType(ast::OperationType operation) const;
  const std::optional<std::string>& Description() const { return description_; }

  // Named types in declaration order (built-ins first); Types()[t->id] == t.
  std::span<const Type* const> Types() const { return types_; }
  // Named types sorted by name in byte order.
  std::span<const Type* const> TypesSorted() const { return types_sorted_; }
  // Directives in declaration order and sorted by name.
  std::span<const Directive* const> Directives() const { return directives_; }
  std::span<const Directive* const> DirectivesSorted() const { return directives_sorted_; }
  // Every field of every object and interface; Fields()[f->id] == f.
  std::span<const Field* const> Fields() const { return fields_; }

  // The field `name` on a composite type: own fields, and __typename on any object, interface or
  // union (see TypenameField). nullptr when there is none.
  const Field* LookupField(const Type* parent, std::string_view name) const;
  // The meta field __typename: String! (not in any type's field list; parent is nullptr).
  const Field* TypenameField() const { return typename_field_; }
  // The __schema and __type fields added to the query type (nullptr without a query type).
  const Field* SchemaField() const { return schema_field_; }
  const Field* TypeField() const { return type_field_; }

  // Interned wrappers: the same pointer for the same wrapped type, so types compare by pointer.
  const Type* ListOf(const Type* type) const;
  const Type* NonNullOf(const Type* type) const;
  // A type reference of a document resolved against the schema; nullptr if a name is unknown.
  const Type* Resolve(const ast::Type& type) const;

  // Type relations of the GraphQL specification.
  bool IsSubType(const Type* abstract, const Type* maybe_sub) const;
  bool IsTypeSubTypeOf(const Type* maybe_sub, const Type* super) const;
  bool DoTypesOverlap(const Type* a, const Type* b) const;

  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  ~Schema();

 private:
  Schema();
  friend class SchemaBuilder;

  std::vector<std::shared_ptr<const ast::Document>> documents_;
  mutable std::deque<Type> type_storage_;  // named types and wrappers; elements never move
  std::deque<Field> field_storage_;
  std::deque<Directive> directive_storage_;
  std::vector<const Type*> types_;
  std::vector<const Type*> types_sorted_;
  std::vector<const Directive*> directives_;
  std::vector<const Directive*> directives_sorted_;
  std::vector<const Field*> fields_;
  NameMap<const Type*> type_map_;
  NameMap<const Directive*> directive_map_;
  const Type* query_ = nullptr;
  const Type* mutation_ = nullptr;
  const Type* subscription_ = nullptr;
  const Field* typename_field_ = nullptr;
  const Field* schema_field_ = nullptr;
  const Field* type_field_ = nullptr;
  std::optional<std::string> description_;
  mutable std::mutex wrap_mutex_;  // guards creation of wrapper types in type_storage_
};

}  // namespace platform::graphql::schema
