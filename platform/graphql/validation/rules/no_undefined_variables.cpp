// Every variable an operation uses, also inside the fragments it spreads, is declared by it.
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Collects the variables an operation declares and reports each usage that is not among them.
// Names gather between entering and leaving the operation, then move into a callback handed to
// AtDocumentEnd, which walks the usages, including those in spread fragments.
class NoUndefinedVariables final : public Rule {
 public:
  explicit NoUndefinedVariables(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition&) override { defined_.clear(); }
  void EnterVariableDefinition(const ast::VariableDefinition& definition) override {
    defined_.insert(definition.variable->name.value);
  }
  void LeaveOperation(const ast::OperationDefinition& operation) override {
    // The callback holds this, a reference to the operation and views of names, so the rule and
    // the document must both outlive it.
    context_.AtDocumentEnd([this, &operation, defined = std::move(defined_)] {
      context_.ForEachRecursiveVariableUsage(operation, [&](const VariableUsage& usage) {
        std::string_view name = usage.node->name.value;
        if (defined.count(name) != 0) return;
        // A fragment shared by two operations can be reported once for each, and the operation's
        // location tells the reports apart.
        context_.Report(operation.name.empty() ? "Variable \"$" + Shorten(name) + "\" is not defined."
                                               : "Variable \"$" + Shorten(name) + "\" is not defined by operation \"" +
                                                     Shorten(operation.name.value) + "\".",
                        {LocationOf(*usage.node), LocationOf(operation)});
      });
    });
    // A moved-from set has unspecified contents, so it is made empty again.
    defined_ = {};
  }

 private:
  ValidationContext& context_;
  std::unordered_set<std::string_view> defined_;
};

}  // namespace

RuleEntry MakeNoUndefinedVariablesRule(ValidationContext& context) {
  return {std::make_unique<NoUndefinedVariables>(context),
          kEnterOperation | kEnterVariableDefinition | kLeaveOperation};
}

}  // namespace platform::graphql::validation
