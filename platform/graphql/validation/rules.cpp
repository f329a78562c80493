#include "platform/graphql/validation/rules.h"

#include <array>

namespace platform::graphql::validation {

namespace {

// The one list of rules. Order is the reference implementation's (errors come out in that
// order for each node); the check of operation types the schema lacks stands where the
// subscription rule does.
constexpr std::array<RuleFactory, 27> kSpecifiedRules = {
    MakeExecutableDefinitionsRule,
    MakeUniqueOperationNamesRule,
    MakeLoneAnonymousOperationRule,
    MakeKnownOperationTypesRule,
    MakeSingleFieldSubscriptionsRule,
    MakeKnownTypeNamesRule,
    MakeFragmentsOnCompositeTypesRule,
    MakeVariablesAreInputTypesRule,
    MakeScalarLeafsRule,
    MakeFieldsOnCorrectTypeRule,
    MakeUniqueFragmentNamesRule,
    MakeKnownFragmentNamesRule,
    MakeNoUnusedFragmentsRule,
    MakePossibleFragmentSpreadsRule,
    MakeNoFragmentCyclesRule,
    MakeUniqueVariableNamesRule,
    MakeNoUndefinedVariablesRule,
    MakeNoUnusedVariablesRule,
    MakeKnownDirectivesRule,
    MakeUniqueDirectivesPerLocationRule,
    MakeKnownArgumentNamesRule,
    MakeUniqueArgumentNamesRule,
    MakeValuesOfCorrectTypeRule,
    MakeProvidedRequiredArgumentsRule,
    MakeVariablesInAllowedPositionRule,
    MakeOverlappingFieldsCanBeMergedRule,
    MakeUniqueInputFieldNamesRule,
};

}  // namespace

std::vector<RuleEntry> MakeSpecifiedRules(ValidationContext& context) {
  std::vector<RuleEntry> rules;
  rules.reserve(kSpecifiedRules.size());
  for (RuleFactory make : kSpecifiedRules) rules.push_back(make(context));
  return rules;
}

}  // namespace platform::graphql::validation
