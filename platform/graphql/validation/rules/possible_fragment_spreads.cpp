// A fragment is spread only where its type can apply: the two types must share a possible type.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Reports a fragment whose type shares no possible type with the one that encloses it. Both hooks
// take the enclosing type from the context and leave the overlap test to the schema. They differ
// in where the fragment's own type comes from: the context for an inline fragment, the definition
// for a named spread.
class PossibleFragmentSpreads final : public Rule {
 public:
  explicit PossibleFragmentSpreads(ValidationContext& context) : context_(context) {}

  void EnterInlineFragment(const ast::InlineFragment& fragment) override {
    const schema::Type* type = context_.Type();
    const schema::Type* parent = context_.ParentType();
    // A missing or non-composite type on either side ends the check without a report, so the
    // overlap test sees only composite types here.
    if (type != nullptr && type->IsComposite() && parent != nullptr && parent->IsComposite() &&
        !context_.schema().DoTypesOverlap(type, parent)) {
      context_.Report("Fragment cannot be spread here as objects of type \"" + parent->name +
                          "\" can never be of type \"" + type->name + "\".",
                      {LocationOf(fragment)});
    }
  }

  void EnterFragmentSpread(const ast::FragmentSpread& spread) override {
    const ast::FragmentDefinition* fragment = context_.Fragment(spread.name.value);
    // A spread of an undefined fragment has no type to compare, so it passes without a report.
    if (fragment == nullptr || fragment->type_condition == nullptr) return;
    // The spread holds just a name, so the type is resolved from the condition on the definition.
    const schema::Type* type = context_.schema().Resolve(*fragment->type_condition);
    const schema::Type* parent = context_.ParentType();
    if (type != nullptr && type->IsComposite() && parent != nullptr &&
        !context_.schema().DoTypesOverlap(type, parent)) {
      context_.Report("Fragment \"" + Shorten(spread.name.value) + "\" cannot be spread here as objects of type \"" +
                          parent->name + "\" can never be of type \"" + type->name + "\".",
                      {LocationOf(spread)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakePossibleFragmentSpreadsRule(ValidationContext& context) {
  return {std::make_unique<PossibleFragmentSpreads>(context), kEnterInlineFragment | kEnterFragmentSpread};
}

}  // namespace platform::graphql::validation
