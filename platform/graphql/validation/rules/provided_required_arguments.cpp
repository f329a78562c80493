// Every required argument (non-null, without a default) of a field or directive is given.
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Reports each required argument that a field or directive leaves out. Both hooks look up the
// schema definition, walk its declared arguments and search the written ones by name. Walking the
// declared list is what makes an absent argument visible. An argument declared as Int! = 10 may be
// omitted, while one declared as Int! may not.
bool Required(const schema::InputValue& arg) { return arg.type->IsNonNull() && arg.default_value == nullptr; }

// Compares names and ignores values, so an argument written as null counts as given here.
bool Given(ast::List<ast::Argument> arguments, std::string_view name) {
  for (const ast::Argument* argument : arguments) {
    if (argument->name.value == name) return true;
  }
  return false;
}

class ProvidedRequiredArguments final : public Rule {
 public:
  explicit ProvidedRequiredArguments(ValidationContext& context) : context_(context) {}

  void LeaveField(const ast::Field& field) override {
    const schema::Field* definition = context_.FieldDef();
    if (definition == nullptr) return;
    for (const schema::InputValue& arg : definition->args) {
      // Each missing argument gets its own report at the field. With id: ID! and size: Int!
      // declared and just id written, size alone is reported.
      if (!Required(arg) || Given(field.arguments, arg.name)) continue;
      context_.Report("Field \"" + definition->name + "\" argument \"" + arg.name + "\" of type \"" +
                          TypeString(arg.type) + "\" is required, but it was not provided.",
                      {LocationOf(field)});
    }
  }

  void LeaveDirective(const ast::Directive& directive) override {
    const schema::Directive* definition = context_.schema().FindDirective(directive.name.value);
    // Without a definition there is no list of declared arguments to compare with, so an unknown
    // directive yields no report here.
    if (definition == nullptr) return;
    for (const schema::InputValue& arg : definition->args) {
      if (!Required(arg) || Given(directive.arguments, arg.name)) continue;
      context_.Report("Directive \"@" + Shorten(directive.name.value) + "\" argument \"" + Shorten(arg.name) +
                          "\" of type \"" + TypeString(arg.type) + "\" is required, but it was not provided.",
                      {LocationOf(directive)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeProvidedRequiredArgumentsRule(ValidationContext& context) {
  return {std::make_unique<ProvidedRequiredArguments>(context), kLeaveField | kLeaveDirective};
}

}  // namespace platform::graphql::validation
