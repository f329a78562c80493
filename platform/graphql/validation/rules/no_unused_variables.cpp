// Every variable an operation declares is used, in the operation or in a fragment it spreads.
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Collects an operation's variable definitions and reports those that no usage names. As the
// operation is left, the list moves into a callback for AtDocumentEnd, which first gathers the
// used names, also from spread fragments, and then goes through the definitions.
class NoUnusedVariables final : public Rule {
 public:
  explicit NoUnusedVariables(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition&) override { defined_.clear(); }
  void EnterVariableDefinition(const ast::VariableDefinition& definition) override { defined_.push_back(&definition); }
  void LeaveOperation(const ast::OperationDefinition& operation) override {
    // The pointers and the operation reference lead into the document, which must therefore
    // outlive the callback, as must the rule.
    context_.AtDocumentEnd([this, &operation, defined = std::move(defined_)] {
      std::unordered_set<std::string_view> used;
      context_.ForEachRecursiveVariableUsage(operation,
                                             [&](const VariableUsage& usage) { used.insert(usage.node->name.value); });
      // Being unused is concluded from a missing name, which needs a complete set of usages; after
      // an abort nothing is concluded.
      if (context_.aborted()) return;
      for (const ast::VariableDefinition* definition : defined) {
        std::string_view name = definition->variable->name.value;
        if (used.count(name) != 0) continue;
        context_.Report(operation.name.empty() ? "Variable \"$" + Shorten(name) + "\" is never used."
                                               : "Variable \"$" + Shorten(name) + "\" is never used in operation \"" +
                                                     Shorten(operation.name.value) + "\".",
                        {LocationOf(*definition)});
      }
    });
    // Assigning an empty list gives the moved-from vector a known state again.
    defined_ = {};
  }

 private:
  ValidationContext& context_;
  // Kept in declaration order, which is also the order of the reports. Repeats stay: "($a: Int,
  // $a: Int)" with $a unused gives two errors.
  std::vector<const ast::VariableDefinition*> defined_;
};

}  // namespace

RuleEntry MakeNoUnusedVariablesRule(ValidationContext& context) {
  return {std::make_unique<NoUnusedVariables>(context), kEnterOperation | kEnterVariableDefinition | kLeaveOperation};
}

}  // namespace platform::graphql::validation
