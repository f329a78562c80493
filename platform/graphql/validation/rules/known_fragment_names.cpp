// Every spread names a fragment defined in the document.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Reports each fragment spread whose name the context cannot match to a fragment. NoFragmentCycles
// passes over such spreads, so it relies on this rule to report them.
class KnownFragmentNames final : public Rule {
 public:
  explicit KnownFragmentNames(ValidationContext& context) : context_(context) {}
  void EnterFragmentSpread(const ast::FragmentSpread& spread) override {
    if (context_.Fragment(spread.name.value) == nullptr) {
      // The error points at the name within the spread, not at the spread as a whole.
      context_.Report("Unknown fragment \"" + Shorten(spread.name.value) + "\".", {LocationOf(spread.name)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeKnownFragmentNamesRule(ValidationContext& context) {
  return {std::make_unique<KnownFragmentNames>(context), kEnterFragmentSpread};
}

}  // namespace platform::graphql::validation
