// The schema builder: the built-in definitions, extensions across sources, ids and lookups, load
// errors, wrapper interning and type relations.
#include <gtest/gtest.h>

#include <thread>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/schema/schema.h"

namespace {

using namespace platform::graphql;
using namespace platform::graphql::schema;

// Reports the load errors as test failures without stopping, then hands back the schema, which is
// null after an error; callers therefore assert it before use.
std::shared_ptr<const Schema> BuildOrFail(const std::vector<Source>& sources) {
  BuildResult r = Schema::Build(sources);
  for (const auto& e : r.errors) ADD_FAILURE() << e.ToString();
  return r.schema;
}

// Keeps the stored order, so comparisons check order as well as content. For the query type the
// list ends with __schema and __type, which are real entries of its fields.
std::vector<std::string> FieldNames(const Type* t) {
  std::vector<std::string> names;
  for (const Field* f : t->fields) names.push_back(f->name);
  return names;
}

// Renders an argument as "name: Type" and adds " = default" when there is one, for example `if:
// Boolean = true`. One string then checks name, type and default at once.
std::vector<std::string> Args(const std::vector<InputValue>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    out.push_back(a.name + ": " + a.type->ToString() + (a.default_value_text ? " = " + *a.default_value_text : ""));
  }
  return out;
}

using Strings = std::vector<std::string>;

// Made by extensions alone, across sources: ids index the schema's tables, every field knows its
// parent and position, and lookups add __typename everywhere but __schema and __type on Query only.
TEST(SchemaBuild, IdsParentsAndLookups) {
  auto schema = BuildOrFail({{"a", "# a comment, not a description\ntype Item { id: ID! name: String }"},
                             {"b", "extend type Query { item(id: ID!): Item }"},
                             {"c", "extend type Query { items(first: Int): [Item!]! }"}});
  ASSERT_TRUE(schema);
  // Code may use an id as an index into these tables, which holds only while position and id
  // agree.
  for (size_t i = 0; i < schema->Types().size(); ++i) EXPECT_EQ(schema->Types()[i]->id, i);
  for (size_t i = 0; i < schema->Fields().size(); ++i) EXPECT_EQ(schema->Fields()[i]->id, i);
  for (const Type* t : schema->Types()) {
    for (size_t i = 0; i < t->fields.size(); ++i) {
      // The parent is compared by address: a field must point back at the very type object that
      // lists it.
      EXPECT_EQ(t->fields[i]->parent, t);
      EXPECT_EQ(t->fields[i]->index, i);
    }
  }
  const Type* query = schema->QueryType();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query, schema->FindType("Query"));
  // Nothing in the sources defines Query, so there is no definition node; the type exists through
  // its two extensions.
  EXPECT_EQ(query->definition, nullptr);
  EXPECT_EQ(query->extensions.size(), 2u);
  // Fields follow the order of the sources, item from "b" before items from "c", and the
  // introspection fields come after them.
  EXPECT_EQ(FieldNames(query), (Strings{"item", "items", "__schema", "__type"}));
  // Compares addresses: the type's own lookup and the schema's accessor must give one shared field
  // object.
  EXPECT_EQ(query->FindField("__schema"), schema->SchemaField());
  EXPECT_EQ(query->FindField("__schema")->type->ToString(), "__Schema!");
  EXPECT_EQ(Args(schema->TypeField()->args), (Strings{"name: String!"}));
  EXPECT_EQ(schema->TypeField()->type->ToString(), "__Type");
  const Type* item = schema->FindType("Item");
  // A "#" comment above a type is dropped by the lexer and must not turn into its description.
  EXPECT_FALSE(item->description);
  // __typename is not among a type's fields; LookupField supplies the schema's single shared field
  // for it, as the address comparison shows.
  EXPECT_EQ(schema->LookupField(item, "__typename"), schema->TypenameField());
  EXPECT_EQ(schema->LookupField(item, "name"), item->FindField("name"));
  EXPECT_EQ(schema->LookupField(item, "__schema"), nullptr);
  // A scalar has no selection set, so even __typename is not found on it.
  EXPECT_EQ(schema->LookupField(schema->FindType("String"), "__typename"), nullptr);
}

TEST(BuiltinDefinitions, ScalarsDirectivesAndIntrospectionTypes) {
  // The smallest usable source, since a build without a query type fails; what is checked below
  // comes with the schema itself.
  auto schema = BuildOrFail({{"q", "type Query { a: Int }"}});
  ASSERT_TRUE(schema);
  EXPECT_EQ(*schema->FindType("Boolean")->description, "The `Boolean` scalar type represents `true` or `false`.");
  EXPECT_EQ(*schema->FindType("Int")->description,
            "The `Int` scalar type represents non-fractional signed whole numeric values. Int can represent values "
            "between -(2^31) and 2^31 - 1.");
  EXPECT_NE(schema->FindType("ID")->description->find("(such as `\"4\"`)"), std::string::npos);
  for (const char* name : {"Int", "Float", "String", "Boolean", "ID"}) {
    EXPECT_TRUE(schema->FindType(name)->built_in);
    EXPECT_FALSE(schema->FindType(name)->specified_by_url);
  }

  Strings directives;
  // Uses the sorted view, so the expected list is alphabetical and does not depend on the order in
  // which directives were registered.
  for (const Directive* d : schema->DirectivesSorted()) directives.push_back(d->name);
  EXPECT_EQ(directives, (Strings{"defer", "deprecated", "include", "skip", "specifiedBy"}));
  // Keeps the stored order of the locations. The lookup is dereferenced unchecked, so the name
  // must be that of an existing directive.
  auto locations = [&](const char* name) {
    Strings out;
    for (auto l : schema->FindDirective(name)->locations) out.emplace_back(DirectiveLocationName(l));
    return out;
  };
  EXPECT_EQ(Args(schema->FindDirective("include")->args), (Strings{"if: Boolean!"}));
  EXPECT_EQ(locations("include"), (Strings{"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"}));
  EXPECT_EQ(Args(schema->FindDirective("deprecated")->args), (Strings{"reason: String = \"No longer supported\""}));
  EXPECT_EQ(locations("deprecated"),
            (Strings{"FIELD_DEFINITION", "ARGUMENT_DEFINITION", "INPUT_FIELD_DEFINITION", "ENUM_VALUE"}));
  EXPECT_EQ(Args(schema->FindDirective("specifiedBy")->args), (Strings{"url: String!"}));
  EXPECT_EQ(locations("specifiedBy"), (Strings{"SCALAR"}));
  EXPECT_EQ(Args(schema->FindDirective("defer")->args), (Strings{"if: Boolean = true", "label: String"}));
  EXPECT_EQ(locations("defer"), (Strings{"FRAGMENT_SPREAD", "INLINE_FRAGMENT"}));
  for (const Directive* d : schema->Directives()) EXPECT_FALSE(d->is_repeatable) << d->name;
  EXPECT_EQ(*schema->FindDirective("skip")->description,
            "Directs the executor to skip this field or fragment when the `if` argument is true.");
  EXPECT_EQ(*schema->FindDirective("skip")->args[0].description, "Skipped when true.");
  EXPECT_EQ(*schema->FindDirective("deprecated")->description,
            "Marks an element of a GraphQL schema as no longer supported.");

  // The introspection types in their October 2021 shape.
  EXPECT_EQ(FieldNames(schema->FindType("__Schema")),
            (Strings{"description", "types", "queryType", "mutationType", "subscriptionType", "directives"}));
  const Type* type = schema->FindType("__Type");
  EXPECT_EQ(FieldNames(type), (Strings{"kind", "name", "description", "fields", "interfaces", "possibleTypes",
                                       "enumValues", "inputFields", "ofType", "specifiedByURL"}));
  EXPECT_EQ(Args(type->FindField("fields")->args), (Strings{"includeDeprecated: Boolean = false"}));
  EXPECT_EQ(Args(type->FindField("enumValues")->args), (Strings{"includeDeprecated: Boolean = false"}));
  // In this shape inputFields takes no includeDeprecated argument, unlike fields and enumValues
  // above.
  EXPECT_TRUE(type->FindField("inputFields")->args.empty());
  EXPECT_EQ(type->FindField("fields")->type->ToString(), "[__Field!]");
  EXPECT_EQ(FieldNames(schema->FindType("__Field")),
            (Strings{"name", "description", "args", "type", "isDeprecated", "deprecationReason"}));
  EXPECT_EQ(FieldNames(schema->FindType("__InputValue")), (Strings{"name", "description", "type", "defaultValue"}));
  EXPECT_EQ(FieldNames(schema->FindType("__EnumValue")),
            (Strings{"name", "description", "isDeprecated", "deprecationReason"}));
  EXPECT_EQ(FieldNames(schema->FindType("__Directive")),
            (Strings{"name", "description", "locations", "args", "isRepeatable"}));
  EXPECT_EQ(*schema->FindType("__Schema")->FindField("types")->description,
            "A list of all types supported by this server.");
  EXPECT_EQ(*schema->FindType("__InputValue")->FindField("defaultValue")->description,
            "A GraphQL-formatted string representing the default value for this input value.");
  const Type* kind = schema->FindType("__TypeKind");
  // Fatal, because element 7 is read next.
  ASSERT_EQ(kind->enum_values.size(), 8u);
  EXPECT_EQ(kind->enum_values[7].name, "NON_NULL");
  EXPECT_EQ(*kind->enum_values[0].description, "Indicates this type is a scalar.");
  const Type* location = schema->FindType("__DirectiveLocation");
  ASSERT_EQ(location->enum_values.size(), 19u);
  for (size_t i = 0; i < 19; ++i) {
    // Ties the order of the introspection enum to the numbering of the C++ enum: value i must
    // carry the name of the enumerator whose number is i. Reordering one side alone breaks this.
    EXPECT_EQ(location->enum_values[i].name, DirectiveLocationName(static_cast<DirectiveLocation>(i)));
  }
}

TEST(SchemaBuild, ExtensionsDirectivesAndDefaults) {
  // The first source extends Query before defining it and uses In before its definition, so a
  // build that resolved names in reading order would fail. The second source applies @tag twice to
  // one field, which is allowed because the directive is repeatable.
  auto schema = BuildOrFail({
      {"a", R"(
        extend type Query { late: Int }
        type Query { early(x: Int = 3, y: [String] = ["a", "b"], z: In = {n: 1}): String @deprecated
                     gone: Int @deprecated(reason: "use early") }
        input In { n: Int }
        enum Color { RED GREEN @deprecated }
        scalar Url @specifiedBy(url: "https://example.com/url")
        interface Node { id: ID! }
        type Thing implements Node { id: ID! }
        union Any = Thing
        schema { query: Query }
        directive @tag(name: String!) repeatable on FIELD_DEFINITION | OBJECT
      )"},
      {"b", "extend type Thing { more: Int @tag(name: \"x\") @tag(name: \"y\") }"},
  });
  ASSERT_TRUE(schema);
  const Type* query = schema->QueryType();
  // The extension's field comes first because it stands first in the text; the definition gets no
  // precedence.
  EXPECT_EQ(FieldNames(query), (Strings{"late", "early", "gone", "__schema", "__type"}));
  const Field* early = query->FindField("early");
  EXPECT_EQ(Args(early->args), (Strings{"x: Int = 3", "y: [String] = [\"a\", \"b\"]", "z: In = {n: 1}"}));
  EXPECT_TRUE(early->is_deprecated);
  // A bare @deprecated takes its reason from the default value of the directive's argument; `gone`
  // below overrides it.
  EXPECT_EQ(*early->deprecation_reason, "No longer supported");
  EXPECT_EQ(*query->FindField("gone")->deprecation_reason, "use early");
  EXPECT_FALSE(query->FindField("late")->is_deprecated);
  const Type* color = schema->FindType("Color");
  EXPECT_EQ(color->kind, TypeKind::Enum);
  EXPECT_TRUE(color->FindEnumValue("GREEN")->is_deprecated);
  EXPECT_EQ(color->FindEnumValue("BLUE"), nullptr);
  EXPECT_EQ(*schema->FindType("Url")->specified_by_url, "https://example.com/url");
  EXPECT_EQ(schema->FindType("In")->FindInputField("n")->type->ToString(), "Int");
  EXPECT_TRUE(schema->FindDirective("tag")->is_repeatable);

  const Type* node = schema->FindType("Node");
  const Type* thing = schema->FindType("Thing");
  const Type* any = schema->FindType("Any");
  // `more` comes from the other source and is appended after the type's own field.
  EXPECT_EQ(FieldNames(thing), (Strings{"id", "more"}));
  EXPECT_EQ(node->possible_types, (std::vector<const Type*>{thing}));
  EXPECT_TRUE(schema->IsSubType(node, thing));
  EXPECT_TRUE(schema->IsSubType(any, thing));
  // Node is an interface and no member of the union, although the object Thing belongs to both.
  EXPECT_FALSE(schema->IsSubType(any, node));
  // Two abstract types overlap when some object type belongs to both, here Thing. Two different
  // object types, as in the next check, have none in common.
  EXPECT_TRUE(schema->DoTypesOverlap(node, any));
  EXPECT_FALSE(schema->DoTypesOverlap(query, thing));
  // A non-null type fits where a nullable one is expected, and an object fits where its interface
  // is; this needs both steps. The next check shows that nullability does not work the other way
  // round.
  EXPECT_TRUE(schema->IsTypeSubTypeOf(schema->NonNullOf(thing), node));
  EXPECT_FALSE(schema->IsTypeSubTypeOf(node, schema->NonNullOf(node)));
  // Lists compare by their items, so [Thing!] is a subtype of [Node].
  EXPECT_TRUE(schema->IsTypeSubTypeOf(schema->ListOf(schema->NonNullOf(thing)), schema->ListOf(node)));
  EXPECT_TRUE(schema->LookupField(any, "__typename"));
  // A union has no fields of its own, so `id` is not found even though its one member has it.
  EXPECT_FALSE(schema->LookupField(any, "id"));
}

TEST(SchemaBuild, WrappersAreInternedAndResolved) {
  auto schema =
      BuildOrFail({{"s", "type Item { id: ID }\ntype Other { x: Int }\ntype Query { items: [Item!]! other: Other }"}});
  ASSERT_TRUE(schema);
  const Type* item = schema->FindType("Item");
  // Compares addresses: building [Item!]! by hand must return the object that the field already
  // uses. This is what lets wrapped types be compared by pointer.
  EXPECT_EQ(schema->NonNullOf(schema->ListOf(schema->NonNullOf(item))), schema->QueryType()->FindField("items")->type);
  // Wrapping a non-null type again returns it unchanged instead of stacking a second wrapper.
  EXPECT_EQ(schema->NonNullOf(schema->NonNullOf(item)), schema->NonNullOf(item));

  // The parser knows no schema, so `Nope` parses without error; the unknown name shows up at
  // Resolve, as null.
  ParseResult r = Parse("query ($a: [[Item!]]!, $b: Nope) { x }");
  ASSERT_TRUE(r);
  const auto* op = ast::As<ast::OperationDefinition>(r.document->definitions[0]);
  const Type* a = schema->Resolve(*op->variable_definitions[0]->type);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ToString(), "[[Item!]]!");
  // Named strips all wrappers down to Item, while Nullable takes off just the outer non-null and
  // leaves the list.
  EXPECT_EQ(a->Named(), item);
  EXPECT_EQ(a->Nullable()->kind, TypeKind::List);
  EXPECT_EQ(schema->Resolve(*op->variable_definitions[1]->type), nullptr);

  // Many threads asking for the same new wrapper all get one and the same type.
  const Type* other = schema->FindType("Other");
  // Sized up front so that a thread writes to its own element and the vector never grows while
  // they run.
  std::vector<const Type*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // No source text uses a list of Other, so the threads compete to create both wrappers. The
    // index is captured by value because the loop goes on changing i.
    threads.emplace_back([&, i] { seen[i] = schema->ListOf(schema->ListOf(other)); });
  }
  // Joining first makes the threads' writes visible to the comparison below.
  for (auto& t : threads) t.join();
  for (const Type* t : seen) EXPECT_EQ(t, seen[0]);
}

TEST(SchemaBuild, LoadErrors) {
  struct Case {
    std::string text;
    std::string error;  // LoadError::ToString() of the first error
  };
  // The text is source, line, column and message; an error tied to no place, such as the missing
  // query type, has just the source name. Duplicates are reported at the second occurrence: in
  // `type Query { a: Int a: String }` the second a is at column 21. The raw strings carry the
  // delimiter e because messages like "Query.a(x:)" contain a parenthesis followed by a quote,
  // which would end a plain raw string.
  const Case cases[] = {
      {"type Query { a: Strin }", R"e(s:1:17: Unknown type "Strin".)e"},
      {"type Query { a: Int }\ntype Query { b: Int }", R"e(s:2:6: There can be only one type named "Query".)e"},
      {"type Query { a: Int a: String }", R"e(s:1:21: Field "Query.a" can only be defined once.)e"},
      {"type Query { a(x: Int, x: Int): Int }", R"e(s:1:24: Argument "Query.a(x:)" can only be defined once.)e"},
      {"type Query { a: Int }\nextend scalar Query @specifiedBy(url: \"u\")",
       R"e(s:2:15: Cannot extend non-scalar type "Query".)e"},
      {"scalar String\ntype Query { a: Int }",
       R"e(s:1:8: Type "String" already exists in the schema. It cannot also be defined in this type definition.)e"},
      {"type Query { a: Int @nope }", R"e(s:1:21: Unknown directive "@nope".)e"},
      {"type Query { a: Int @specifiedBy(url: \"u\") }",
       R"e(s:1:21: Directive "@specifiedBy" may not be used on FIELD_DEFINITION.)e"},
      {"type Query { a: Int @deprecated @deprecated }",
       R"e(s:1:33: The directive "@deprecated" can only be used once at this location.)e"},
      {"scalar S @specifiedBy\ntype Query { a: S }",
       R"e(s:1:10: Directive "@specifiedBy" argument "url" of type "String!" is required, but it was not provided.)e"},
      {"input I { a: Int }\ntype Query { a: I }", R"e(s:2:17: The type of Query.a must be Output Type but got: I.)e"},
      {"type Query { a(x: Query): Int }", R"e(s:1:19: The type of Query.a(x:) must be Input Type but got: Query.)e"},
      {"union U = String\ntype Query { a: U }",
       R"e(s:1:11: Union type U can only include Object types, it cannot include String.)e"},
      {"interface I { id: ID }\ntype Query implements I { a: Int }",
       R"e(s:2:1: Interface field I.id expected but Query does not provide it.)e"},
      {"type Query implements String { a: Int }",
       R"e(s:1:23: Type Query must only implement Interface types, it cannot implement String.)e"},
      {"type Mutation { a: Int }", "s: Query root type must be provided."},
      {"type Query { __a: Int }",
       R"e(s:1:14: Name "__a" must not begin with "__", which is reserved by GraphQL introspection.)e"},
      {"type Query { a: Int }\nenum E { A A }", R"e(s:2:12: Enum value "E.A" can only be defined once.)e"},
      {"type Query { a: Int }\ntype Empty", "s:2:1: Type Empty must define one or more fields."},
      {"type Query { a: Int }\ndirective @d on FIELD\ndirective @d on FIELD",
       R"e(s:3:12: There can be only one directive named "@d".)e"},
      {"type Query { a: Int }\n{ a }", "s:2:1: The OperationDefinition is not allowed in a schema."},
      {"type Query { a: Int", R"e(s:1:20: Syntax Error: Expected Name, found <EOF>.)e"},
  };
  for (const auto& c : cases) {
    BuildResult r = Schema::Build(std::vector<Source>{{"s", c.text}});
    // An error leaves no partial schema behind; the pointer is null.
    EXPECT_EQ(r.schema, nullptr) << c.text;
    ASSERT_FALSE(r.errors.empty()) << c.text;
    // Compares the first error alone, so a row may cause further ones without failing.
    EXPECT_EQ(r.errors[0].ToString(), c.error) << c.text;
  }
}

TEST(SchemaBuild, EmptySourcesAreNoFailure) {
  // A source without definitions is accepted here and adds nothing, whereas Parse with its default
  // options rejects such text. The single extension in "q" is enough to bring Query into being.
  auto schema = BuildOrFail({{"empty", ""}, {"comments", "# nothing here\n"}, {"q", "extend type Query { a: Int }"}});
  ASSERT_TRUE(schema);
  EXPECT_EQ(FieldNames(schema->QueryType()), (Strings{"a", "__schema", "__type"}));
}

}  // namespace
