// A document for execution holds only operations and fragments.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Expects a definition that is neither an operation nor a fragment, since the last branch casts
// whatever remains to a type definition. A schema has no name and appears unquoted; a type Foo
// gives: The "Foo" definition is not executable.
std::string NotExecutable(const ast::Definition& definition) {
  std::string name;
  if (definition.kind == ast::Kind::SchemaDefinition || definition.kind == ast::Kind::SchemaExtension) {
    name = "schema";
  } else if (definition.kind == ast::Kind::DirectiveDefinition) {
    name = "\"" + Shorten(ast::As<ast::DirectiveDefinition>(definition).name.value) + "\"";
  } else {
    name = "\"" + Shorten(ast::As<ast::TypeDefinition>(definition).name.value) + "\"";
  }
  return "The " + name + " definition is not executable.";
}

// Does its work in EnterDocument from the top-level list alone, reporting one error per offending
// definition in document order.
class ExecutableDefinitions final : public Rule {
 public:
  explicit ExecutableDefinitions(ValidationContext& context) : context_(context) {}
  void EnterDocument(const ast::Document& document) override {
    for (const ast::Definition* definition : document.definitions) {
      if (!ast::IsExecutableDefinition(definition->kind)) {
        context_.Report(NotExecutable(*definition), {LocationOf(*definition)});
      }
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

// The mask must name the one hook the class overrides, or the check would never run.
RuleEntry MakeExecutableDefinitionsRule(ValidationContext& context) {
  return {std::make_unique<ExecutableDefinitions>(context), kEnterDocument};
}

}  // namespace platform::graphql::validation
