// An input object literal gives each field at most once.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Keeps one map of field names for each input object literal that is currently open. Entering a
// literal pushes a map and leaving it pops that map, so field checks must run between the two.
class UniqueInputFieldNames final : public Rule {
 public:
  explicit UniqueInputFieldNames(ValidationContext& context) : context_(context) {}
  void EnterObjectValue(const ast::ObjectValue&) override { stack_.emplace_back(); }
  void LeaveObjectValue(const ast::ObjectValue&) override { stack_.pop_back(); }
  void EnterObjectField(const ast::ObjectField& field) override {
    // In {a: 1, b: {a: 2}, a: 3} the inner a goes into its own map, while the last a clashes with
    // the first.
    auto [it, inserted] = stack_.back().try_emplace(field.name.value, &field.name);
    if (!inserted) {
      context_.Report("There can be only one input field named \"" + Shorten(field.name.value) + "\".",
                      {LocationOf(*it->second), LocationOf(field.name)});
    }
  }

 private:
  ValidationContext& context_;
  std::vector<std::unordered_map<std::string_view, const ast::Name*>> stack_;
};

}  // namespace

RuleEntry MakeUniqueInputFieldNamesRule(ValidationContext& context) {
  // Without the leave flag, finished literals would stay on the stack and receive the outer fields
  // that follow.
  return {std::make_unique<UniqueInputFieldNames>(context), kEnterObjectValue | kLeaveObjectValue | kEnterObjectField};
}

}  // namespace platform::graphql::validation
