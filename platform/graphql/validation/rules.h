/*
 * Ties each validation rule to the hooks it wants and declares the factories that build them.
 * MakeSpecifiedRules calls the factories in table order with one context, and
 * ValidationContext::Run takes the resulting entries. Rules carry state for a single document, so
 * a new set is made for each context.
 */
#pragma once
// The validation rules, one per file under rules/, and the one list that runs them.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphql/validation/context.h"

namespace platform::graphql::validation {

// Owns its rule, so entries can be moved but not copied. The mask is an OR of Hook bits:
// kEnterDocument with kEnterField gives 1 + 64 = 65. An override whose bit is left out stays
// silent.
struct RuleEntry {
  std::unique_ptr<Rule> rule;
  uint32_t hooks = 0;  // Hook bits the rule is called for
};

using RuleFactory = RuleEntry (*)(ValidationContext&);

// A new factory must keep the RuleFactory signature and also be entered in kSpecifiedRules. That
// table's size is written out, so dropping an entry without lowering it would leave a null pointer
// to be called.
RuleEntry MakeExecutableDefinitionsRule(ValidationContext&);
RuleEntry MakeUniqueOperationNamesRule(ValidationContext&);
RuleEntry MakeLoneAnonymousOperationRule(ValidationContext&);
RuleEntry MakeKnownOperationTypesRule(ValidationContext&);
RuleEntry MakeSingleFieldSubscriptionsRule(ValidationContext&);
RuleEntry MakeKnownTypeNamesRule(ValidationContext&);
RuleEntry MakeFragmentsOnCompositeTypesRule(ValidationContext&);
RuleEntry MakeVariablesAreInputTypesRule(ValidationContext&);
RuleEntry MakeScalarLeafsRule(ValidationContext&);
RuleEntry MakeFieldsOnCorrectTypeRule(ValidationContext&);
RuleEntry MakeUniqueFragmentNamesRule(ValidationContext&);
RuleEntry MakeKnownFragmentNamesRule(ValidationContext&);
RuleEntry MakeNoUnusedFragmentsRule(ValidationContext&);
RuleEntry MakePossibleFragmentSpreadsRule(ValidationContext&);
RuleEntry MakeNoFragmentCyclesRule(ValidationContext&);
RuleEntry MakeUniqueVariableNamesRule(ValidationContext&);
RuleEntry MakeNoUndefinedVariablesRule(ValidationContext&);
RuleEntry MakeNoUnusedVariablesRule(ValidationContext&);
RuleEntry MakeKnownDirectivesRule(ValidationContext&);
RuleEntry MakeUniqueDirectivesPerLocationRule(ValidationContext&);
RuleEntry MakeKnownArgumentNamesRule(ValidationContext&);
RuleEntry MakeUniqueArgumentNamesRule(ValidationContext&);
RuleEntry MakeValuesOfCorrectTypeRule(ValidationContext&);
RuleEntry MakeProvidedRequiredArgumentsRule(ValidationContext&);
RuleEntry MakeVariablesInAllowedPositionRule(ValidationContext&);
RuleEntry MakeOverlappingFieldsCanBeMergedRule(ValidationContext&);
RuleEntry MakeUniqueInputFieldNamesRule(ValidationContext&);

// Every rule in the order of the reference implementation, which gives the clearest error order.
std::vector<RuleEntry> MakeSpecifiedRules(ValidationContext& context);

}  // namespace platform::graphql::validation
