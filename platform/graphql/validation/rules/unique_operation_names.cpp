// No two operations share a name.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Keeps the first operation seen under each name and reports each later one against it, so three
// operations named A give two errors: first with second, and first with third.
class UniqueOperationNames final : public Rule {
 public:
  explicit UniqueOperationNames(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition& operation) override {
    if (operation.name.empty()) return;
    auto [it, inserted] = known_.try_emplace(operation.name.value, &operation.name);
    if (!inserted) {
      context_.Report("There can be only one operation named \"" + Shorten(operation.name.value) + "\".",
                      {LocationOf(*it->second), LocationOf(operation.name)});
    }
  }

 private:
  ValidationContext& context_;
  // Keys view the text of the names and values point at the name nodes, so both must stay alive as
  // long as the map is used.
  std::unordered_map<std::string_view, const ast::Name*> known_;
};

}  // namespace

RuleEntry MakeUniqueOperationNamesRule(ValidationContext& context) {
  return {std::make_unique<UniqueOperationNames>(context), kEnterOperation};
}

}  // namespace platform::graphql::validation
