// Every directive is declared by the schema and used only at a location it declares.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Checks a directive in two steps: the schema must define it, and the node it is attached to must
// be a place the definition allows. LocationFor turns that node into a schema location, and
// EnterDirective asks the definition about it. A directive yields at most one error, because an
// unknown one returns before its location is looked at.
std::optional<schema::DirectiveLocation> LocationFor(const ast::Node& applied_to) {
  using schema::DirectiveLocation;
  switch (applied_to.kind) {
    case ast::Kind::OperationDefinition:
      // Operations share one node kind but have three directive locations, so the operation type
      // decides.
      switch (ast::As<ast::OperationDefinition>(applied_to).operation) {
        case ast::OperationType::Query: return DirectiveLocation::Query;
        case ast::OperationType::Mutation: return DirectiveLocation::Mutation;
        case ast::OperationType::Subscription: return DirectiveLocation::Subscription;
      }
      // Reached only when the operation holds none of the three values above.
      return std::nullopt;
    case ast::Kind::Field: return DirectiveLocation::Field;
    case ast::Kind::FragmentSpread: return DirectiveLocation::FragmentSpread;
    case ast::Kind::InlineFragment: return DirectiveLocation::InlineFragment;
    case ast::Kind::FragmentDefinition: return DirectiveLocation::FragmentDefinition;
    case ast::Kind::VariableDefinition: return DirectiveLocation::VariableDefinition;
    // Other node kinds have no location here, which makes the caller skip the location test
    // instead of reporting.
    default: return std::nullopt;
  }
}

class KnownDirectives final : public Rule {
 public:
  explicit KnownDirectives(ValidationContext& context) : context_(context) {}

  void EnterDirective(const ast::Directive& directive, const ast::Node& applied_to) override {
    const schema::Directive* definition = context_.DirectiveDef();
    std::string name = Shorten(directive.name.value);
    if (definition == nullptr) {
      context_.Report("Unknown directive \"@" + name + "\".", {LocationOf(directive)});
      return;
    }
    std::optional<schema::DirectiveLocation> location = LocationFor(applied_to);
    // For example, a directive allowed only on fields but written on a fragment spread gets
    // FragmentSpread here and is reported.
    if (location && !definition->IsAllowedAt(*location)) {
      context_.Report("Directive \"@" + name + "\" may not be used on " +
                          std::string(schema::DirectiveLocationName(*location)) + ".",
                      {LocationOf(directive)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeKnownDirectivesRule(ValidationContext& context) {
  return {std::make_unique<KnownDirectives>(context), kEnterDirective};
}

}  // namespace platform::graphql::validation
