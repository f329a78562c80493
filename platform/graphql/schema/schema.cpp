/*
 * Builds a schema from GraphQL definition sources and answers questions about its types. The
 * builder first declares every name, then fills in directives and types, checks them against each
 * other, picks the root types and at last adds the introspection fields and ids. Errors are
 * gathered within a phase, and the run stops before a later phase could meet incomplete data.
 * Types are compared by address throughout, which works because each list or non-null wrapper is
 * created once and then reused. Wrappers can still be added after the build, under a mutex, while
 * other threads read.
 */
#include "platform/graphql/schema/schema.h"

#include <algorithm>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/language/printer.h"

namespace platform::graphql::schema {

namespace {

// Indexed by the numeric value of TypeKind, so the order must follow that enum. It also matches
// the order of the values in the built-in __TypeKind.
constexpr std::string_view kTypeKindNames[] = {"SCALAR", "OBJECT",       "INTERFACE", "UNION",
                                               "ENUM",   "INPUT_OBJECT", "LIST",      "NON_NULL"};
// The names are indexed by enum value, so a location added to the enum without its name must stop
// the compilation.
static_assert(std::size(kDirectiveLocationNames) == static_cast<size_t>(DirectiveLocation::InputFieldDefinition) + 1,
              "one name per directive location, in the enum's order");

// Besides labelling errors, this source name is what CheckName and Declare compare with to
// recognize built-in definitions.
constexpr std::string_view kBuiltinName = "builtin";

}  // namespace

std::string_view TypeKindName(TypeKind kind) { return kTypeKindNames[static_cast<size_t>(kind)]; }

std::string_view DirectiveLocationName(DirectiveLocation location) {
  return kDirectiveLocationNames[static_cast<size_t>(location)];
}

// The inverse of DirectiveLocationName: the position of the matching name is the enum value. An
// unknown name gives nullopt, and case matters.
std::optional<DirectiveLocation> ParseDirectiveLocation(std::string_view name) {
  for (size_t i = 0; i < std::size(kDirectiveLocationNames); ++i) {
    if (kDirectiveLocationNames[i] == name) return static_cast<DirectiveLocation>(i);
  }
  return std::nullopt;
}

// Gives "source:line:column: message", using the first location alone. An error without a
// location, such as a missing query root, gives "source: message".
std::string LoadError::ToString() const {
  std::string s = source;
  if (!error.locations.empty()) {
    s += ':' + std::to_string(error.locations[0].line) + ':' + std::to_string(error.locations[0].column);
  }
  s += ": ";
  s += error.message;
  return s;
}

// ---- Field, Type, Directive -------------------------------------------------------------------

const InputValue* Field::FindArgument(std::string_view n) const {
  // The result points into the args vector, so it is valid only while that vector neither grows
  // nor goes away.
  for (const auto& a : args) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

const InputValue* Directive::FindArgument(std::string_view n) const {
  for (const auto& a : args) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

bool Directive::IsAllowedAt(DirectiveLocation location) const {
  return std::find(locations.begin(), locations.end(), location) != locations.end();
}

// Also finds __schema and __type on the query type, since Finish enters them in its map.
// __typename is in no such map; LookupField handles it.
const Field* Type::FindField(std::string_view n) const {
  auto it = field_map_.find(n);
  return it == field_map_.end() ? nullptr : it->second;
}

const EnumValue* Type::FindEnumValue(std::string_view n) const {
  for (const auto& v : enum_values) {
    if (v.name == n) return &v;
  }
  return nullptr;
}

const InputValue* Type::FindInputField(std::string_view n) const {
  for (const auto& f : input_fields) {
    if (f.name == n) return &f;
  }
  return nullptr;
}

// Compares addresses, so the argument must be the bare object type from the same schema. Unions
// get their list in BuildType, interfaces in Check; before that the list is incomplete.
bool Type::IsPossibleType(const Type* object) const {
  return std::find(possible_types.begin(), possible_types.end(), object) != possible_types.end();
}

// For "[Staff!]!" the loop takes three steps: non-null, list, non-null, then Staff. A named type
// returns itself.
const Type* Type::Named() const {
  const Type* t = this;
  while (t->of_type) t = t->of_type;
  return t;
}

// One step is enough, because NonNullOf does not wrap a type that is already non-null.
const Type* Type::Nullable() const { return kind == TypeKind::NonNull ? of_type : this; }

// This and the kind tests below look through wrappers, so "[Int!]" counts as a leaf. Code that
// cares about the wrapper itself must look at kind.
bool Type::IsLeaf() const {
  TypeKind k = Named()->kind;
  return k == TypeKind::Scalar || k == TypeKind::Enum;
}

bool Type::IsComposite() const {
  TypeKind k = Named()->kind;
  return k == TypeKind::Object || k == TypeKind::Interface || k == TypeKind::Union;
}

bool Type::IsAbstract() const {
  TypeKind k = Named()->kind;
  return k == TypeKind::Interface || k == TypeKind::Union;
}

bool Type::IsInput() const {
  TypeKind k = Named()->kind;
  return k == TypeKind::Scalar || k == TypeKind::Enum || k == TypeKind::InputObject;
}

// Scalars and enums pass both this and IsInput; input objects are the one kind refused here.
bool Type::IsOutput() const { return Named()->kind != TypeKind::InputObject; }

std::string Type::ToString() const {
  switch (kind) {
    case TypeKind::List: return "[" + of_type->ToString() + "]";
    case TypeKind::NonNull: return of_type->ToString() + "!";
    default: return name;
  }
}

// ---- Schema -------------------------------------------------------------------------------------

Schema::Schema() = default;
Schema::~Schema() = default;

const Type* Schema::FindType(std::string_view n) const {
  auto it = type_map_.find(n);
  return it == type_map_.end() ? nullptr : it->second;
}

const Directive* Schema::FindDirective(std::string_view n) const {
  auto it = directive_map_.find(n);
  return it == directive_map_.end() ? nullptr : it->second;
}

// The result is null when the schema has no root for the operation. A successful build always has
// a query root.
const Type* Schema::RootType(ast::OperationType operation) const {
  switch (operation) {
    case ast::OperationType::Query: return query_;
    case ast::OperationType::Mutation: return mutation_;
    case ast::OperationType::Subscription: return subscription_;
  }
  return nullptr;
}

// Accepts a wrapped parent, so a field's type can be passed as it stands. The order matters:
// __typename is answered before the kind test, because unions have it although they have no other
// fields.
const Field* Schema::LookupField(const Type* parent, std::string_view n) const {
  if (parent == nullptr) return nullptr;
  parent = parent->Named();
  if (n == "__typename" && parent->IsComposite()) return typename_field_;
  if (parent->kind != TypeKind::Object && parent->kind != TypeKind::Interface) return nullptr;
  return parent->FindField(n);
}

// Wrappers are made on first use and remembered on the wrapped type, so equal types share one
// address and can be compared by pointer. The first load avoids the mutex once the wrapper exists.
const Type* Schema::ListOf(const Type* type) const {
  if (const Type* w = type->list_of_.load(std::memory_order_acquire)) return w;
  std::lock_guard<std::mutex> lock(wrap_mutex_);
  // Another thread may have made the wrapper while this one waited. The mutex already orders the
  // two, so a relaxed load is enough here.
  if (const Type* w = type->list_of_.load(std::memory_order_relaxed)) return w;
  // The address of the new element is handed out for good, so type_storage_ must not move its
  // elements when it grows.
  Type& w = type_storage_.emplace_back();
  w.kind = TypeKind::List;
  w.of_type = type;
  // Stored last, with release order: a reader whose acquire load sees the pointer also sees kind
  // and of_type filled in.
  type->list_of_.store(&w, std::memory_order_release);
  return &w;
}

const Type* Schema::NonNullOf(const Type* type) const {
  // A non-null type is its own non-null form, so "Staff!!" cannot arise. The rest follows ListOf,
  // with the same mutex and its own slot.
  if (type->kind == TypeKind::NonNull) return type;
  if (const Type* w = type->non_null_of_.load(std::memory_order_acquire)) return w;
  std::lock_guard<std::mutex> lock(wrap_mutex_);
  if (const Type* w = type->non_null_of_.load(std::memory_order_relaxed)) return w;
  Type& w = type_storage_.emplace_back();
  w.kind = TypeKind::NonNull;
  w.of_type = type;
  type->non_null_of_.store(&w, std::memory_order_release);
  return &w;
}

// An unknown name makes the whole reference null: for "[Foo!]" without a Foo, the null passes up
// through both wrappers. No error is recorded; during a build ResolveRef does that.
const Type* Schema::Resolve(const ast::Type& type) const {
  // Type references nest at most as deep as the parser allows, so recursion is bounded.
  switch (type.kind) {
    case ast::Kind::NamedType: return FindType(ast::As<ast::NamedType>(type).name.value);
    case ast::Kind::ListType: {
      const Type* inner = Resolve(*ast::As<ast::ListType>(type).type);
      return inner ? ListOf(inner) : nullptr;
    }
    case ast::Kind::NonNullType: {
      const Type* inner = Resolve(*ast::As<ast::NonNullType>(type).type);
      return inner ? NonNullOf(inner) : nullptr;
    }
    default: return nullptr;
  }
}

// Takes bare types and does not unwrap. Objects are looked up in the abstract type's possible
// types, while an interface is looked up in its own list of implemented interfaces. Equal types
// are not treated as a match; callers test that first.
bool Schema::IsSubType(const Type* abstract, const Type* maybe_sub) const {
  if (abstract == nullptr || maybe_sub == nullptr) return false;
  if (abstract->kind == TypeKind::Union) return abstract->IsPossibleType(maybe_sub);
  if (abstract->kind != TypeKind::Interface) return false;
  if (maybe_sub->kind == TypeKind::Object) return abstract->IsPossibleType(maybe_sub);
  if (maybe_sub->kind == TypeKind::Interface) {
    return std::find(maybe_sub->interfaces.begin(), maybe_sub->interfaces.end(), abstract) !=
           maybe_sub->interfaces.end();
  }
  return false;
}

// Tells whether a value of the first type may stand where the second is expected. "[Staff!]" fits
// "[Staff]": both are lists, then "Staff!" loses its non-null and equals Staff. The reverse fails,
// since a nullable item cannot meet a non-null one. Neither pointer may be null.
bool Schema::IsTypeSubTypeOf(const Type* maybe_sub, const Type* super) const {
  if (maybe_sub == super) return true;
  if (super->kind == TypeKind::NonNull) {
    return maybe_sub->kind == TypeKind::NonNull && IsTypeSubTypeOf(maybe_sub->of_type, super->of_type);
  }
  // By now the expected type is nullable, so a stricter non-null type is acceptable and its
  // wrapper can be dropped.
  if (maybe_sub->kind == TypeKind::NonNull) return IsTypeSubTypeOf(maybe_sub->of_type, super);
  if (super->kind == TypeKind::List) {
    return maybe_sub->kind == TypeKind::List && IsTypeSubTypeOf(maybe_sub->of_type, super->of_type);
  }
  if (maybe_sub->kind == TypeKind::List) return false;
  return super->IsAbstract() && (maybe_sub->kind == TypeKind::Interface || maybe_sub->kind == TypeKind::Object) &&
         IsSubType(super, maybe_sub);
}

// Tells whether some object could be of both types. Two abstract types overlap if they share one
// possible object; two different objects do not. Pass unwrapped types: IsAbstract looks through a
// wrapper, but the wrapper's own possible_types is empty.
bool Schema::DoTypesOverlap(const Type* a, const Type* b) const {
  if (a == b) return true;
  if (a->IsAbstract()) {
    if (b->IsAbstract()) {
      for (const Type* t : a->possible_types) {
        if (IsSubType(b, t)) return true;
      }
      return false;
    }
    return IsSubType(a, b);
  }
  if (b->IsAbstract()) return IsSubType(b, a);
  return false;
}

// ---- Building -----------------------------------------------------------------------------------

class SchemaBuilder {
 public:
  // The builder writes straight into the schema's private members and keeps a reference, so the
  // schema must outlive it. One builder serves one run.
  explicit SchemaBuilder(Schema& s) : s_(s) {}

  // Each phase relies on the ones before it. Declare makes the names that references resolve to,
  // and directives are built ahead of types because using a directive reads its arguments and
  // locations. A failed parse ends the run at once, while later phases report all they find before
  // stopping.
  bool Run(std::span<const Source> sources) {
    std::vector<Source> all;
    // Put first so that built-in ids come first, and so that a clash over a built-in name is
    // reported against the caller's source.
    all.push_back(Source{std::string(kBuiltinName), Schema::BuiltinSource()});
    all.insert(all.end(), sources.begin(), sources.end());
    ParseOptions options;
    options.allow_empty = true;
    for (const auto& src : all) {
      ParseResult r = Parse(std::string(src.text), options);
      if (!r) {
        errors_.push_back(LoadError{src.name, std::move(*r.error)});
        return false;
      }
      // The schema shares ownership of the parsed tree, because types, fields and default values
      // keep raw pointers into it. The pointers in docs_ depend on this as well.
      s_.documents_.push_back(r.document);
      docs_.push_back({src.name, r.document.get()});
    }
    Declare();
    if (!errors_.empty()) return false;
    for (auto& d : directive_defs_) BuildDirective(d);
    for (auto& t : pending_) BuildType(t);
    // A reference that failed to resolve leaves a null type behind along with an error. Stopping
    // here keeps those nulls out of Check, which prints argument types without testing them.
    if (!errors_.empty()) return false;
    for (auto& t : pending_) Check(t);
    Roots();
    // Finish dereferences the query root, so it may run only after Roots has found one.
    if (!errors_.empty()) return false;
    Finish();
    return errors_.empty();
  }

  // Moves the list out, so call it once, after Run has returned false.
  std::vector<LoadError> TakeErrors() { return std::move(errors_); }

 private:
  // One entry for each named type, filled by Declare and read by BuildType and Check. The source
  // is the one that first mentioned the type.
  struct Pending {
    Type* type;
    std::string source;
    // Definition and extensions in order of appearance, each with its source name.
    std::vector<std::pair<const ast::TypeDefinition*, std::string>> parts;
  };
  // Keeps a directive's syntax node until all types are declared, since its arguments may refer to
  // types that come later.
  struct PendingDirective {
    Directive* directive;
    const ast::DirectiveDefinition* def;
    std::string source;
  };

  void Error(const std::string& source, std::string message, const ast::Node* at) {
    GraphQLError e(std::move(message));
    if (at) e.locations.push_back(Location{at->line, at->column});
    errors_.push_back(LoadError{source, std::move(e)});
  }
  void ErrorAt(const std::string& source, std::string message, const ast::Name& at) {
    GraphQLError e(std::move(message));
    if (at.line) e.locations.push_back(Location{at.line, at.column});
    errors_.push_back(LoadError{source, std::move(e)});
  }

  // A definition and its extension map to the same kind, which lets Declare compare them. Declare
  // has already dealt with schema, directive and executable definitions, so the default case is
  // left for input objects.
  static TypeKind KindOf(ast::Kind k) {
    switch (k) {
      case ast::Kind::ScalarTypeDefinition:
      case ast::Kind::ScalarTypeExtension: return TypeKind::Scalar;
      case ast::Kind::ObjectTypeDefinition:
      case ast::Kind::ObjectTypeExtension: return TypeKind::Object;
      case ast::Kind::InterfaceTypeDefinition:
      case ast::Kind::InterfaceTypeExtension: return TypeKind::Interface;
      case ast::Kind::UnionTypeDefinition:
      case ast::Kind::UnionTypeExtension: return TypeKind::Union;
      case ast::Kind::EnumTypeDefinition:
      case ast::Kind::EnumTypeExtension: return TypeKind::Enum;
      default: return TypeKind::InputObject;
    }
  }

  static std::string KindWord(TypeKind k) {
    switch (k) {
      case TypeKind::Scalar: return "scalar";
      case TypeKind::Object: return "object";
      case TypeKind::Interface: return "interface";
      case TypeKind::Union: return "union";
      case TypeKind::Enum: return "enum";
      default: return "input object";
    }
  }

  // Records an error but does not stop the caller, which goes on to register the name so that
  // further errors can be found in the same run.
  void CheckName(const std::string& source, const ast::Name& name) {
    if (source != kBuiltinName && name.value.starts_with("__")) {
      ErrorAt(source,
              "Name \"" + std::string(name.value) +
                  "\" must not begin with \"__\", which is reserved by GraphQL introspection.",
              name);
    }
  }

  // Creates every named type and directive, so references may point forward.
  void Declare() {
    for (const auto& [source, doc] : docs_) {
      const bool builtin = source == kBuiltinName;
      for (const ast::Definition* d : doc->definitions) {
        if (ast::IsExecutableDefinition(d->kind)) {
          Error(source, "The " + std::string(ast::KindName(d->kind)) + " is not allowed in a schema.", d);
          continue;
        }
        if (d->kind == ast::Kind::SchemaDefinition || d->kind == ast::Kind::SchemaExtension) {
          // A schema extension is read through the same node type as a definition; just the
          // definition sets schema_def_ and the description.
          const auto* sd = ast::As<ast::SchemaDefinition>(d);
          if (d->kind == ast::Kind::SchemaDefinition) {
            if (schema_def_) {
              Error(source, "Must provide only one schema definition.", d);
              continue;
            }
            schema_def_ = sd;
            if (sd->description) s_.description_ = std::string(sd->description->value);
          }
          for (const auto* op : sd->operation_types) {
            // The slots are shared by all sources, and by definitions and extensions alike. A
            // second "mutation:" is therefore an error wherever it appears, and the first one
            // stays.
            auto& slot = roots_[static_cast<size_t>(op->operation)];
            if (slot.first) {
              Error(source,
                    "Type for " + std::string(ast::OperationTypeName(op->operation)) +
                        " already defined in the schema. It cannot be redefined.",
                    op);
              continue;
            }
            slot = {op, source};
          }
          continue;
        }
        if (d->kind == ast::Kind::DirectiveDefinition) {
          const auto* dd = ast::As<ast::DirectiveDefinition>(d);
          std::string name(dd->name.value);
          CheckName(source, dd->name);
          if (s_.directive_map_.count(name)) {
            ErrorAt(source, "There can be only one directive named \"@" + name + "\".", dd->name);
            continue;
          }
          // The vector, the map and directive_defs_ all keep this address, so the storage must not
          // move its elements.
          Directive& dir = s_.directive_storage_.emplace_back();
          dir.name = name;
          dir.built_in = builtin;
          // The id is the position in directives_, so it must be taken before the push below. Type
          // ids are set the same way.
          dir.id = static_cast<uint32_t>(s_.directives_.size());
          if (dd->description) dir.description = std::string(dd->description->value);
          dir.is_repeatable = dd->repeatable;
          s_.directives_.push_back(&dir);
          s_.directive_map_.emplace(name, &dir);
          directive_defs_.push_back({&dir, dd, source});
          continue;
        }
        const auto* td = ast::As<ast::TypeDefinition>(d);
        std::string name(td->name.value);
        TypeKind kind = KindOf(d->kind);
        auto it = pending_index_.find(name);
        // An extension may come before its definition, so whichever appears first creates the type
        // and fixes its kind. The definition pointer stays null until a real definition arrives.
        if (it == pending_index_.end()) {
          CheckName(source, td->name);
          Type& t = s_.type_storage_.emplace_back();
          t.kind = kind;
          t.name = name;
          t.built_in = builtin;
          t.id = static_cast<uint32_t>(s_.types_.size());
          s_.types_.push_back(&t);
          s_.type_map_.emplace(name, &t);
          // Stores an index rather than a pointer, because pending_ may move its entries as it
          // grows.
          pending_index_.emplace(name, pending_.size());
          pending_.push_back(Pending{&t, source, {}});
          it = pending_index_.find(name);
        }
        Pending& p = pending_[it->second];
        if (!td->IsExtension()) {
          // Only a second definition is a duplicate; a type known so far through extensions has
          // none yet. The wording depends on whether the existing type is built in.
          if (p.type->definition) {
            if (p.type->built_in) {
              ErrorAt(source,
                      "Type \"" + name +
                          "\" already exists in the schema. It cannot also be defined in this type definition.",
                      td->name);
            } else {
              ErrorAt(source, "There can be only one type named \"" + name + "\".", td->name);
            }
            continue;
          }
          if (p.type->kind != kind) {
            ErrorAt(source, "Cannot extend non-" + KindWord(kind) + " type \"" + name + "\".", td->name);
            continue;
          }
          p.type->definition = td;
          if (td->description) p.type->description = std::string(td->description->value);
        } else {
          // Parts of another kind are refused here, which is what makes the casts by kind in
          // BuildType valid.
          if (p.type->kind != kind) {
            ErrorAt(source, "Cannot extend non-" + KindWord(kind) + " type \"" + name + "\".", td->name);
            continue;
          }
          p.type->extensions.push_back(td);
        }
        // Reached only by accepted parts, in order of appearance, so later phases need not repeat
        // these tests.
        p.parts.emplace_back(td, source);
      }
    }
  }

  // Walks the reference like Schema::Resolve, but records an error at the unknown name. One bad
  // reference gives one error, and a null result tells the caller it has been reported.
  const Type* ResolveRef(const std::string& source, const ast::Type& ref) {
    switch (ref.kind) {
      case ast::Kind::NamedType: {
        const auto& n = ast::As<ast::NamedType>(ref).name;
        const Type* t = s_.FindType(n.value);
        if (!t) ErrorAt(source, "Unknown type \"" + std::string(n.value) + "\".", n);
        return t;
      }
      case ast::Kind::ListType: {
        const Type* inner = ResolveRef(source, *ast::As<ast::ListType>(ref).type);
        return inner ? s_.ListOf(inner) : nullptr;
      }
      case ast::Kind::NonNullType: {
        const Type* inner = ResolveRef(source, *ast::As<ast::NonNullType>(ref).type);
        return inner ? s_.NonNullOf(inner) : nullptr;
      }
      default: return nullptr;
    }
  }

  // Checks the directives used at a place and reads @deprecated from them.
  void UseDirectives(const std::string& source, ast::List<ast::Directive> used, DirectiveLocation location,
                     bool* deprecated, std::optional<std::string>* reason,
                     std::optional<std::string>* specified_by = nullptr) {
    // If deprecated is given, reason must be given too, since both are written together. Types
    // pass null for both, and specified_by is passed for scalars alone.
    for (size_t i = 0; i < used.size(); ++i) {
      const ast::Directive* d = used[i];
      const Directive* dir = s_.FindDirective(d->name.value);
      std::string name(d->name.value);
      if (!dir) {
        Error(source, "Unknown directive \"@" + name + "\".", d);
        // Without a definition there are no locations or arguments to check against, so the
        // remaining tests are skipped.
        continue;
      }
      if (!dir->IsAllowedAt(location)) {
        Error(source,
              "Directive \"@" + name + "\" may not be used on " + std::string(DirectiveLocationName(location)) + ".",
              d);
        continue;
      }
      if (!dir->is_repeatable) {
        // Looks only at earlier uses and stops at the first match, so three uses of one directive
        // give two errors, not three.
        for (size_t j = 0; j < i; ++j) {
          if (used[j]->name.value == d->name.value) {
            Error(source, "The directive \"@" + name + "\" can only be used once at this location.", d);
            break;
          }
        }
      }
      for (const ast::Argument* a : d->arguments) {
        if (!dir->FindArgument(a->name.value)) {
          ErrorAt(source, "Unknown argument \"" + std::string(a->name.value) + "\" on directive \"@" + name + "\".",
                  a->name);
        }
      }
      for (const auto& arg : dir->args) {
        bool given = false;
        for (const ast::Argument* a : d->arguments) given = given || a->name.value == arg.name;
        // An argument is required when it is non-null and has no default. @skip without "if"
        // fails, while @deprecated may omit its nullable reason. The type can be null here if its
        // reference failed to resolve.
        if (!given && arg.type && arg.type->IsNonNull() && !arg.default_value) {
          Error(source,
                "Directive \"@" + name + "\" argument \"" + arg.name + "\" of type \"" + arg.type->ToString() +
                    "\" is required, but it was not provided.",
                d);
        }
      }
      // The default reason is set first and replaced only by a string literal. A bare @deprecated
      // gives "No longer supported"; with reason: "Use b" it gives "Use b".
      if (name == "deprecated" && dir->built_in && deprecated) {
        *deprecated = true;
        *reason = "No longer supported";
        for (const ast::Argument* a : d->arguments) {
          if (a->name.value == "reason" && a->value->kind == ast::Kind::StringValue) {
            *reason = std::string(ast::As<ast::StringValue>(a->value)->value);
          }
        }
      }
      if (name == "specifiedBy" && dir->built_in && specified_by) {
        for (const ast::Argument* a : d->arguments) {
          if (a->name.value == "url" && a->value->kind == ast::Kind::StringValue) {
            *specified_by = std::string(ast::As<ast::StringValue>(a->value)->value);
          }
        }
      }
    }
  }

  void BuildInputValues(const std::string& source, ast::List<ast::InputValueDefinition> defs,
                        std::vector<InputValue>& out, DirectiveLocation location, const std::string& owner,
                        bool arguments) {
    // Serves field arguments, directive arguments and input fields. For input fields, out may
    // already hold those of earlier parts, so duplicates are found across extensions and the index
    // carries on.
    out.reserve(defs.size());
    for (const ast::InputValueDefinition* d : defs) {
      std::string name(d->name.value);
      CheckName(source, d->name);
      bool duplicate = false;
      // A linear scan over what has been accepted so far; the first definition wins and the
      // duplicate is not stored.
      for (const auto& existing : out) duplicate = duplicate || existing.name == name;
      if (duplicate) {
        ErrorAt(source,
                arguments ? "Argument \"" + owner + "(" + name + ":)\" can only be defined once."
                          : "Field \"" + owner + "." + name + "\" can only be defined once.",
                d->name);
        continue;
      }
      InputValue& v = out.emplace_back();
      v.name = name;
      v.index = static_cast<uint32_t>(out.size() - 1);
      v.definition = d;
      if (d->description) v.description = std::string(d->description->value);
      // May be null after an unknown name. The entry is kept all the same, and Run stops at the
      // end of the phase.
      v.type = ResolveRef(source, *d->type);
      if (v.type && !v.type->IsInput()) {
        Error(source,
              (arguments ? "The type of " + owner + "(" + name + ":)" : "The type of " + owner + "." + name) +
                  " must be Input Type but got: " + v.type->ToString() + ".",
              d->type);
      }
      if (d->default_value) {
        v.default_value = d->default_value;
        // The text is made once here, next to the pointer to the syntax node, so readers need not
        // print the value again.
        v.default_value_text = DefaultText(*d->default_value);
      }
      UseDirectives(source, d->directives, location, &v.is_deprecated, &v.deprecation_reason);
    }
  }

  // Introspection writes defaults as value literals; block strings come out as plain strings.
  static std::string DefaultText(const ast::Value& v) {
    if (v.kind == ast::Kind::StringValue) {
      std::string out;
      AppendGraphQLString(out, ast::As<ast::StringValue>(v).value);
      return out;
    }
    return PrintValue(v);
  }

  // The owner begins with "@", so a duplicate is reported as, for example, Argument "@skip(if:)".
  void BuildDirective(PendingDirective& p) {
    BuildInputValues(p.source, p.def->arguments, p.directive->args, DirectiveLocation::ArgumentDefinition,
                     "@" + p.directive->name, true);
    for (const ast::Name* loc : p.def->locations) {
      auto l = ParseDirectiveLocation(loc->value);
      // A name that matches no known location adds nothing to the list.
      if (l) p.directive->locations.push_back(*l);
    }
  }

  // Only declared types reach this, and list or non-null wrappers are not among them, so the
  // default case means an input object.
  static DirectiveLocation LocationOf(TypeKind k) {
    switch (k) {
      case TypeKind::Scalar: return DirectiveLocation::Scalar;
      case TypeKind::Object: return DirectiveLocation::Object;
      case TypeKind::Interface: return DirectiveLocation::Interface;
      case TypeKind::Union: return DirectiveLocation::Union;
      case TypeKind::Enum: return DirectiveLocation::Enum;
      default: return DirectiveLocation::InputObject;
    }
  }

  // Merges the definition and its extensions into one type by appending to the same lists. Each
  // part reports errors under its own source, which may differ from that of the definition.
  void BuildType(Pending& p) {
    Type* t = p.type;
    for (const auto& [td, source] : p.parts) {
      UseDirectives(source, td->directives, LocationOf(t->kind), nullptr, nullptr,
                    t->kind == TypeKind::Scalar ? &t->specified_by_url : nullptr);
      switch (t->kind) {
        case TypeKind::Object:
        case TypeKind::Interface: {
          // Objects, interfaces and their extensions are all read through this one node type.
          const auto* od = static_cast<const ast::ObjectTypeDefinition*>(td);
          for (const ast::NamedType* i : od->interfaces) {
            const Type* it = ResolveRef(source, *i);
            // ResolveRef has already recorded the unknown name, so a second message would be
            // noise.
            if (!it) continue;
            if (it->kind != TypeKind::Interface) {
              Error(source,
                    "Type " + t->name + " must only implement Interface types, it cannot implement " + it->name + ".",
                    i);
              continue;
            }
            if (std::find(t->interfaces.begin(), t->interfaces.end(), it) != t->interfaces.end()) {
              Error(source, "Type " + t->name + " can only implement " + it->name + " once.", i);
              continue;
            }
            t->interfaces.push_back(it);
          }
          for (const ast::FieldDefinition* fd : od->fields) {
            std::string name(fd->name.value);
            CheckName(source, fd->name);
            // The map spans all parts, so an extension cannot repeat a field of the definition.
            if (t->field_map_.count(name)) {
              ErrorAt(source, "Field \"" + t->name + "." + name + "\" can only be defined once.", fd->name);
              continue;
            }
            // Fields live in storage shared by the whole schema, and types hold pointers to them.
            // Finish later numbers them in this storage order.
            Field& f = s_.field_storage_.emplace_back();
            f.name = name;
            f.parent = t;
            f.definition = fd;
            // The position within this type, counted across parts: the first field of an extension
            // to a type with three fields gets 3.
            f.index = static_cast<uint32_t>(t->fields.size());
            if (fd->description) f.description = std::string(fd->description->value);
            BuildInputValues(source, fd->arguments, f.args, DirectiveLocation::ArgumentDefinition, t->name + "." + name,
                             true);
            f.type = ResolveRef(source, *fd->type);
            if (f.type && !f.type->IsOutput()) {
              Error(source,
                    "The type of " + t->name + "." + name + " must be Output Type but got: " + f.type->ToString() + ".",
                    fd->type);
            }
            UseDirectives(source, fd->directives, DirectiveLocation::FieldDefinition, &f.is_deprecated,
                          &f.deprecation_reason);
            t->fields.push_back(&f);
            t->field_map_.emplace(name, &f);
          }
          break;
        }
        case TypeKind::Union: {
          const auto* ud = static_cast<const ast::UnionTypeDefinition*>(td);
          for (const ast::NamedType* m : ud->types) {
            const Type* mt = ResolveRef(source, *m);
            if (!mt) continue;
            if (mt->kind != TypeKind::Object) {
              Error(source,
                    "Union type " + t->name + " can only include Object types, it cannot include " + mt->name + ".", m);
              continue;
            }
            // For a union the possible types are simply its members, so the same list serves to
            // find a repeated one.
            if (t->IsPossibleType(mt)) {
              Error(source, "Union type " + t->name + " can only include type " + mt->name + " once.", m);
              continue;
            }
            t->possible_types.push_back(mt);
          }
          break;
        }
        case TypeKind::Enum: {
          const auto* ed = static_cast<const ast::EnumTypeDefinition*>(td);
          for (const ast::EnumValueDefinition* vd : ed->values) {
            std::string name(vd->name.value);
            CheckName(source, vd->name);
            if (t->FindEnumValue(name)) {
              ErrorAt(source, "Enum value \"" + t->name + "." + name + "\" can only be defined once.", vd->name);
              continue;
            }
            EnumValue& v = t->enum_values.emplace_back();
            v.name = name;
            v.index = static_cast<uint32_t>(t->enum_values.size() - 1);
            if (vd->description) v.description = std::string(vd->description->value);
            UseDirectives(source, vd->directives, DirectiveLocation::EnumValue, &v.is_deprecated,
                          &v.deprecation_reason);
          }
          break;
        }
        case TypeKind::InputObject: {
          const auto* id = static_cast<const ast::InputObjectTypeDefinition*>(td);
          std::vector<InputValue> more;
          // Fields from earlier parts travel along in the swapped list. BuildInputValues can then
          // find repeats and continue the numbering before everything is put back.
          more.swap(t->input_fields);
          BuildInputValues(source, id->fields, more, DirectiveLocation::InputFieldDefinition, t->name, false);
          t->input_fields.swap(more);
          break;
        }
        default: break;
      }
    }
  }

  // Rules that need every type complete.
  void Check(Pending& p) {
    Type* t = p.type;
    // Errors about the type as a whole point at its first part, which is an extension if that came
    // before the definition.
    const std::string& source = p.parts.empty() ? p.source : p.parts.front().second;
    const ast::Node* at = p.parts.empty() ? nullptr : p.parts.front().first;
    switch (t->kind) {
      case TypeKind::Object:
      case TypeKind::Interface:
        if (t->fields.empty()) Error(source, "Type " + t->name + " must define one or more fields.", at);
        for (const Type* iface : t->interfaces) {
          if (t->kind == TypeKind::Object) {
            // Only objects are recorded, since an interface cannot be the runtime type of a value.
            // The types themselves are not const objects, so casting away const to write is valid.
            const_cast<Type*>(iface)->possible_types.push_back(t);
          }
          for (const Field* want : iface->fields) {
            const Field* have = t->FindField(want->name);
            if (!have) {
              Error(source,
                    "Interface field " + iface->name + "." + want->name + " expected but " + t->name +
                        " does not provide it.",
                    at);
              continue;
            }
            // A field may return something narrower than its interface asks: "Staff!" satisfies
            // "Staff", but not the other way round.
            if (want->type && have->type && !s_.IsTypeSubTypeOf(have->type, want->type)) {
              Error(source,
                    "Interface field " + iface->name + "." + want->name + " expects type " + want->type->ToString() +
                        " but " + t->name + "." + have->name + " is type " + have->type->ToString() + ".",
                    have->definition);
            }
            for (const auto& arg : want->args) {
              const InputValue* mine = have->FindArgument(arg.name);
              if (!mine) {
                Error(source,
                      "Interface field argument " + iface->name + "." + want->name + "(" + arg.name +
                          ":) expected but " + t->name + "." + have->name + " does not provide it.",
                      have->definition);
              } else if (mine->type != arg.type) {
                Error(source,
                      "Interface field argument " + iface->name + "." + want->name + "(" + arg.name +
                          ":) expects type " + arg.type->ToString() + " but " + t->name + "." + have->name + "(" +
                          arg.name + ":) is type " + mine->type->ToString() + ".",
                      have->definition);
              }
            }
          }
        }
        break;
      case TypeKind::Union:
        if (t->possible_types.empty())
          Error(source, "Union type " + t->name + " must define one or more member types.", at);
        break;
      case TypeKind::Enum:
        if (t->enum_values.empty()) Error(source, "Enum type " + t->name + " must define one or more values.", at);
        break;
      case TypeKind::InputObject:
        if (t->input_fields.empty()) {
          Error(source, "Input Object type " + t->name + " must define one or more fields.", at);
        }
        break;
      default: break;
    }
  }

  void Roots() {
    // The order must agree with the values of OperationType, which index roots_ when Declare fills
    // it.
    static constexpr std::string_view kDefaults[] = {"Query", "Mutation", "Subscription"};
    const Type** slots[] = {&s_.query_, &s_.mutation_, &s_.subscription_};
    for (size_t i = 0; i < 3; ++i) {
      // A root named in a schema definition or extension wins. The default names apply only when
      // no schema definition exists: with "schema { query: Q }", a type called Mutation is not a
      // root. An extension alone does not turn the defaults off.
      if (roots_[i].first) {
        const auto* op = roots_[i].first;
        const Type* t = ResolveRef(roots_[i].second, *op->type);
        if (t && t->kind != TypeKind::Object) {
          Error(roots_[i].second,
                std::string(i == 0   ? "Query"
                            : i == 1 ? "Mutation"
                                     : "Subscription") +
                    " root type must be Object type" + (i == 0 ? "" : " if provided") + ", it cannot be " + t->name +
                    ".",
                op);
          continue;
        }
        *slots[i] = t;
      } else if (!schema_def_) {
        const Type* t = s_.FindType(kDefaults[i]);
        // A type that merely has the default name but is not an object is passed over without an
        // error.
        if (t && t->kind == TypeKind::Object) *slots[i] = t;
      }
    }
    if (!s_.query_) {
      // There is no node to point at, so the error is filed under the last source given, or under
      // the built-in one if the caller gave none.
      errors_.push_back(LoadError{docs_.size() > 1 ? docs_.back().first : std::string(kBuiltinName),
                                  GraphQLError("Query root type must be provided.")});
    }
  }

  // Finish holds one of these references while creating more fields, so field_storage_ must keep
  // its elements in place.
  Field& MetaField(std::string name, const Type* type, const Type* parent, std::string description) {
    Field& f = s_.field_storage_.emplace_back();
    f.name = std::move(name);
    f.type = type;
    f.parent = parent;
    f.description = std::move(description);
    return f;
  }

  // Runs after Check, so the two fields added to the query type take no part in its field rules: a
  // query type without fields of its own has already failed.
  void Finish() {
    Type* query = const_cast<Type*>(s_.query_);
    const Type* string_type = s_.FindType("String");
    Field& schema_field = MetaField("__schema", s_.NonNullOf(s_.FindType("__Schema")), query,
                                    "Access the current type schema of this server.");
    Field& type_field =
        MetaField("__type", s_.FindType("__Type"), query, "Request the type information of a single type.");
    InputValue& name_arg = type_field.args.emplace_back();
    name_arg.name = "name";
    name_arg.type = s_.NonNullOf(string_type);
    for (Field* f : {&schema_field, &type_field}) {
      // Continues the query type's own numbering, so with five declared fields __schema gets 5 and
      // __type 6.
      f->index = static_cast<uint32_t>(query->fields.size());
      query->fields.push_back(f);
      query->field_map_.emplace(f->name, f);
    }
    s_.schema_field_ = &schema_field;
    s_.type_field_ = &type_field;
    // Belongs to no single type, so its parent is null and it is in no field list. LookupField
    // returns this one object for every composite type.
    s_.typename_field_ =
        &MetaField("__typename", s_.NonNullOf(string_type), nullptr, "The name of the current Object type at runtime.");

    // Must wait until the last field exists. Ids are positions in fields_, and the three
    // introspection fields come at the end.
    for (auto& f : s_.field_storage_) {
      f.id = static_cast<uint32_t>(s_.fields_.size());
      s_.fields_.push_back(&f);
    }
    // Sorting works on copies, because the ids are positions in the unsorted lists. The order is
    // by byte, so capitals come before "_" and "_" before small letters.
    s_.types_sorted_ = s_.types_;
    std::sort(s_.types_sorted_.begin(), s_.types_sorted_.end(),
              [](const Type* a, const Type* b) { return a->name < b->name; });
    s_.directives_sorted_ = s_.directives_;
    std::sort(s_.directives_sorted_.begin(), s_.directives_sorted_.end(),
              [](const Directive* a, const Directive* b) { return a->name < b->name; });
  }

  Schema& s_;
  // Source name and tree, in parse order with the built-in one first. The trees are kept alive by
  // the schema's documents_.
  std::vector<std::pair<std::string, const ast::Document*>> docs_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, size_t> pending_index_;
  std::vector<PendingDirective> directive_defs_;
  // Set by a schema definition but not by an extension; Roots uses it to decide whether default
  // names apply.
  const ast::SchemaDefinition* schema_def_ = nullptr;
  std::pair<const ast::OperationTypeDefinition*, std::string> roots_[3];
  // Also steers the run: a non-empty list at the end of a phase stops it.
  std::vector<LoadError> errors_;
};

BuildResult Schema::Build(std::span<const Source> sources) {
  BuildResult result;
  std::shared_ptr<Schema> schema(new Schema());
  SchemaBuilder builder(*schema);
  if (!builder.Run(sources)) {
    result.errors = builder.TakeErrors();
    return result;
  }
  result.schema = std::move(schema);
  return result;
}

}  // namespace platform::graphql::schema
