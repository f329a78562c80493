/*
 * Turns a Plan of the schema's types and fields into the text of two C++ files: EmitHeader returns
 * the declarations, EmitSource the definitions that include them. Both walk the plan and append
 * section after section to one string, in the order in which the generated C++ needs its names
 * declared. The two texts meet only through spelled names, so whatever both mention is built by
 * the same small helpers or the same plan members, and a change to one emitter often needs its
 * twin in the other. Root fields become coroutines that call a resolver; fields of the other
 * reachable types become direct reads of a record member. Neither function writes a file or
 * changes the plan.
 */
#include "platform/graphql/codegen/emit.h"

#include <algorithm>
#include <map>

#include "platform/graphql/codegen/names.h"

namespace platform::graphql::codegen {

namespace {

constexpr size_t kWidth = 112;

// `head` + items joined by ", " + `tail` on one line when it fits, else the items packed onto
// continuation lines indented four more than `indent`.
std::string Wrap(const std::string& indent, const std::string& head, const std::vector<std::string>& items,
                 const std::string& tail) {
  // The one-line form is tried first, with indent and tail counted in the width. Every caller
  // passes at least one item, and the wrapped form relies on that, because there the tail travels
  // with the last item.
  std::string one = indent + head;
  for (size_t i = 0; i < items.size(); ++i) one += (i ? ", " : "") + items[i];
  one += tail;
  if (one.size() <= kWidth) return one + "\n";
  std::string out = indent + head + "\n";
  std::string cont = indent + "    ";
  std::string line = cont;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string item = items[i] + (i + 1 < items.size() ? "," : tail);
    // The 1 is the space that joins two items. The first test keeps an item too long for any line
    // from flushing an empty one: it is put on a line of its own and may pass kWidth.
    if (line.size() > cont.size() && line.size() + 1 + item.size() > kWidth) {
      out += line + "\n";
      line = cont;
    }
    line += (line.size() > cont.size() ? " " : "") + item;
  }
  return out + line + "\n";
}

// Only the first line of `what` gets its comment marker here, so a caller whose text has several
// lines must start each further one with "// " itself, or the generated file would not compile.
std::string Banner(const Options& o, std::string_view what) {
  std::string names;
  for (size_t i = 0; i < o.sources.size(); ++i) names += (i ? ", " : "") + o.sources[i].name;
  return "// " + std::string(what) +
         "\n// Written at build time by graphql_codegen from the schema files; edit those, not this file:\n// " +
         names + ".\n";
}

// "name(a: String!): Type" when it fits a comment line, else "name(...): Type".
std::string Signature(const FieldPlan& f) {
  std::string s = f.name;
  if (!f.args.empty()) {
    s += "(";
    for (size_t i = 0; i < f.args.size(); ++i) s += (i ? ", " : "") + f.args[i].name + ": " + f.args[i].schema_type;
    s += ")";
  }
  if (s.size() + f.schema_type.size() > 70) s = f.name + "(...)";
  return s + ": " + f.schema_type;
}

// The stem of the generated names for one field: Args_, field_..._args, fieldContext_, complexity_
// and the field function itself are all built around it. For type Query and field user it is
// Query_user, and the function is _Query_user.
std::string Fn(const TypePlan& t, const FieldPlan& f) { return t.name + "_" + f.name; }

// The pointers lead into `t.fields`, so the plan must stay alive and unmoved while they are used.
// The order fixes the virtual methods' slots in the resolver classes, so reordering fields in the
// schema files alone does not move them; fields with equal names keep the plan's order.
std::vector<const FieldPlan*> SortedByExported(const TypePlan& t) {
  std::vector<const FieldPlan*> fields;
  for (const FieldPlan& f : t.fields) fields.push_back(&f);
  std::stable_sort(fields.begin(), fields.end(),
                   [](const FieldPlan* a, const FieldPlan* b) { return a->exported < b->exported; });
  return fields;
}

// Holds the schema arguments only. Callers put their own leading parameter first: the request
// context for a resolver method, the child complexity for a cost function.
std::vector<std::string> Params(const FieldPlan& f) {
  std::vector<std::string> params;
  for (const ArgPlan& a : f.args) params.push_back(a.param_type + " " + a.ident);
  return params;
}

// Named after the element type, not the field, so all root fields that list the same object share
// one alias.
std::string ListAlias(const FieldPlan& f) { return f.object + "List"; }

// Both the method's declaration in the header and its default definition in the source take their
// return type from here, which keeps the two matching.
std::string ResultType(const FieldPlan& f) { return f.kind == FieldKind::kList ? ListAlias(f) : f.result_type; }

}  // namespace

// ---- graph/generated: header --------------------------------------------------------------------

std::string EmitHeader(const Plan& plan, const Options& o) {
  // The sections follow the needs of C++: Awaitable and the list aliases come before the resolver
  // classes whose methods name them, those classes before ResolverRoot and the Writes checks, and
  // ResolverRoot and ComplexityRoot before Config, which holds both.
  std::string out = "#pragma once\n";
  out += Banner(o,
                "The executable schema: resolver interfaces (one method per root field, which the hand-written\n"
                "// resolvers implement, answering the bound records), the complexity table and\n"
                "// NewExecutableSchema.");
  out +=
      "#include <cstdint>\n#include <functional>\n#include <memory>\n#include <optional>\n#include <span>\n"
      "#include <string>\n#include <string_view>\n#include <type_traits>\n#include <vector>\n\n"
      "#include <boost/asio/awaitable.hpp>\n\n";
  for (const std::string& h : o.record_headers) out += "#include \"" + h + "\"\n";
  out +=
      "#include \"platform/error/error.h\"\n"
      "#include \"platform/graphql/execution/executable.h\"\n"
      "#include \"platform/graphql/schema/schema.h\"\n\n"
      "namespace " +
      o.exec_namespace +
      " {\n\n"
      "using Context = platform::graphql::execution::RequestContext;\n"
      "template <class T>\nusing Result = platform::Result<T>;\n"
      "// What a resolver method returns: a coroutine on the request's event loop.\n"
      "template <class T>\nusing Awaitable = boost::asio::awaitable<Result<T>>;\n";

  // Keyed by alias so that each is defined once: with two root fields listing User, emplace keeps
  // the first and ignores the second, and the comment shows the first one's schema type. The map's
  // sorted order also keeps the output the same from run to run.
  std::map<std::string, const FieldPlan*> lists;
  for (const TypePlan* root : plan.Roots()) {
    for (const FieldPlan& f : root->fields) {
      if (f.kind == FieldKind::kList) lists.emplace(ListAlias(f), &f);
    }
  }
  for (const auto& [alias, f] : lists) {
    out += "\n// " + f->schema_type + " results; an empty element is a null element.\n";
    out += "using " + alias + " = " + f->result_type + ";\n";
  }

  for (const TypePlan* root : plan.Roots()) {
    out += "\n// Resolvers of " + root->name + " (" + root->where.Text() +
           "); methods in slot order. A method left\n"
           "// unwritten raises the fault \"not implemented: <Method> - <field>\"; Writes" +
           root->name +
           "Resolver makes\n// that a build failure for the real resolvers, while test doubles write only what they "
           "use.\n";
    out += "class " + root->name + "Resolver {\n public:\n  virtual ~" + root->name + "Resolver() = default;\n";
    for (const FieldPlan* f : SortedByExported(*root)) {
      out += "  // " + Signature(*f) + " (" + f->where.Text() + ")\n";
      std::vector<std::string> params{"const Context& ctx"};
      for (std::string& p : Params(*f)) params.push_back(std::move(p));
      // Virtual but not pure: EmitSource defines every one of these methods with a body that
      // throws, so a class that overrides only a few can still be instantiated and linked.
      out += Wrap("  ", "virtual Awaitable<" + ResultType(*f) + "> " + f->exported + "(", params, ");");
    }
    out += "};\n";
  }

  out +=
      "\n// The root the executable schema asks for a resolver at each root field.\nclass ResolverRoot {\n public:\n"
      "  virtual ~ResolverRoot() = default;\n";
  for (const TypePlan* root : plan.Roots()) {
    // The method bears the root type's name because the root field template calls it as
    // resolvers().$TYPE(). The caller owns the resolver it gets and holds it in a local of the
    // coroutine, so it lives until the awaited method is done.
    out += "  virtual std::unique_ptr<" + root->name + "Resolver> " + root->name + "() const = 0;\n";
  }
  out += "};\n";

  for (const TypePlan* root : plan.Roots()) {
    out += "\n// Fails the build, naming the schema field, when Impl leaves a resolver of " + root->name +
           " unwritten.\ntemplate <class Impl>\nconstexpr bool Writes" + root->name + "Resolver() {\n";
    for (const FieldPlan* f : SortedByExported(*root)) {
      // The comparison works because &Impl::Method, when Impl only inherits the method, has the
      // type of a pointer to a member of the base class, the same as &QueryResolver::Method. Once
      // Impl declares its own, the class in the pointer type differs and the assertion holds. An
      // overloaded method in Impl would make the decltype ambiguous, so resolvers need one method
      // per name.
      out += "  static_assert(!std::is_same_v<decltype(&Impl::" + f->exported + "), decltype(&" + root->name +
             "Resolver::" + f->exported + ")>,\n";
      out += "                \"" + root->name + "." + f->name + " (" + f->where.Text() + ") has no resolver: write " +
             f->exported + "\");\n";
    }
    out += "  return true;\n}\n";
  }

  out +=
      "\n// The schema declares no directives of its own.\nstruct DirectiveRoot {};\n\n"
      "// One optional cost function per field: the child complexity first, then the field's coerced\n"
      "// arguments in schema order. Groups by type, members by name.\nstruct ComplexityRoot {\n";
  std::vector<const TypePlan*> by_name;
  // All types of the plan get a group, reachable or not, because the kComplexity table that
  // EmitSource writes refers to a member for each field of each type.
  for (const TypePlan& t : plan.types) by_name.push_back(&t);
  std::sort(by_name.begin(), by_name.end(), [](const TypePlan* a, const TypePlan* b) { return a->name < b->name; });
  for (const TypePlan* t : by_name) {
    // The struct has no name of its own; the generated source reaches its type as
    // decltype(ComplexityRoot::User) when it forms pointers to its members.
    out += "  struct {\n";
    for (const FieldPlan* f : SortedByExported(*t)) {
      out += "    // " + Signature(*f) + " (" + f->where.Text() + ")\n";
      std::vector<std::string> params{"int64_t child_complexity"};
      for (std::string& p : Params(*f)) params.push_back(std::move(p));
      out += Wrap("    ", "std::function<int64_t(", params, ")> " + f->exported + ";");
    }
    out += "  } " + t->name + ";\n";
  }
  out += "};\n\n";

  out +=
      "struct Config {\n"
      "  std::shared_ptr<const platform::graphql::schema::Schema> Schema;  // none: the built-in parsedSchema\n"
      "  std::shared_ptr<const ResolverRoot> Resolvers;\n"
      "  DirectiveRoot Directives;\n"
      "  ComplexityRoot Complexity;\n"
      "};\n\n"
      "// The schema files, named as load errors name them, in load order; built in, alive for the run.\n"
      "std::span<const platform::graphql::schema::Source> Sources();\n\n"
      "// The built-in definitions followed by the schema texts, built once on first use; a load failure\n"
      "// is an unrecoverable fault (std::runtime_error with the loader's error).\n"
      "const std::shared_ptr<const platform::graphql::schema::Schema>& ParsedSchema();\n\n"
      "// The executable schema; shared by all requests and never changed after it is made.\n"
      "std::shared_ptr<const platform::graphql::execution::ExecutableSchema> NewExecutableSchema(Config cfg);\n\n"
      "// The binding table: the field function of every field the executable schema can reach.\n"
      "struct FieldBinding {\n"
      "  std::string_view type, field;\n"
      "  platform::graphql::execution::FieldFunc fn;\n"
      "  platform::graphql::execution::RootFieldFunc root_fn;  // root fields: the coroutine instead\n"
      "};\n"
      "std::span<const FieldBinding> FieldBindings();\n\n"
      "}  // namespace " +
      o.exec_namespace + "\n";
  return out;
}

// ---- graph/generated: source --------------------------------------------------------------------

namespace {

// The one shape of a root field's function: coerce the arguments, then, with every fault trapped,
// ask the root for the type's resolver, await the field's method and convert its result. The
// function is a coroutine on the request's event loop; a fault is caught here and handed to the
// executor's trap, since a catch block cannot await.
constexpr std::string_view kRootFieldTemplate =
    "// $TYPE.$SIGNATURE ($WHERE)\n"
    "asio::awaitable<bool> _$FN(Executor& ex, const FieldContext& fc, std::string& out) {\n"
    "$ARGS"
    "  size_t start = out.size();\n"
    "  std::exception_ptr fault;\n"
    "  try {\n"
    "    auto resolver = Self(ex).resolvers().$TYPE();\n"
    "$CALL"
    "    co_return $CONVERT;\n"
    "  } catch (...) {\n"
    "    fault = std::current_exception();\n"
    "  }\n"
    "  ex.TrapFault(fc, out, start, fault);\n"
    "  co_return false;\n"
    "}\n";

// A placeholder is "$" and the longest run of capitals and underscores behind it, so in the
// template it must be followed by some other character. A "$" whose name is not in `values` is
// copied as it stands. Inserted text is not scanned again, so a "$" inside a value is never taken
// for a placeholder.
std::string Fill(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '$') {
      size_t j = i + 1;
      while (j < text.size() && ((text[j] >= 'A' && text[j] <= 'Z') || text[j] == '_')) ++j;
      auto it = values.find(std::string(text.substr(i + 1, j - i - 1)));
      if (it != values.end()) {
        out += it->second;
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string RootField(const TypePlan& t, const FieldPlan& f) {
  std::string args;
  if (!f.args.empty()) {
    // Emitted only for fields with arguments, since only those get an Args_ struct and a
    // fieldContext_ function. The generated check stands before the try block: when coercion
    // fails, the field answers null and no resolver is asked for.
    args = "  Args_" + Fn(t, f) + " args;\n  if (!fieldContext_" + Fn(t, f) +
           "(ex, fc, args)) {\n    out += \"null\";\n    co_return false;\n  }\n";
  }
  // The call is positional: ex.request() fills the ctx parameter that EmitHeader puts first, and
  // the arguments follow in the order Params lists them. Changing one side's order means changing
  // the other's.
  std::vector<std::string> call_args{"ex.request()"};
  for (const ArgPlan& a : f.args) call_args.push_back("args." + a.ident);
  std::string call = Wrap("    ", "auto result = co_await resolver->" + f.exported + "(", call_args, ");");
  std::string nn = f.non_null ? "true" : "false";
  std::string convert;
  // The object and list forms name the marshaller of the object type (_User for User), so the
  // marshallers must be emitted ahead of the root fields. Any other kind is converted as a scalar.
  switch (f.kind) {
    case FieldKind::kObject: convert = "rt::ObjectResult(ex, fc, result, _" + f.object + ", " + nn + ", out)"; break;
    case FieldKind::kList:
      convert =
          "rt::ListResult(ex, fc, result, _" + f.object + ", " + (f.non_null_elements ? "true" : "false") + ", out)";
      break;
    default: convert = "rt::ScalarResult(ex, fc, result, " + nn + ", out)"; break;
  }
  return Fill(kRootFieldTemplate, {{"TYPE", t.name},
                                   {"SIGNATURE", Signature(f)},
                                   {"WHERE", f.where.Text()},
                                   {"FN", Fn(t, f)},
                                   {"ARGS", args},
                                   {"CALL", call},
                                   {"CONVERT", convert}});
}

// One spelling for three places: the member's declaration, its initializer in the constructor and
// its use in the type's marshaller.
std::string TypeMember(const TypePlan& t) { return SnakeName(t.name) + "_type_"; }

// `text` as one C++ string literal: quotes, backslashes and every byte outside printable ASCII
// escaped (octal, three digits, so no following character can extend an escape).
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // The bytes are read as unsigned so that the shifts below give octal digits for values from 0x80
  // too: 0xE2 is written \342 (3 * 64 + 4 * 8 + 2).
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += {'\\', static_cast<char>(c)};
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
              static_cast<char>('0' + (c & 7))};
    }
  }
  return out + "\"";
}

// `text` as string literals a line each, indented, which the compiler joins.
std::string Literal(std::string_view text) {
  std::string out;
  // The body runs at least once, so an empty text still yields "" and the array has an
  // initializer. Each piece keeps its line break: "a\nb" gives the literals "a\n" and "b", while a
  // text that ends in a line break gets no empty piece after it.
  do {
    size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += (out.empty() ? "    " : "\n    ") + Quoted(text.substr(0, end));
    text.remove_prefix(end);
  } while (!text.empty());
  return out;
}

// The schema files' texts as arrays (a text may hold any byte) and Sources() over them.
std::string Embedded(const Options& o) {
  std::string out =
      "// ---- schema texts ----------------------------------------------------------------------------\n\n"
      "namespace {\n\n";
  for (size_t i = 0; i < o.sources.size(); ++i) {
    out += "// " + o.sources[i].name + "\nconstexpr char kSource" + std::to_string(i) + "[] =\n" +
           Literal(o.sources[i].text) + ";\n\n";
  }
  out +=
      "}  // namespace\n\n"
      "std::span<const gql::schema::Source> Sources() {\n"
      "  // Built on first use from constant arrays, never changed: safe to share.\n"
      "  static const gql::schema::Source sources[] = {\n";
  // The length comes from sizeof, less the terminating zero the compiler adds, because a text may
  // itself hold zero bytes and a length found by searching for one would cut it short. At least
  // one source is needed, since C++ has no arrays without elements.
  for (size_t i = 0; i < o.sources.size(); ++i) {
    std::string k = "kSource" + std::to_string(i);
    out += "      {" + Quoted(o.sources[i].name) + ", std::string_view(" + k + ", sizeof " + k + " - 1)},\n";
  }
  return out + "  };\n  return sources;\n}\n\n";
}

// Fails the build, naming the schema field, when the record bound to `t` lacks a member that
// answers one of its fields (a template, so that a missing member fails the check, not the parse).
std::string RecordCheck(const TypePlan& t) {
  std::string fn = t.name + "RecordAnswers";
  std::string out = "// " + t.name + "'s fields read members of " + t.record + ".\n";
  out += "template <class R>\nconstexpr bool " + fn + "() {\n";
  for (const FieldPlan& f : t.fields) {
    std::string holds = f.member_type + (f.non_null ? "" : " or std::optional<" + f.member_type + ">");
    // In the generated check, the compound requirement hands rt::Answers the type
    // decltype((r.member)). As r is a const reference, that is an lvalue reference to a const
    // member, not the plain member type, which matters to whoever changes the concept.
    out += "  static_assert(requires(const R& r) { { r." + f.member + " } -> rt::Answers<" + f.member_type + ", " +
           (f.non_null ? "true" : "false") + ">; },\n";
    out += "                \"" + t.name + "." + f.name + " (" + f.where.Text() + ") has no source: give " + t.record +
           " a member " + f.member + " of type " + holds + "\");\n";
  }
  // A template is only checked once it is used, so the static_assert that calls it for the bound
  // record is what sets the member checks off.
  return out + "  return true;\n}\nstatic_assert(" + fn + "<" + t.record + ">());\n";
}

}  // namespace

std::string EmitSource(const Plan& plan, const Options& o) {
  // Opens with what everything later in the source leans on: the aliases, the embedded schema
  // texts, ParsedSchema and the start of the ExecutableSchema class. The class is left open here,
  // because its last members depend on the plan and are added further down.
  std::string out =
      Banner(o,
             "The executable schema's bindings: the schema texts, argument coercion, field functions,\n"
             "// object marshallers over the bound records, the binding table and the complexity lookup.");
  out += "#include \"" + o.exec_header + "\"\n\n#include <exception>\n#include <stdexcept>\n#include <utility>\n\n";
  out +=
      "#include \"platform/graphql/codegen/runtime.h\"\n"
      "#include \"platform/graphql/introspection/introspection.h\"\n\n"
      "namespace " +
      o.exec_namespace +
      " {\n\n"
      "namespace asio = boost::asio;\n"
      "namespace gql = platform::graphql;\n"
      "namespace rt = platform::graphql::codegen;\n"
      "using gql::execution::Executor;\n"
      "using gql::execution::FieldContext;\n"
      "using gql::execution::RawArguments;\n\n" +
      Embedded(o) +
      "// ---- parsedSchema ----------------------------------------------------------------------------\n\n"
      "const std::shared_ptr<const gql::schema::Schema>& ParsedSchema() {\n"
      "  static const std::shared_ptr<const gql::schema::Schema> parsed_schema = [] {\n"
      "    gql::schema::BuildResult built = gql::schema::Schema::Build(Sources());\n"
      "    if (!built.schema) {\n"
      "      std::string text;\n"
      "      for (const auto& e : built.errors) text += (text.empty() ? \"\" : \"\\n\") + e.ToString();\n"
      "      throw std::runtime_error(text);\n"
      "    }\n"
      "    return built.schema;\n"
      "  }();\n"
      "  return parsed_schema;\n"
      "}\n\n"
      "$DEFAULTS"
      "namespace {\n\n"
      "// ---- the executable schema -------------------------------------------------------------------\n\n"
      "class ExecutableSchema final : public gql::execution::ExecutableSchema {\n"
      " public:\n"
      "  explicit ExecutableSchema(Config cfg);\n\n"
      "  const gql::schema::Schema& Schema() const override { return *schema_; }\n"
      "  std::pair<int64_t, bool> Complexity(std::string_view type, std::string_view field, int64_t child,\n"
      "                                      const gql::JsonObject& raw_args) const override;\n"
      "  boost::asio::awaitable<gql::execution::Response> Exec(Context& request) const override {\n"
      "    return gql::execution::ExecOperation(table_, request, this);\n"
      "  }\n"
      "  gql::execution::Response ExecInline(Context& request) const override {\n"
      "    return gql::execution::ExecOperationInline(table_, request, this);\n"
      "  }\n\n"
      "  const ResolverRoot& resolvers() const { return *cfg_.Resolvers; }\n\n"
      "  Config cfg_;\n"
      "  std::shared_ptr<const gql::schema::Schema> schema_;\n"
      "  gql::execution::FieldTable table_;\n";
  // These definitions have to stand outside the unnamed namespace: they belong to resolver classes
  // that the header declares in the enclosing one, and C++ lets a member be defined only in a
  // namespace around its class.
  std::string defaults =
      "// ---- resolvers left unwritten ----------------------------------------------------------------\n";
  for (const TypePlan* root : plan.Roots()) {
    for (const FieldPlan* f : SortedByExported(*root)) {
      std::vector<std::string> params{"const Context&"};
      for (const ArgPlan& a : f->args) params.push_back(a.param_type);
      defaults += "\n// " + root->name + "." + Signature(*f) + " (" + f->where.Text() + ")\n";
      defaults +=
          Wrap("", "Awaitable<" + ResultType(*f) + "> " + root->name + "Resolver::" + f->exported + "(", params, ") {");
      // The body has no co_await or co_return, so it is a plain function and throws when called,
      // not when awaited. The root field template makes the call inside its try block, so the
      // fault still reaches TrapFault. The parameters stay unnamed, as the body does not use them.
      defaults += "  throw std::runtime_error(\"not implemented: " + f->exported + " - " + f->name + "\");\n}\n";
    }
  }
  defaults += "\n";
  out.replace(out.find("$DEFAULTS"), 9, defaults);
  // These pointers are declared after schema_ and must stay there: members are initialized in the
  // order of declaration, and each of them is looked up in *schema_. The constructor's initializer
  // list below walks the same types with the same test, so the two agree.
  for (const TypePlan& t : plan.types) {
    if (t.reachable) out += "  const gql::schema::Type* " + TypeMember(t) + ";\n";
  }
  out += "};\n\nconst ExecutableSchema& Self(Executor& ex) { return ex.resolvers<ExecutableSchema>(); }\n\n";

  out += "// Implementor lists: no interfaces or unions, so each object type answers for its own name only.\n";
  for (const TypePlan& t : plan.types) {
    if (t.root || t.reachable) {
      // Nothing else in the generated source reads these arrays, hence the [[maybe_unused]] that
      // keeps compilers quiet.
      out += "[[maybe_unused]] constexpr std::string_view k" + t.name + "Implementors[] = {\"" + t.name + "\"};\n";
    }
  }

  out +=
      "\n// ---- argument coercion -----------------------------------------------------------------------\n"
      "// Declared arguments in schema order; the first failure ends the coercion.\n";
  for (const TypePlan& t : plan.types) {
    for (const FieldPlan& f : t.fields) {
      // A field without arguments gets none of the three pieces below, and RootField and the
      // complexity section make the same test before naming them. The field_..._args function
      // serves two callers: execution, through fieldContext_, and the complexity lookup.
      if (f.args.empty()) continue;
      out += "\n// " + t.name + "." + Signature(f) + " (" + f.where.Text() + ")\n";
      out += "struct Args_" + Fn(t, f) + " {\n";
      for (const ArgPlan& a : f.args) out += "  " + a.value_type + " " + a.ident + ";\n";
      out += "};\n\n";
      out += Wrap("", "rt::MaybeArgError field_" + Fn(t, f) + "_args(",
                  {"const RawArguments& raw", "Args_" + Fn(t, f) + "& args"}, ") {");
      for (size_t i = 0; i < f.args.size(); ++i) {
        // The number is the argument's position in the schema, by which the raw value is found.
        // For a second argument the line reads: if (auto e = <coerce>(raw, 1, args.<ident>))
        // return e; so a returned value means failure, and later members of args are then left
        // unfilled.
        out += "  if (auto e = " + f.args[i].coerce + "(raw, " + std::to_string(i) + ", args." + f.args[i].ident +
               ")) return e;\n";
      }
      out += "  return std::nullopt;\n}\n\n";
      out += Wrap("", "bool fieldContext_" + Fn(t, f) + "(",
                  {"Executor& ex", "const FieldContext& fc", "Args_" + Fn(t, f) + "& args"}, ") {");
      out += "  return rt::FieldArgs(ex, fc, field_" + Fn(t, f) + "_args, args);\n}\n";
    }
  }

  out += "\n// ---- object marshallers ----------------------------------------------------------------------\n";
  for (const TypePlan& t : plan.types) {
    // Types that are not reachable have no type pointer in ExecutableSchema, which the marshaller
    // passes to ExecuteObject, so they are left out here as well.
    if (!t.reachable) continue;
    out += "\n// " + t.name + " (" + t.where.Text() + ")\n";
    out += Wrap("", "bool _" + t.name + "(",
                {"Executor& ex", "const FieldContext& fc", "const " + t.record + "* v", "std::string& out"}, ") {");
    out += "  return ex.ExecuteObject(Self(ex)." + TypeMember(t) + ", fc, v, out);\n}\n";
  }

  out +=
      "\n// ---- member fields ---------------------------------------------------------------------------\n"
      "// Each reads the member of its name (snake case) of the record its type is bound to.\n";
  for (const TypePlan& t : plan.types) {
    if (!t.reachable) continue;
    // The check goes ahead of the rt::Member constants, so for a record that lacks a member the
    // message naming the schema field comes before the compiler's own error about the missing
    // name.
    out += "\n" + RecordCheck(t) + "\n";
    for (const FieldPlan& f : t.fields) {
      out += "// " + t.name + "." + Signature(f) + " (" + f.where.Text() + ")\n";
      out +=
          "constexpr gql::execution::FieldFunc _" + Fn(t, f) + " = rt::Member<&" + t.record + "::" + f.member + ">;\n";
    }
  }

  for (const TypePlan* root : plan.Roots()) {
    out += "\n// ---- root " + LowerFirst(root->name) +
           " fields ------------------------------------------------------------------\n";
    for (const TypePlan& t : plan.types) {
      // The root is found by address, not by name, so Roots() must hand out pointers into
      // plan.types; a copy would match nothing and its fields would silently be missing.
      if (&t != root) continue;
      for (const FieldPlan& f : t.fields) out += "\n" + RootField(t, f);
    }
  }

  out +=
      "\n// ---- binding table ---------------------------------------------------------------------------\n\n"
      "constexpr FieldBinding kFields[] = {\n";
  {
    // Roots come first, then the reachable types. This counts on no root being marked reachable,
    // as such a type would be listed twice.
    std::vector<const TypePlan*> bound = plan.Roots();
    for (const TypePlan& t : plan.types) {
      if (t.reachable) bound.push_back(&t);
    }
    for (const TypePlan* t : bound) {
      out += "    // " + t->name + " (" + t->where.Text() + ")\n";
      for (const FieldPlan& f : t->fields) {
        // Each row sets exactly one of its two functions: roots fill root_fn with the coroutine,
        // other types fill fn with the member read. The generated constructor tells them apart by
        // that null and calls BindRoot or Bind.
        out += t->root ? "    {\"" + t->name + "\", \"" + f.name + "\", nullptr, _" + Fn(*t, f) + "},\n"
                       : "    {\"" + t->name + "\", \"" + f.name + "\", _" + Fn(*t, f) + ", nullptr},\n";
      }
    }
  }
  // In the generated constructor cfg is moved into cfg_ first, so the schema is then chosen from
  // cfg_, not from the emptied parameter. A caller's own schema that lacks a reachable type makes
  // MustType throw, so the mismatch shows up in NewExecutableSchema and not during a request.
  out +=
      "};\n\n"
      "const gql::schema::Type* MustType(const gql::schema::Schema& s, std::string_view name) {\n"
      "  const gql::schema::Type* t = s.FindType(name);\n"
      "  if (t == nullptr) throw std::logic_error(\"schema lacks type \" + std::string(name));\n"
      "  return t;\n"
      "}\n\n"
      "ExecutableSchema::ExecutableSchema(Config cfg)\n"
      "    : cfg_(std::move(cfg)),\n"
      "      schema_(cfg_.Schema ? cfg_.Schema : ParsedSchema()),\n"
      "      table_(*schema_)";
  for (const TypePlan& t : plan.types) {
    if (t.reachable) out += ",\n      " + TypeMember(t) + "(MustType(*schema_, \"" + t.name + "\"))";
  }
  out +=
      " {\n"
      "  for (const FieldBinding& b : kFields) {\n"
      "    if (b.root_fn != nullptr) table_.BindRoot(b.type, b.field, b.root_fn);\n"
      "    else table_.Bind(b.type, b.field, b.fn);\n"
      "  }\n"
      "  gql::introspection::Bind(table_);\n"
      "}\n\n";

  // A false in the returned pair says that no cost function answered, which differs from a cost of
  // 0. Leaf serves all fields without arguments, with the group and the member as template
  // arguments, so those need no function of their own.
  out +=
      "// ---- complexity ------------------------------------------------------------------------------\n\n"
      "using ComplexityFunc = std::pair<int64_t, bool> (*)(const ComplexityRoot& c, const gql::schema::Schema& s,\n"
      "                                                    int64_t child, const gql::JsonObject& raw_args);\n\n"
      "// A field without arguments: member Member of group Group.\n"
      "template <auto Group, auto Member>\n"
      "std::pair<int64_t, bool> Leaf(const ComplexityRoot& c, const gql::schema::Schema&, int64_t child,\n"
      "                              const gql::JsonObject&) {\n"
      "  const auto& fn = (c.*Group).*Member;\n"
      "  if (!fn) return {0, false};\n"
      "  return {fn(child), true};\n"
      "}\n";
  for (const TypePlan& t : plan.types) {
    for (const FieldPlan& f : t.fields) {
      // Fields with arguments each need their own function, because the Args_ struct and the
      // signature of the cost function differ from field to field.
      if (f.args.empty()) continue;
      std::string member = "c." + t.name + "." + f.exported;
      out += "\n// " + t.name + "." + Signature(f) + " (" + f.where.Text() + ")\n";
      out += Wrap("", "std::pair<int64_t, bool> complexity_" + Fn(t, f) + "(",
                  {"const ComplexityRoot& c", "const gql::schema::Schema& s", "int64_t child",
                   "const gql::JsonObject& raw_args"},
                  ") {");
      // Tested before the arguments are coerced, so a field without a cost function costs no
      // coercion.
      out += "  if (!" + member + ") return {0, false};\n";
      out += "  Args_" + Fn(t, f) + " args;\n";
      out += "  RawArguments raw = rt::RawFromMap(s, \"" + t.name + "\", \"" + f.name + "\", raw_args);\n";
      // Arguments that fail to coerce give the same answer as a missing cost function; the error
      // itself is dropped here.
      out += "  if (field_" + Fn(t, f) + "_args(raw, args)) return {0, false};\n";
      std::vector<std::string> call{"child"};
      for (const ArgPlan& a : f.args) call.push_back("args." + a.ident);
      out += Wrap("  ", "return {" + member + "(", call, "), true};");
      out += "}\n";
    }
  }
  out +=
      "\nstruct ComplexityEntry {\n  std::string_view type, field;\n  ComplexityFunc fn;\n};\n\n"
      "constexpr ComplexityEntry kComplexity[] = {\n";
  for (const TypePlan& t : plan.types) {
    for (const FieldPlan& f : t.fields) {
      // The test on the arguments must match the loop above, or the table would name a complexity_
      // function that was never emitted. For a field name of User, exported as Name, the entry is
      // Leaf<&ComplexityRoot::User, &decltype(ComplexityRoot::User)::Name>.
      std::string fn = f.args.empty() ? "Leaf<&ComplexityRoot::" + t.name + ", &decltype(ComplexityRoot::" + t.name +
                                            ")::" + f.exported + ">"
                                      : "complexity_" + Fn(t, f);
      out += "    {\"" + t.name + "\", \"" + f.name + "\", " + fn + "},\n";
    }
  }
  // The generated lookup walks the table from the start and compares both names, so its cost grows
  // with the number of fields; a pair it does not find answers {0, false}.
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "std::pair<int64_t, bool> ExecutableSchema::Complexity(std::string_view type, std::string_view field,\n"
      "                                                      int64_t child, const gql::JsonObject& raw_args) const {\n"
      "  for (const ComplexityEntry& e : kComplexity) {\n"
      "    if (e.type == type && e.field == field) return e.fn(cfg_.Complexity, *schema_, child, raw_args);\n"
      "  }\n"
      "  return {0, false};\n"
      "}\n\n"
      "std::shared_ptr<const gql::execution::ExecutableSchema> NewExecutableSchema(Config cfg) {\n"
      "  return std::make_shared<ExecutableSchema>(std::move(cfg));\n"
      "}\n\n"
      "std::span<const FieldBinding> FieldBindings() { return kFields; }\n\n"
      "}  // namespace " +
      o.exec_namespace + "\n";
  return out;
}

}  // namespace platform::graphql::codegen
