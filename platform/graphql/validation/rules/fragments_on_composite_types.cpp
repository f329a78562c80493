// Fragments may only have an object, interface or union type as their condition.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Reports fragments whose type condition resolves to a type that is not composite. Both hooks
// resolve the condition through the schema and point the error at the condition itself; the
// messages differ because a fragment definition has a name to quote and an inline fragment has
// none.
class FragmentsOnCompositeTypes final : public Rule {
 public:
  explicit FragmentsOnCompositeTypes(ValidationContext& context) : context_(context) {}

  void EnterInlineFragment(const ast::InlineFragment& fragment) override {
    // An inline fragment may leave out its condition, as in "... { id }"; then there is no type to
    // resolve.
    if (fragment.type_condition == nullptr) return;
    const schema::Type* type = context_.schema().Resolve(*fragment.type_condition);
    // A name the schema cannot resolve gives null and is passed over here; KnownTypeNames reports
    // unknown types.
    if (type != nullptr && !type->IsComposite()) {
      context_.Report(
          "Fragment cannot condition on non composite type \"" + Shorten(fragment.type_condition->name.value) + "\".",
          {LocationOf(*fragment.type_condition)});
    }
  }

  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override {
    if (fragment.type_condition == nullptr) return;
    const schema::Type* type = context_.schema().Resolve(*fragment.type_condition);
    if (type != nullptr && !type->IsComposite()) {
      context_.Report("Fragment \"" + Shorten(fragment.name.value) + "\" cannot condition on non composite type \"" +
                          Shorten(fragment.type_condition->name.value) + "\".",
                      {LocationOf(*fragment.type_condition)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeFragmentsOnCompositeTypesRule(ValidationContext& context) {
  // The mask names the two hooks the class overrides; keep both in step.
  return {std::make_unique<FragmentsOnCompositeTypes>(context), kEnterInlineFragment | kEnterFragmentDefinition};
}

}  // namespace platform::graphql::validation
