// A variable is used only where its type fits: it must be a subtype of the expected type, and a
// nullable variable may stand for a non-null position only when a default covers it.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Collects an operation's variable definitions while the walk is inside it, and on leaving hands
// them to a check queued for the end of the document. There each usage reached from the operation
// is compared with the definition of the same name.
class VariablesInAllowedPosition final : public Rule {
 public:
  explicit VariablesInAllowedPosition(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition&) override { definitions_.clear(); }
  void EnterVariableDefinition(const ast::VariableDefinition& definition) override {
    definitions_[definition.variable->name.value] = &definition;
  }
  void LeaveOperation(const ast::OperationDefinition& operation) override {
    // The map moves into the closure, so each queued check owns the definitions of its own
    // operation while the next operation fills the member again. The rule and the operation are
    // held by address and must live until the queued work has run.
    context_.AtDocumentEnd([this, &operation, definitions = std::move(definitions_)] {
      context_.ForEachRecursiveVariableUsage(operation, [&](const VariableUsage& usage) {
        auto it = definitions.find(usage.node->name.value);
        // A usage with no definition, no expected type or no declared type cannot be compared and
        // is passed over.
        if (it == definitions.end() || usage.type == nullptr || it->second->type == nullptr) return;
        const ast::VariableDefinition& definition = *it->second;
        const schema::Type* variable_type = context_.schema().Resolve(*definition.type);
        if (variable_type == nullptr || Allowed(variable_type, definition, usage)) return;
        context_.Report("Variable \"$" + Shorten(usage.node->name.value) + "\" of type \"" +
                            Shorten(TypeString(variable_type)) + "\" used in position expecting type \"" +
                            TypeString(usage.type) + "\".",
                        {LocationOf(definition), LocationOf(*usage.node)});
      });
    });
    // A moved-from map is valid but its content is unspecified, so it is reset.
    definitions_ = {};
  }

 private:
  bool Allowed(const schema::Type* variable_type, const ast::VariableDefinition& definition,
               const VariableUsage& usage) const {
    const schema::Schema& schema = context_.schema();
    // A default on either side covers a missing value, so the variable is compared with the
    // expected type stripped of its non-null. With no default at the position, $n: Int = 5 fits
    // Int!, but $n: Int and $n: Int = null do not.
    if (usage.type->IsNonNull() && !variable_type->IsNonNull()) {
      bool non_null_default =
          definition.default_value != nullptr && definition.default_value->kind != ast::Kind::NullValue;
      if (!non_null_default && !usage.has_location_default) return false;
      return schema.IsTypeSubTypeOf(variable_type, usage.type->of_type);
    }
    return schema.IsTypeSubTypeOf(variable_type, usage.type);
  }

  ValidationContext& context_;
  std::unordered_map<std::string_view, const ast::VariableDefinition*> definitions_;
};

}  // namespace

RuleEntry MakeVariablesInAllowedPositionRule(ValidationContext& context) {
  return {std::make_unique<VariablesInAllowedPosition>(context),
          kEnterOperation | kEnterVariableDefinition | kLeaveOperation};
}

}  // namespace platform::graphql::validation
