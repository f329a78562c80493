// An operation's type must have a root type in the schema (a schema may lack mutation and
// subscription).
#include "platform/graphql/validation/rules.h"

namespace platform::graphql::validation {
namespace {

class KnownOperationTypes final : public Rule {
 public:
  explicit KnownOperationTypes(ValidationContext& context) : context_(context) {}
  void EnterOperation(const ast::OperationDefinition& operation) override {
    if (context_.schema().RootType(operation.operation) == nullptr) {
      context_.Report(
          "Schema does not support operation type \"" + std::string(ast::OperationTypeName(operation.operation)) + "\"",
          {LocationOf(operation)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeKnownOperationTypesRule(ValidationContext& context) {
  return {std::make_unique<KnownOperationTypes>(context), kEnterOperation};
}

}  // namespace platform::graphql::validation
