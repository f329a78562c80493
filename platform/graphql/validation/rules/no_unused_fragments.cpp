// Every fragment defined is spread, directly or through other fragments, by some operation.
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Gathers the fragment definitions as they are entered and judges them on leaving the document,
// once all have been seen. Those whose names are missing from the fragments the context finds in
// use by operations are reported, in the order they were entered.
class NoUnusedFragments final : public Rule {
 public:
  explicit NoUnusedFragments(ValidationContext& context) : context_(context) {}
  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override { defined_.push_back(&fragment); }
  void LeaveDocument(const ast::Document&) override {
    // With no definitions nothing can be unused, so the context is not asked for the used
    // fragments.
    if (defined_.empty()) return;
    std::unordered_set<std::string_view> used;
    for (const ast::FragmentDefinition* fragment : context_.FragmentsUsedByOperations()) {
      used.insert(fragment->name.value);
    }
    for (const ast::FragmentDefinition* fragment : defined_) {
      // The match is by name, not by node: if two definitions share a name and one is used,
      // neither is reported.
      if (used.count(fragment->name.value) == 0) {
        context_.Report("Fragment \"" + Shorten(fragment->name.value) + "\" is never used.", {LocationOf(*fragment)});
      }
    }
  }

 private:
  ValidationContext& context_;
  std::vector<const ast::FragmentDefinition*> defined_;
};

}  // namespace

RuleEntry MakeNoUnusedFragmentsRule(ValidationContext& context) {
  return {std::make_unique<NoUnusedFragments>(context), kEnterFragmentDefinition | kLeaveDocument};
}

}  // namespace platform::graphql::validation
