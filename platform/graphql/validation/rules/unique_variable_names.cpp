// An operation declares each variable name once.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// A repeated name gives one error that holds all its places, not one error per repeat.
class UniqueVariableNames final : public Rule {
 public:
  explicit UniqueVariableNames(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition& operation) override {
    std::vector<std::pair<std::string_view, std::vector<Location>>> groups;
    // Maps a name to its position in groups. The vector keeps the order of first appearance, which
    // the map alone would lose, so errors come out in that order.
    std::unordered_map<std::string_view, std::size_t> index;
    for (const ast::VariableDefinition* definition : operation.variable_definitions) {
      const ast::Name& name = definition->variable->name;
      // The position offered is the size before the append, so a new name must get its group at
      // once. For $a, $b, $a the positions are 0, 1 and again 0, and group 0 ends with two
      // locations.
      auto [it, inserted] = index.try_emplace(name.value, groups.size());
      if (inserted) groups.emplace_back(name.value, std::vector<Location>{});
      groups[it->second].second.push_back(LocationOf(name));
    }
    for (auto& [name, locations] : groups) {
      if (locations.size() > 1) {
        context_.Report("There can be only one variable named \"$" + Shorten(name) + "\".", std::move(locations));
      }
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeUniqueVariableNamesRule(ValidationContext& context) {
  return {std::make_unique<UniqueVariableNames>(context), kEnterOperation};
}

}  // namespace platform::graphql::validation
