// An operation without a name must be the document's only operation.
#include "platform/graphql/validation/rules.h"

namespace platform::graphql::validation {
namespace {

// Reports each operation without a name when the document holds more than one operation.
class LoneAnonymousOperation final : public Rule {
 public:
  explicit LoneAnonymousOperation(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition& operation) override {
    // For "{ a } { b }" the count is 2 and both are reported; beside a named operation only the
    // anonymous one is.
    if (operation.name.empty() && context_.OperationCount() > 1) {
      context_.Report("This anonymous operation must be the only defined operation.", {LocationOf(operation)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeLoneAnonymousOperationRule(ValidationContext& context) {
  return {std::make_unique<LoneAnonymousOperation>(context), kEnterOperation};
}

}  // namespace platform::graphql::validation
