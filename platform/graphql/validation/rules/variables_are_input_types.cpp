// Variables can only be of scalar, enum or input object types (or lists and non-nulls of them).
#include "platform/graphql/language/printer.h"
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

class VariablesAreInputTypes final : public Rule {
 public:
  explicit VariablesAreInputTypes(ValidationContext& context) : context_(context) {}

  void EnterVariableDefinition(const ast::VariableDefinition& definition) override {
    // A definition without a type node has nothing to resolve or print, and the dereferences below
    // rely on this test.
    if (definition.type == nullptr) return;
    const schema::Type* type = context_.schema().Resolve(*definition.type);
    // A type the schema cannot resolve comes back null and is passed over here. Only a resolved
    // type that is not an input type is reported, at the place of the type and not of the
    // variable.
    if (type != nullptr && !type->IsInput()) {
      context_.Report("Variable \"$" + Shorten(definition.variable->name.value) + "\" cannot be non-input type \"" +
                          Shorten(PrintType(*definition.type)) + "\".",
                      {LocationOf(*definition.type)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeVariablesAreInputTypesRule(ValidationContext& context) {
  return {std::make_unique<VariablesAreInputTypes>(context), kEnterVariableDefinition};
}

}  // namespace platform::graphql::validation
