// A field or directive is given each argument at most once.
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Groups the arguments of one field or directive by name and reports each name that occurs more
// than once, with all its locations in a single report. Both hooks pass their list to Check, which
// keeps nothing between calls.
class UniqueArgumentNames final : public Rule {
 public:
  explicit UniqueArgumentNames(ValidationContext& context) : context_(context) {}
  void EnterField(const ast::Field& field) override { Check(field.arguments); }
  void EnterDirective(const ast::Directive& directive, const ast::Node&) override { Check(directive.arguments); }

 private:
  void Check(ast::List<ast::Argument> arguments) {
    if (arguments.size() < 2) return;
    // The vector keeps the reports in order of first appearance, and index finds a name's place in
    // it.
    std::vector<std::pair<std::string_view, std::vector<Location>>> groups;
    std::unordered_map<std::string_view, std::size_t> index;
    for (const ast::Argument* argument : arguments) {
      // For (a, b, a), a gets index 0 and b index 1. The third argument finds 0 again, so a ends
      // with two locations and is reported once.
      auto [it, inserted] = index.try_emplace(argument->name.value, groups.size());
      if (inserted) groups.emplace_back(argument->name.value, std::vector<Location>{});
      groups[it->second].second.push_back(LocationOf(argument->name));
    }
    for (auto& [name, locations] : groups) {
      if (locations.size() > 1) {
        context_.Report("There can be only one argument named \"" + Shorten(name) + "\".", std::move(locations));
      }
    }
  }

  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeUniqueArgumentNamesRule(ValidationContext& context) {
  return {std::make_unique<UniqueArgumentNames>(context), kEnterField | kEnterDirective};
}

}  // namespace platform::graphql::validation
