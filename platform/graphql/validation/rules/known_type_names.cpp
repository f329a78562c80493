// Every type named in the document (variable types, type conditions) exists in the schema.
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

class KnownTypeNames final : public Rule {
 public:
  explicit KnownTypeNames(ValidationContext& context) : context_(context) {
    // Types the document itself defines count as known (the document is refused anyway).
    for (const ast::Definition* definition : context.document().definitions) {
      if (ast::IsTypeDefinitionKind(definition->kind)) {
        defined_.insert(ast::As<ast::TypeDefinition>(definition)->name.value);
      }
    }
  }

  void EnterNamedType(const ast::NamedType& node) override {
    std::string_view name = node.name.value;
    if (context_.schema().FindType(name) != nullptr || defined_.count(name) != 0) return;
    std::vector<std::string_view> options;
    for (const schema::Type* type : context_.schema().Types()) options.push_back(type->name);
    for (std::string_view defined : defined_) options.push_back(defined);
    context_.Report("Unknown type \"" + Shorten(name) + "\"." + context_.DidYouMean(name, options), {LocationOf(node)});
  }

 private:
  ValidationContext& context_;
  std::unordered_set<std::string_view> defined_;
};

}  // namespace

RuleEntry MakeKnownTypeNamesRule(ValidationContext& context) {
  return {std::make_unique<KnownTypeNames>(context), kEnterNamedType};
}

}  // namespace platform::graphql::validation
