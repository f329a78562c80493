/*
 * Validates a GraphQL document against a schema by walking it once and calling the hooks of a set
 * of rules. The walker keeps stacks of the types expected at the current position, which rules
 * read through the context, and records where variables are used. Rules report errors into the
 * context and may register checks that run after all definitions were walked, when the recorded
 * usages are complete. Run then merges both groups of errors into one list and applies the error
 * limit. An abort is a flag that the walk polls, so it takes effect at the next definition,
 * selection or deferred check.
 */
#include "platform/graphql/validation/context.h"

#include <array>
#include <bit>
#include <utility>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {

ValidationContext::ValidationContext(const schema::Schema& schema, const ast::Document& document,
                                     std::size_t max_errors, bool suggestions)
    : schema_(schema), document_(document), max_errors_(max_errors), suggestions_(suggestions) {
  for (const ast::Definition* definition : document.definitions) {
    if (definition->kind == ast::Kind::FragmentDefinition) {
      const auto* fragment = ast::As<ast::FragmentDefinition>(definition);
      fragments_[fragment->name.value] = fragment;  // a repeated name: the last one counts
    } else if (definition->kind == ast::Kind::OperationDefinition) {
      ++operation_count_;
    }
  }
}

// Errors of deferred checks are kept apart, tagged with the position at which their check was
// registered, so that Run can sort them in.
void ValidationContext::Report(std::string message, std::vector<Location> locations) {
  GraphQLError error(std::move(message), std::move(locations));
  error.WithCode(kCodeValidationFailed);
  if (in_pending_) {
    if (deferred_errors_.size() <= max_errors_) deferred_errors_.emplace_back(pending_position_, std::move(error));
    return;
  }
  // One error more than the limit is stored, which is how Run notices that the limit was exceeded;
  // further ones are dropped.
  if (errors_.size() <= max_errors_) errors_.push_back(std::move(error));
  // Counts dropped errors too. Deferred errors don't count, as they return above, so this stays a
  // position among the directly reported ones.
  ++reported_;
}

std::string ValidationContext::DidYouMean(std::string_view input, const std::vector<std::string_view>& options,
                                          std::string_view sub_message) const {
  if (!suggestions_) return {};
  return validation::DidYouMean(SuggestionList(input, options), sub_message);
}

void ValidationContext::AtDocumentEnd(std::function<void()> check) {
  // Remembers how many errors came before: a check registered after two reports has position 2,
  // and its errors end up between the second and the third.
  pending_.push_back(Pending{reported_, std::move(check)});
}

void ValidationContext::Abort() { aborted_ = true; }

void ValidationContext::SpendFragmentWork(std::size_t units) {
  // The budget is signed so that overspending shows as a negative value; using it up to exactly
  // zero doesn't abort yet.
  fragment_work_left_ -= static_cast<std::ptrdiff_t>(units);
  if (fragment_work_left_ < 0) Abort();
}

const ast::FragmentDefinition* ValidationContext::Fragment(std::string_view name) const {
  auto it = fragments_.find(name);
  return it == fragments_.end() ? nullptr : it->second;
}

// Lists the spreads written inside a selection set at any depth, duplicates included, and caches
// them by the set's address. Spread fragments aren't entered, so fragment cycles can't make this
// loop.
const std::vector<const ast::FragmentSpread*>& ValidationContext::FragmentSpreads(const ast::SelectionSet& set) {
  auto [it, inserted] = spreads_.try_emplace(&set);
  if (!inserted) return it->second;
  std::vector<const ast::FragmentSpread*>& spreads = it->second;
  // Last in, first out, as the reference walks them: the order decides which cycle is named first.
  std::vector<const ast::SelectionSet*> to_visit{&set};
  while (!to_visit.empty()) {
    const ast::SelectionSet* current = to_visit.back();
    to_visit.pop_back();
    // Spreads are taken at once while nested sets wait on the stack: `{ a { ...X } b { ...Y } ...Z
    // }` gives Z, Y, X.
    for (const ast::Selection* selection : current->selections) {
      switch (selection->kind) {
        case ast::Kind::FragmentSpread: spreads.push_back(ast::As<ast::FragmentSpread>(selection)); break;
        case ast::Kind::Field:
          if (const auto* sub = ast::As<ast::Field>(selection)->selection_set) to_visit.push_back(sub);
          break;
        case ast::Kind::InlineFragment:
          if (const auto* sub = ast::As<ast::InlineFragment>(selection)->selection_set) to_visit.push_back(sub);
          break;
        default: break;
      }
    }
  }
  return spreads;
}

namespace {

// Breadth-first from the directly spread names; each fragment once.
std::vector<const ast::FragmentDefinition*> ReferencedFragments(ValidationContext& context,
                                                                std::vector<std::string_view> names) {
  // Already holds every starting name, so it can only filter names found later; duplicates among
  // the starting names need the separate set below.
  std::unordered_set<std::string_view> seen(names.begin(), names.end());
  std::vector<std::string_view> unique;
  unique.reserve(names.size());
  {
    std::unordered_set<std::string_view> once;
    for (std::string_view name : names) {
      if (once.insert(name).second) unique.push_back(name);
    }
  }
  std::vector<const ast::FragmentDefinition*> fragments;
  // `unique` grows inside the loop and serves as the queue, hence an index instead of iterators.
  // With B, A, B as starting names and A spreading C and B, the result is B, A, C.
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const ast::FragmentDefinition* fragment = context.Fragment(unique[i]);
    // A spread naming no defined fragment is passed over here and adds nothing to the result.
    if (fragment == nullptr) continue;
    fragments.push_back(fragment);
    for (const ast::FragmentSpread* spread : context.FragmentSpreads(*fragment->selection_set)) {
      if (seen.insert(spread->name.value).second) unique.push_back(spread->name.value);
    }
  }
  return fragments;
}

}  // namespace

// Pools the spreads of all operations before following them, so a fragment shared by several
// operations is listed once.
std::vector<const ast::FragmentDefinition*> ValidationContext::FragmentsUsedByOperations() {
  std::vector<std::string_view> names;
  for (const ast::Definition* definition : document_.definitions) {
    if (definition->kind != ast::Kind::OperationDefinition) continue;
    for (const ast::FragmentSpread* spread :
         FragmentSpreads(*ast::As<ast::OperationDefinition>(definition)->selection_set)) {
      names.push_back(spread->name.value);
    }
  }
  return ReferencedFragments(*this, std::move(names));
}

const schema::Field* ValidationContext::LookupField(const schema::Type* parent, std::string_view name) const {
  // Below an unknown field or type there is no parent, and the lookup yields nothing instead of
  // failing.
  if (parent == nullptr) return nullptr;
  // The introspection entry points exist on the query root only, whereas __typename is found on
  // any composite type. A union reaches no further lookup, so __typename is its only field.
  if (name == "__schema" && parent == schema_.QueryType()) return schema_.SchemaField();
  if (name == "__type" && parent == schema_.QueryType()) return schema_.TypeField();
  if (name == "__typename" && parent->IsComposite()) return schema_.TypenameField();
  if (parent->kind == schema::TypeKind::Object || parent->kind == schema::TypeKind::Interface) {
    return parent->FindField(name);
  }
  return nullptr;
}

// Visits the operation's own variable usages first, then those of each fragment it reaches
// directly or through other fragments. The usages are recorded by the walk, so call this once all
// definitions were walked: a fragment standing later in the document would otherwise contribute
// none.
void ValidationContext::ForEachRecursiveVariableUsage(const ast::OperationDefinition& operation,
                                                      const std::function<void(const VariableUsage&)>& visit) {
  auto it = op_fragments_.find(&operation);
  // The fragment list is worked out once per operation; a later call for the same operation reuses
  // it and isn't charged again.
  if (it == op_fragments_.end()) {
    std::vector<std::string_view> names;
    for (const ast::FragmentSpread* spread : FragmentSpreads(*operation.selection_set)) {
      names.push_back(spread->name.value);
    }
    auto fragments =
        std::make_shared<const std::vector<const ast::FragmentDefinition*>>(ReferencedFragments(*this, names));
    // Walking the same fragments' usages again for another operation is repeated work.
    std::string key;
    // A GraphQL name can't contain a comma, so the joined names identify the list without
    // ambiguity.
    for (const ast::FragmentDefinition* fragment : *fragments) {
      key.append(fragment->name.value);
      key.push_back(',');
    }
    std::size_t units = fragments->size();
    for (const ast::FragmentDefinition* fragment : *fragments) units += usages_[fragment].size();
    // The first operation with a given list is free, later ones pay. If two operations both reach
    // just one fragment with 3 usages, the second spends 1 + 3 = 4 units.
    if (!seen_fragment_lists_.insert(std::move(key)).second) SpendFragmentWork(units);
    it = op_fragments_.emplace(&operation, std::move(fragments)).first;
  }
  // Checked after charging, so that the operation that overdraws the budget is no longer visited.
  if (aborted_) return;
  for (const VariableUsage& usage : usages_[&operation]) visit(usage);
  for (const ast::FragmentDefinition* fragment : *it->second) {
    for (const VariableUsage& usage : usages_[fragment]) visit(usage);
  }
}

// ---- the walk ------------------------------------------------------------------------------

// Visits the document in the reference order of child nodes, keeping the TypeInfo stacks of the
// context current, and calls each rule's hooks on enter and leave.
class Walker {
 public:
  // Sorts the rules into one list per hook, so that a node calls just the rules that asked for it.
  // Each round takes the lowest set bit and clears it: hooks 0b1010 puts the rule into lists 1 and
  // 3. The lists hold plain pointers, so the entries must outlive the walker.
  Walker(ValidationContext& context, std::vector<RuleEntry>& rules) : c_(context) {
    for (RuleEntry& entry : rules) {
      for (uint32_t bits = entry.hooks; bits != 0; bits &= bits - 1) {
        lists_[std::countr_zero(bits)].push_back(entry.rule.get());
      }
    }
  }

  void Document(const ast::Document& document) {
    for (Rule* rule : List(kEnterDocument)) rule->EnterDocument(document);
    for (const ast::Definition* definition : document.definitions) {
      if (c_.aborted_) return;
      switch (definition->kind) {
        case ast::Kind::OperationDefinition: Operation(*ast::As<ast::OperationDefinition>(definition)); break;
        case ast::Kind::FragmentDefinition: FragmentDefinition(*ast::As<ast::FragmentDefinition>(definition)); break;
        default: break;  // type-system definitions: reported as not executable, not walked
      }
    }
    // An abort during the walk skips the deferred checks and the LeaveDocument hooks as well.
    if (c_.aborted_) return;
    // While this is set, Report files errors under pending_position_, which therefore has to be
    // updated before each check runs.
    c_.in_pending_ = true;
    for (ValidationContext::Pending& pending : c_.pending_) {
      c_.pending_position_ = pending.position;
      pending.check();
      if (c_.aborted_) break;
    }
    c_.in_pending_ = false;
    if (c_.aborted_) return;
    // Runs after the deferred checks with the flag cleared again, so errors reported here go to
    // the end of the direct list.
    for (Rule* rule : List(kLeaveDocument)) rule->LeaveDocument(document);
  }

 private:
  // A hook is a single bit, and its bit number is the index of its list.
  const std::vector<Rule*>& List(Hook hook) const { return lists_[std::countr_zero(static_cast<uint32_t>(hook))]; }

  const schema::Type* Resolve(const ast::Type& type) const { return c_.schema_.Resolve(type); }

  void Operation(const ast::OperationDefinition& op) {
    // Variables met from here on are recorded for this operation, until the pointer is cleared at
    // the end.
    c_.current_usages_ = &c_.usages_[&op];
    const schema::Type* root = c_.schema_.RootType(op.operation);
    // A null is pushed when there is no usable root type, so that the pop below always has its
    // match and the fields inside simply find no definition.
    c_.type_stack_.push_back(root != nullptr && root->kind == schema::TypeKind::Object ? root : nullptr);
    for (Rule* rule : List(kEnterOperation)) rule->EnterOperation(op);
    for (const ast::VariableDefinition* definition : op.variable_definitions) VariableDefinition(*definition);
    Directives(op.directives, op);
    if (op.selection_set != nullptr) SelectionSet(*op.selection_set, op);
    for (Rule* rule : List(kLeaveOperation)) rule->LeaveOperation(op);
    c_.type_stack_.pop_back();
    c_.current_usages_ = nullptr;
  }

  void FragmentDefinition(const ast::FragmentDefinition& fragment) {
    c_.current_usages_ = &c_.usages_[&fragment];
    // An unknown type condition gives null, and the fragment's fields are then walked without a
    // parent type.
    const schema::Type* type = fragment.type_condition ? Resolve(*fragment.type_condition) : nullptr;
    c_.type_stack_.push_back(type != nullptr && type->IsOutput() ? type : nullptr);
    for (Rule* rule : List(kEnterFragmentDefinition)) rule->EnterFragmentDefinition(fragment);
    if (fragment.type_condition != nullptr) TypeRef(*fragment.type_condition);
    Directives(fragment.directives, fragment);
    if (fragment.selection_set != nullptr) SelectionSet(*fragment.selection_set, fragment);
    c_.type_stack_.pop_back();
    c_.current_usages_ = nullptr;
  }

  void VariableDefinition(const ast::VariableDefinition& definition) {
    const schema::Type* type = definition.type ? Resolve(*definition.type) : nullptr;
    // Gives the default value below its expected type, which is the declared type of the variable.
    c_.input_type_stack_.push_back(type != nullptr && type->IsInput() ? type : nullptr);
    for (Rule* rule : List(kEnterVariableDefinition)) rule->EnterVariableDefinition(definition);
    // Keeps variables in the default value or in the directives of a definition from being
    // recorded as usages by Value.
    c_.in_variable_definition_ = true;
    if (definition.type != nullptr) TypeRef(*definition.type);
    if (definition.default_value != nullptr) Value(*definition.default_value);
    Directives(definition.directives, definition);
    c_.in_variable_definition_ = false;
    c_.input_type_stack_.pop_back();
  }

  // Strips list and non-null wrappers and calls the hook once, for the innermost name: `[Int!]!`
  // reports Int.
  void TypeRef(const ast::Type& type) {
    const ast::Type* current = &type;
    while (current != nullptr) {
      switch (current->kind) {
        case ast::Kind::NamedType:
          for (Rule* rule : List(kEnterNamedType)) rule->EnterNamedType(*ast::As<ast::NamedType>(current));
          return;
        case ast::Kind::ListType: current = ast::As<ast::ListType>(current)->type; break;
        case ast::Kind::NonNullType: current = ast::As<ast::NonNullType>(current)->type; break;
        default: return;
      }
    }
  }

  void SelectionSet(const ast::SelectionSet& set, const ast::Node& parent) {
    const schema::Type* type = c_.Type();
    // Fields are looked up on the bare type, so a field of type `[User!]!` makes User the parent.
    // A type without fields, such as a scalar, leaves the parent null.
    const schema::Type* named = type != nullptr ? type->Named() : nullptr;
    c_.parent_type_stack_.push_back(named != nullptr && named->IsComposite() ? named : nullptr);
    for (Rule* rule : List(kEnterSelectionSet)) rule->EnterSelectionSet(set, parent);
    for (const ast::Selection* selection : set.selections) {
      // Leaves the loop instead of the method, so that the parent type is still popped.
      if (c_.aborted_) break;
      switch (selection->kind) {
        case ast::Kind::Field: Field(*ast::As<ast::Field>(selection)); break;
        case ast::Kind::FragmentSpread: {
          const auto& spread = *ast::As<ast::FragmentSpread>(selection);
          for (Rule* rule : List(kEnterFragmentSpread)) rule->EnterFragmentSpread(spread);
          Directives(spread.directives, spread);
          break;
        }
        case ast::Kind::InlineFragment: InlineFragment(*ast::As<ast::InlineFragment>(selection)); break;
        default: break;
      }
    }
    c_.parent_type_stack_.pop_back();
  }

  void Field(const ast::Field& field) {
    // Must come before the pushes and before the nested selection set: the definition is sought on
    // the enclosing parent type, and the arguments below are resolved against it. An unknown field
    // pushes null twice, so everything selected inside it is unknown too.
    const schema::Field* definition = c_.LookupField(c_.ParentType(), field.name.value);
    c_.field_def_stack_.push_back(definition);
    c_.type_stack_.push_back(definition != nullptr ? definition->type : nullptr);
    for (Rule* rule : List(kEnterField)) rule->EnterField(field);
    for (const ast::Argument* argument : field.arguments) Argument(*argument);
    Directives(field.directives, field);
    if (field.selection_set != nullptr) SelectionSet(*field.selection_set, field);
    for (Rule* rule : List(kLeaveField)) rule->LeaveField(field);
    c_.type_stack_.pop_back();
    c_.field_def_stack_.pop_back();
  }

  void InlineFragment(const ast::InlineFragment& fragment) {
    const schema::Type* type = nullptr;
    // Without a type condition the fragment keeps the enclosing type, stripped of wrappers. A
    // condition that can't be resolved gives null and doesn't fall back to the enclosing type.
    if (fragment.type_condition != nullptr) {
      type = Resolve(*fragment.type_condition);
    } else if (c_.Type() != nullptr) {
      type = c_.Type()->Named();
    }
    c_.type_stack_.push_back(type != nullptr && type->IsOutput() ? type : nullptr);
    for (Rule* rule : List(kEnterInlineFragment)) rule->EnterInlineFragment(fragment);
    if (fragment.type_condition != nullptr) TypeRef(*fragment.type_condition);
    Directives(fragment.directives, fragment);
    if (fragment.selection_set != nullptr) SelectionSet(*fragment.selection_set, fragment);
    c_.type_stack_.pop_back();
  }

  void Directives(ast::List<ast::Directive> directives, const ast::Node& applied_to) {
    for (const ast::Directive* directive : directives) {
      c_.directive_ = c_.schema_.FindDirective(directive->name.value);
      // Set apart from the definition, since an unknown directive leaves directive_ null while its
      // arguments are being walked.
      c_.in_directive_ = true;
      for (Rule* rule : List(kEnterDirective)) rule->EnterDirective(*directive, applied_to);
      for (const ast::Argument* argument : directive->arguments) Argument(*argument);
      for (Rule* rule : List(kLeaveDirective)) rule->LeaveDirective(*directive);
      // Has to be cleared before the walk goes on, or the arguments of fields further down would
      // be looked up on this directive.
      c_.directive_ = nullptr;
      c_.in_directive_ = false;
    }
  }

  void Argument(const ast::Argument& argument) {
    // As the reference does: a directive's arguments, else (also for an unknown directive) the field's.
    const schema::InputValue* definition = nullptr;
    if (c_.directive_ != nullptr) {
      definition = c_.directive_->FindArgument(argument.name.value);
    } else if (const schema::Field* field = c_.FieldDef()) {
      definition = field->FindArgument(argument.name.value);
    }
    c_.argument_ = definition;
    // Tells a variable used directly as this argument whether the schema supplies a default for
    // the position.
    c_.default_stack_.push_back(definition != nullptr && definition->default_value != nullptr);
    c_.input_type_stack_.push_back(definition != nullptr && definition->type->IsInput() ? definition->type : nullptr);
    for (Rule* rule : List(kEnterArgument)) rule->EnterArgument(argument);
    if (argument.value != nullptr) Value(*argument.value);
    c_.input_type_stack_.pop_back();
    c_.default_stack_.pop_back();
    c_.argument_ = nullptr;
  }

  void Value(const ast::Value& value) {
    switch (value.kind) {
      case ast::Kind::Variable:
        // Records the type expected here and whether the position has a default: `$n` given to an
        // argument `limit: Int = 10` is stored with Int and true. No leaf hook is called for a
        // variable.
        if (c_.current_usages_ != nullptr && !c_.in_variable_definition_) {
          c_.current_usages_->push_back(VariableUsage{ast::As<ast::Variable>(&value), c_.InputType(),
                                                      !c_.default_stack_.empty() && c_.default_stack_.back(),
                                                      c_.ParentInputType()});
        }
        return;
      case ast::Kind::ListValue: {
        const auto& list = *ast::As<ast::ListValue>(&value);
        // Only the outer non-null is removed before unwrapping the list, so `[Int!]!` expects Int!
        // for its elements. If the position isn't a list, the elements are held against its type
        // itself.
        const schema::Type* list_type = c_.InputType() != nullptr ? c_.InputType()->Nullable() : nullptr;
        const schema::Type* item = list_type != nullptr && list_type->IsList() ? list_type->of_type : list_type;
        // A list element has no default of its own, even when the argument around the list has
        // one.
        c_.default_stack_.push_back(false);
        c_.input_type_stack_.push_back(item != nullptr && item->IsInput() ? item : nullptr);
        for (Rule* rule : List(kEnterListValue)) rule->EnterListValue(list);
        for (const ast::Value* element : list.values) Value(*element);
        for (Rule* rule : List(kLeaveListValue)) rule->LeaveListValue(list);
        c_.input_type_stack_.pop_back();
        c_.default_stack_.pop_back();
        return;
      }
      // Pushes nothing itself: each field finds the input object type on top of the stack and
      // pushes its own type.
      case ast::Kind::ObjectValue: {
        const auto& object = *ast::As<ast::ObjectValue>(&value);
        for (Rule* rule : List(kEnterObjectValue)) rule->EnterObjectValue(object);
        for (const ast::ObjectField* field : object.fields) ObjectField(*field);
        for (Rule* rule : List(kLeaveObjectValue)) rule->LeaveObjectValue(object);
        return;
      }
      default:
        for (Rule* rule : List(kEnterLeafValue)) rule->EnterLeafValue(value);
        return;
    }
  }

  void ObjectField(const ast::ObjectField& field) {
    // Lists are stripped along with non-null, so a single object written where `[Filter!]` is
    // expected still has its fields resolved on Filter.
    const schema::Type* object = c_.InputType() != nullptr ? c_.InputType()->Named() : nullptr;
    const schema::InputValue* definition = nullptr;
    if (object != nullptr && object->kind == schema::TypeKind::InputObject) {
      definition = object->FindInputField(field.name.value);
    }
    // An unknown field, or an object where no input object is expected, pushes false and null, so
    // the value inside is walked without an expected type.
    c_.default_stack_.push_back(definition != nullptr && definition->default_value != nullptr);
    c_.input_type_stack_.push_back(definition != nullptr && definition->type->IsInput() ? definition->type : nullptr);
    for (Rule* rule : List(kEnterObjectField)) rule->EnterObjectField(field);
    if (field.value != nullptr) Value(*field.value);
    c_.input_type_stack_.pop_back();
    c_.default_stack_.pop_back();
  }

  ValidationContext& c_;
  std::array<std::vector<Rule*>, kHookCount> lists_;
};

// Walks the document once and returns the final error list. Errors are moved out of the context
// and its state isn't reset, so a context serves a single run.
ErrorList ValidationContext::Run(std::vector<RuleEntry>& rules) {
  Walker walker(*this, rules);
  walker.Document(document_);

  // Merge: a deferred check's errors go before the errors reported after it was registered.
  ErrorList merged;
  merged.reserve(std::min(errors_.size() + deferred_errors_.size(), max_errors_ + 1));
  // A cursor that only moves forward is enough, since checks run in the order of registration and
  // their positions never decrease.
  std::size_t d = 0;
  // Goes one step past the last direct error, so that deferred errors registered after it are
  // added too. With direct errors e0, e1 and a deferred d at position 1 the result is e0, d, e1.
  for (std::size_t i = 0; i <= errors_.size(); ++i) {
    while (d < deferred_errors_.size() && deferred_errors_[d].first <= i) {
      merged.push_back(std::move(deferred_errors_[d++].second));
    }
    if (i < errors_.size()) merged.push_back(std::move(errors_[i]));
  }
  // With a limit of 2 and three errors, the first two remain and the notice becomes the third
  // entry. The limit's notice takes precedence, so an aborted run that also exceeded it gets one
  // notice, not two.
  if (merged.size() > max_errors_) {
    merged.resize(max_errors_);
    merged.emplace_back("Too many validation errors, error limit reached. Validation aborted.");
    merged.back().WithCode(kCodeValidationFailed);
  } else if (aborted_) {
    merged.emplace_back("Validation aborted.");
    merged.back().WithCode(kCodeValidationFailed);
  }
  return merged;
}

}  // namespace platform::graphql::validation
