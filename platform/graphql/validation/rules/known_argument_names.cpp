// Every argument given to a field or directive is one it declares.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Reports arguments that the schema does not declare, by two routes. A directive's arguments are
// checked together when the directive is entered, against its definition, while a field's
// arguments are checked one at a time against the field the context is at. Both routes use
// ArgumentNames to list the declared names from which a suggestion for the message is drawn. That
// list holds views, so the schema's definitions must outlive it.
std::vector<std::string_view> ArgumentNames(const std::vector<schema::InputValue>& args) {
  std::vector<std::string_view> names;
  names.reserve(args.size());
  for (const schema::InputValue& arg : args) names.push_back(arg.name);
  return names;
}

class KnownArgumentNames final : public Rule {
 public:
  explicit KnownArgumentNames(ValidationContext& context) : context_(context) {}

  void EnterDirective(const ast::Directive& directive, const ast::Node&) override {
    const schema::Directive* definition = context_.DirectiveDef();
    // An undeclared directive has no arguments to compare with; KnownDirectives reports the
    // directive itself.
    if (definition == nullptr) return;
    for (const ast::Argument* argument : directive.arguments) {
      if (definition->FindArgument(argument->name.value) != nullptr) continue;
      context_.Report("Unknown argument \"" + Shorten(argument->name.value) + "\" on directive \"@" +
                          Shorten(directive.name.value) + "\"." +
                          context_.DidYouMean(argument->name.value, ArgumentNames(definition->args)),
                      {LocationOf(*argument)});
    }
  }

  void EnterArgument(const ast::Argument& argument) override {
    if (context_.InDirective()) return;  // checked with the directive
    const schema::Field* field = context_.FieldDef();
    const schema::Type* parent = context_.ParentType();
    // A definition found means the argument is known. Without a field or parent type there are no
    // declared arguments to compare with, and the message below would dereference null.
    if (context_.ArgumentDef() != nullptr || field == nullptr || parent == nullptr) return;
    context_.Report("Unknown argument \"" + Shorten(argument.name.value) + "\" on field \"" + parent->name + "." +
                        field->name + "\"." + context_.DidYouMean(argument.name.value, ArgumentNames(field->args)),
                    {LocationOf(argument)});
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeKnownArgumentNamesRule(ValidationContext& context) {
  return {std::make_unique<KnownArgumentNames>(context), kEnterDirective | kEnterArgument};
}

}  // namespace platform::graphql::validation
