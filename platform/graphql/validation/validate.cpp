/*
 * Builds one context for the call and runs the specified rules over it. The context is declared
 * before the rules because they hold references to it and must be destroyed first.
 */
#include "platform/graphql/validation/validate.h"

#include "platform/graphql/validation/context.h"
#include "platform/graphql/validation/rules.h"

namespace platform::graphql::validation {

ErrorList Validate(const schema::Schema& schema, const ast::Document& document, const ValidateOptions& options) {
  ValidationContext context(schema, document, options.max_errors, options.suggestions);
  std::vector<RuleEntry> rules = MakeSpecifiedRules(context);
  return context.Run(rules);
}

}  // namespace platform::graphql::validation
