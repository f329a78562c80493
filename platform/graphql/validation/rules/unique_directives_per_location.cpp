// A directive that is not repeatable appears at most once on the same node.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Reports a directive repeated on one node unless the schema marks it as repeatable. Six hooks
// hand their node's directive list to Check, which starts afresh on each call. The same directive
// on a field and on its parent therefore does not clash.
class UniqueDirectivesPerLocation final : public Rule {
 public:
  explicit UniqueDirectivesPerLocation(ValidationContext& context) : context_(context) {}

  void EnterOperation(const ast::OperationDefinition& node) override { Check(node.directives); }
  void EnterVariableDefinition(const ast::VariableDefinition& node) override { Check(node.directives); }
  void EnterField(const ast::Field& node) override { Check(node.directives); }
  void EnterFragmentSpread(const ast::FragmentSpread& node) override { Check(node.directives); }
  void EnterInlineFragment(const ast::InlineFragment& node) override { Check(node.directives); }
  void EnterFragmentDefinition(const ast::FragmentDefinition& node) override { Check(node.directives); }

 private:
  void Check(ast::List<ast::Directive> directives) {
    // Fewer than two directives cannot hold a repeat, so the common case avoids the map and the
    // schema lookups.
    if (directives.size() < 2) return;
    std::unordered_map<std::string_view, const ast::Directive*> seen;
    for (const ast::Directive* directive : directives) {
      const schema::Directive* definition = context_.schema().FindDirective(directive->name.value);
      // Without a definition it is unknown whether repeats are allowed, so an unknown directive is
      // passed over.
      if (definition == nullptr || definition->is_repeatable) continue;
      // The first occurrence stays in the map. Three uses of one directive give two reports,
      // pairing the first with the second and then the first with the third.
      auto [it, inserted] = seen.try_emplace(directive->name.value, directive);
      if (!inserted) {
        context_.Report(
            "The directive \"@" + Shorten(directive->name.value) + "\" can only be used once at this location.",
            {LocationOf(*it->second), LocationOf(*directive)});
      }
    }
  }

  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeUniqueDirectivesPerLocationRule(ValidationContext& context) {
  // Each flag matches one override above, so the two lists must be kept in step.
  return {std::make_unique<UniqueDirectivesPerLocation>(context), kEnterOperation | kEnterVariableDefinition |
                                                                      kEnterField | kEnterFragmentSpread |
                                                                      kEnterInlineFragment | kEnterFragmentDefinition};
}

}  // namespace platform::graphql::validation
