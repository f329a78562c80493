// No two fragments share a name.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Remembers the name node of the first fragment definition under each name and reports every later
// one against it. Three definitions of F thus give two reports, both pointing back to the first.
class UniqueFragmentNames final : public Rule {
 public:
  explicit UniqueFragmentNames(ValidationContext& context) : context_(context) {}
  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override {
    auto [it, inserted] = known_.try_emplace(fragment.name.value, &fragment.name);
    if (!inserted) {
      context_.Report("There can be only one fragment named \"" + Shorten(fragment.name.value) + "\".",
                      {LocationOf(*it->second), LocationOf(fragment.name)});
    }
  }

 private:
  ValidationContext& context_;
  // A member because definitions arrive in separate calls. The pointers lead into the document's
  // nodes, which must outlive their use here.
  std::unordered_map<std::string_view, const ast::Name*> known_;
};

}  // namespace

RuleEntry MakeUniqueFragmentNamesRule(ValidationContext& context) {
  return {std::make_unique<UniqueFragmentNames>(context), kEnterFragmentDefinition};
}

}  // namespace platform::graphql::validation
