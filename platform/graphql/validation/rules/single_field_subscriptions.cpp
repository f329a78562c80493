// A subscription selects exactly one top-level field, and not an introspection field.
#include <unordered_map>
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// @skip(if: true) and @include(if: false) written as literals; a variable counts as "keep", since
// validation has no variable values.
bool Included(ast::List<ast::Directive> directives) {
  for (const ast::Directive* directive : directives) {
    bool skip = directive->name.value == "skip";
    // Directives other than these two have no say in whether the node is kept.
    if (!skip && directive->name.value != "include") continue;
    for (const ast::Argument* argument : directive->arguments) {
      if (argument->name.value != "if" || argument->value->kind != ast::Kind::BooleanValue) continue;
      bool value = ast::As<ast::BooleanValue>(argument->value)->value;
      // One comparison covers both directives: skip with true gives true == true and include with
      // false gives false == false, and both exclude the node. The two other pairings differ and
      // keep it. One excluding directive is enough, whatever the others say.
      if (skip == value) return false;
    }
  }
  return true;
}

// Collects the root fields of a subscription into groups by response key, then runs two
// independent checks over those groups. One operation can therefore receive both reports. Other
// operation types are ignored.
class SingleFieldSubscriptions final : public Rule {
 public:
  explicit SingleFieldSubscriptions(ValidationContext& context) : context_(context) {}

  void EnterOperation(const ast::OperationDefinition& operation) override {
    if (operation.operation != ast::OperationType::Subscription) return;
    const schema::Type* root = context_.schema().SubscriptionType();
    if (root == nullptr || operation.selection_set == nullptr) return;
    std::vector<std::vector<const ast::Field*>> groups = CollectRootFields(*root, *operation.selection_set);
    std::string name = operation.name.empty() ? std::string() : Shorten(operation.name.value);
    // Groups are counted, not fields. Selecting x twice gives one group of two fields and passes,
    // while a, b and c give three groups, and the report points at b and c.
    if (groups.size() > 1) {
      std::vector<Location> extra;
      for (std::size_t i = 1; i < groups.size(); ++i) {
        for (const ast::Field* field : groups[i]) extra.push_back(LocationOf(*field));
      }
      context_.Report(operation.name.empty() ? "Anonymous Subscription must select only one top level field."
                                             : "Subscription \"" + name + "\" must select only one top level field.",
                      std::move(extra));
    }
    for (const auto& group : groups) {
      // The test reads the field's name and not its response key, so t: __typename is caught
      // despite its alias. This loop starts at the first group, so a lone introspection field is
      // reported too.
      if (!group.front()->name.value.starts_with("__")) continue;
      std::vector<Location> locations;
      for (const ast::Field* field : group) locations.push_back(LocationOf(*field));
      context_.Report(operation.name.empty()
                          ? "Anonymous Subscription must not select an introspection top level field."
                          : "Subscription \"" + name + "\" must not select an introspection top level field.",
                      std::move(locations));
    }
  }

 private:
  // Decides whether a fragment applies to the root type. It does with no condition, with the root
  // type itself (compared by address), or with an abstract type that has the root as a subtype. A
  // condition that does not resolve never matches.
  bool ConditionMatches(const ast::NamedType* condition, const schema::Type& type) const {
    if (condition == nullptr) return true;
    const schema::Type* conditional = context_.schema().Resolve(*condition);
    if (conditional == &type) return true;
    return conditional != nullptr && conditional->IsAbstract() && context_.schema().IsSubType(conditional, &type);
  }

  // The execution's field collection over the root selection set, without recursion so that a
  // long chain of fragments cannot exhaust the stack.
  std::vector<std::vector<const ast::Field*>> CollectRootFields(const schema::Type& root,
                                                                const ast::SelectionSet& set) {
    // The vector holds the groups in order of first appearance, and index maps a response key to
    // its position there. The unordered map alone would lose that order, which decides the group
    // that counts as the first.
    std::vector<std::vector<const ast::Field*>> groups;
    std::unordered_map<std::string_view, std::size_t> index;
    // Shared by the whole walk, so it ends cycles between fragments and also expands a fragment
    // spread twice just once.
    std::unordered_set<std::string_view> visited;
    struct Frame {
      const ast::SelectionSet* set;
      std::size_t next;
    };
    // The top frame is always the set being read, so a fragment's fields land where it is spread.
    // For { a ...F c } with F holding b, the groups come out as a, b, c.
    std::vector<Frame> stack{{&set, 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.set->selections.size()) {
        stack.pop_back();
        continue;
      }
      // The position moves on before any push, so the walk resumes after the fragment once its
      // frame is popped. A push may also reallocate the stack, so frame must not be used after
      // one.
      const ast::Selection* selection = frame.set->selections[frame.next++];
      switch (selection->kind) {
        case ast::Kind::Field: {
          const auto* field = ast::As<ast::Field>(selection);
          if (!Included(field->directives)) break;
          // The size before the append is the index of the new group. A known key keeps its old
          // index, and no group is ever left empty, which the calls to front() rely on.
          auto [it, inserted] = index.try_emplace(field->ResponseKey(), groups.size());
          if (inserted) groups.emplace_back();
          groups[it->second].push_back(field);
          break;
        }
        case ast::Kind::InlineFragment: {
          const auto* fragment = ast::As<ast::InlineFragment>(selection);
          if (!Included(fragment->directives) || !ConditionMatches(fragment->type_condition, root)) break;
          if (fragment->selection_set != nullptr) stack.push_back({fragment->selection_set, 0});
          break;
        }
        case ast::Kind::FragmentSpread: {
          const auto* spread = ast::As<ast::FragmentSpread>(selection);
          // The directives are tested first, so an excluded spread does not mark its name as
          // visited. In ...F @skip(if: true) ...F the second spread is still expanded.
          if (!Included(spread->directives) || !visited.insert(spread->name.value).second) break;
          const ast::FragmentDefinition* fragment = context_.Fragment(spread->name.value);
          if (fragment == nullptr || !ConditionMatches(fragment->type_condition, root)) break;
          if (fragment->selection_set != nullptr) stack.push_back({fragment->selection_set, 0});
          break;
        }
        default: break;
      }
    }
    return groups;
  }

  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeSingleFieldSubscriptionsRule(ValidationContext& context) {
  return {std::make_unique<SingleFieldSubscriptions>(context), kEnterOperation};
}

}  // namespace platform::graphql::validation
