#pragma once
// The syntax tree of a GraphQL document (executable and type-system definitions, with extensions).
// Every node lives in the arena of its Document and is trivially destructible; names and
// escape-free strings are views into the document's own copy of the source text. Child lists are
// spans of node pointers. Absent optional children are nullptr (or an empty Name / span).
// A Document is immutable after parsing, so any number of threads may read it at once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::graphql::ast {

enum class Kind : uint8_t {
  Document,
  OperationDefinition,
  VariableDefinition,
  SelectionSet,
  Field,
  Argument,
  FragmentSpread,
  InlineFragment,
  FragmentDefinition,
  Variable,
  IntValue,
  FloatValue,
  StringValue,
  BooleanValue,
  NullValue,
  EnumValue,
  ListValue,
  ObjectValue,
  ObjectField,
  Directive,
  NamedType,
  ListType,
  NonNullType,
  SchemaDefinition,
  OperationTypeDefinition,
  ScalarTypeDefinition,
  ObjectTypeDefinition,
  FieldDefinition,
  InputValueDefinition,
  InterfaceTypeDefinition,
  UnionTypeDefinition,
  EnumTypeDefinition,
  EnumValueDefinition,
  InputObjectTypeDefinition,
  DirectiveDefinition,
  SchemaExtension,
  ScalarTypeExtension,
  ObjectTypeExtension,
  InterfaceTypeExtension,
  UnionTypeExtension,
  EnumTypeExtension,
  InputObjectTypeExtension,
};

// The kind's name as the GraphQL reference AST spells it ("OperationDefinition", ...).
std::string_view KindName(Kind kind);

template <class T>
using List = std::span<const T* const>;

struct Node {
  Kind kind;
  uint32_t line = 0;    // from 1
  uint32_t column = 0;  // from 1, UTF-16 code units
  uint32_t offset = 0;  // byte offset of the node's first token in the source
};

// A name with its own position; an absent name has an empty value and line 0.
struct Name {
  std::string_view value;
  uint32_t line = 0;
  uint32_t column = 0;
  bool empty() const { return value.empty(); }
};

// ---- Values ----------------------------------------------------------------------------------

struct Value : Node {};

struct Variable : Value {
  Name name;  // without the "$"
};
struct IntValue : Value {
  std::string_view text;  // as written, e.g. "-12"
};
struct FloatValue : Value {
  std::string_view text;  // as written, e.g. "1.5e3"
};
struct StringValue : Value {
  std::string_view value;  // decoded (escapes resolved, block-string indentation removed)
  bool block = false;
};
struct BooleanValue : Value {
  bool value = false;
};
struct NullValue : Value {};
struct EnumValue : Value {
  std::string_view value;
};
struct ListValue : Value {
  List<Value> values;
};
struct ObjectField : Node {
  Name name;
  const Value* value = nullptr;
};
struct ObjectValue : Value {
  List<ObjectField> fields;
};

// ---- Executable definitions ------------------------------------------------------------------

struct Argument : Node {
  Name name;
  const Value* value = nullptr;
};

struct Directive : Node {
  Name name;  // without the "@"
  List<Argument> arguments;
};

struct Type : Node {};
struct NamedType : Type {
  Name name;
};
struct ListType : Type {
  const Type* type = nullptr;
};
struct NonNullType : Type {
  const Type* type = nullptr;  // a NamedType or ListType
};

struct SelectionSet;

struct Selection : Node {};

struct Field : Selection {
  Name alias;  // empty when there is none
  Name name;
  List<Argument> arguments;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;  // nullptr for a leaf selection

  // The alias, or the name when there is no alias.
  std::string_view ResponseKey() const { return alias.empty() ? name.value : alias.value; }
};

struct FragmentSpread : Selection {
  Name name;
  List<Directive> directives;
};

struct InlineFragment : Selection {
  const NamedType* type_condition = nullptr;  // nullptr when there is none
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;
};

struct SelectionSet : Node {
  List<Selection> selections;
};

enum class OperationType : uint8_t { Query, Mutation, Subscription };
// "query", "mutation", "subscription"
std::string_view OperationTypeName(OperationType type);

struct Definition : Node {};

struct VariableDefinition : Node {
  const Variable* variable = nullptr;
  const Type* type = nullptr;
  const Value* default_value = nullptr;
  List<Directive> directives;
};

struct OperationDefinition : Definition {
  OperationType operation = OperationType::Query;
  Name name;  // empty for an anonymous operation
  List<VariableDefinition> variable_definitions;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;
};

struct FragmentDefinition : Definition {
  Name name;
  const NamedType* type_condition = nullptr;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;
};

// ---- Type-system definitions and extensions --------------------------------------------------
// An extension uses the struct of its definition with the extension Kind (and no description).

struct OperationTypeDefinition : Node {
  OperationType operation = OperationType::Query;
  const NamedType* type = nullptr;
};

struct SchemaDefinition : Definition {  // Kind SchemaDefinition or SchemaExtension
  const StringValue* description = nullptr;
  List<Directive> directives;
  List<OperationTypeDefinition> operation_types;
};

struct InputValueDefinition : Node {
  const StringValue* description = nullptr;
  Name name;
  const Type* type = nullptr;
  const Value* default_value = nullptr;
  List<Directive> directives;
};

struct FieldDefinition : Node {
  const StringValue* description = nullptr;
  Name name;
  List<InputValueDefinition> arguments;
  const Type* type = nullptr;
  List<Directive> directives;
};

struct EnumValueDefinition : Node {
  const StringValue* description = nullptr;
  Name name;
  List<Directive> directives;
};

struct TypeDefinition : Definition {
  const StringValue* description = nullptr;
  Name name;
  List<Directive> directives;
  bool IsExtension() const { return kind >= Kind::ScalarTypeExtension; }
};

struct ScalarTypeDefinition : TypeDefinition {};

struct ObjectTypeDefinition : TypeDefinition {  // also InterfaceTypeDefinition / -Extension
  List<NamedType> interfaces;
  List<FieldDefinition> fields;
};
using InterfaceTypeDefinition = ObjectTypeDefinition;

struct UnionTypeDefinition : TypeDefinition {
  List<NamedType> types;
};

struct EnumTypeDefinition : TypeDefinition {
  List<EnumValueDefinition> values;
};

struct InputObjectTypeDefinition : TypeDefinition {
  List<InputValueDefinition> fields;
};

struct DirectiveDefinition : Definition {
  const StringValue* description = nullptr;
  Name name;  // without the "@"
  List<InputValueDefinition> arguments;
  bool repeatable = false;
  List<Name> locations;  // each a valid location name such as "FIELD_DEFINITION"
};

inline bool IsExecutableDefinition(Kind k) { return k == Kind::OperationDefinition || k == Kind::FragmentDefinition; }
inline bool IsTypeDefinitionKind(Kind k) {
  return k >= Kind::ScalarTypeDefinition && k <= Kind::InputObjectTypeDefinition && k != Kind::FieldDefinition &&
         k != Kind::InputValueDefinition && k != Kind::EnumValueDefinition;
}
inline bool IsTypeExtensionKind(Kind k) { return k >= Kind::ScalarTypeExtension; }

// ---- Document --------------------------------------------------------------------------------

// Owns the source text and the arena of all nodes; neither copyable nor movable, because nodes
// point into both. Documents are handed out as shared_ptr<const Document>.
class Document {
 public:
  explicit Document(std::string source);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::string_view source() const { return std::string_view(source_.get(), size_); }
  // Heap memory the document holds (its text and arena blocks), for caches that weigh entries.
  size_t MemoryBytes() const { return sizeof(Document) + bytes_; }
  // The source is followed by this many zero bytes, so the lexer may read a block at a time.
  static constexpr size_t kPadding = 16;
  List<Definition> definitions;
  uint32_t token_count = 0;  // tokens read by the parser, the end marker not counted

  // Arena allocation for the parser: memory lives as long as the document.
  void* Allocate(size_t bytes, size_t align) {
    uintptr_t p = (cur_ + align - 1) & ~static_cast<uintptr_t>(align - 1);
    if (p + bytes > end_) return Grow(bytes, align);
    cur_ = p + bytes;
    return reinterpret_cast<void*>(p);
  }

 private:
  void* Grow(size_t bytes, size_t align);

  std::unique_ptr<char[]> source_;  // the text, kPadding zero bytes, then the first arena block
  size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;  // arena blocks after the first
  size_t bytes_ = 0;                             // allocated for the text and all blocks
  uintptr_t cur_ = 0;
  uintptr_t end_ = 0;
};

// Downcast helpers for code that has already checked `kind`.
template <class T>
const T& As(const Node& node) {
  return static_cast<const T&>(node);
}
template <class T>
const T* As(const Node* node) {
  return static_cast<const T*>(node);
}

}  // namespace platform::graphql::ast
