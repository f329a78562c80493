/*
 * Counts the resolver calls of one operation against a limit. The constructor works out once which
 * types can lead to a resolver, and each Count call then builds a CostWalk that holds all the
 * state that changes. Within a walk, Collect merges the selections of one level by response key,
 * and Level counts the merged groups and descends into those that can still add to the count.
 * Exceeding the limit, depth or work budget, or meeting a condition that can't be read, sets
 * stop_, which unwinds the recursion; Run turns the flags into the result.
 */
#include "platform/graphql/validation/cost.h"

#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace platform::graphql::validation {

// reaches_ is indexed by type id and sized by the number of types, so the ids in Types() must lie
// below that count.
CostCounter::CostCounter(const schema::Schema& schema, CallsResolverFunc calls_resolver)
    : schema_(schema), calls_resolver_(std::move(calls_resolver)), reaches_(schema.Types().size(), false) {
  // Least fixed point: a type reaches a resolver call through its own fields or, for an
  // abstract type, through the types it may be.
  for (bool changed = true; changed;) {
    // Entries only change from false to true, so the loop ends even when types refer to each other
    // in cycles. If A has a field of type B, B one of type C, and only C has a resolver field,
    // visiting them in the order A, B, C marks C in the first pass, B in the second and A in the
    // third; the fourth changes nothing and ends the loop.
    changed = false;
    for (const schema::Type* t : schema.Types()) {
      if (reaches_[t->id]) continue;
      bool reaches = false;
      for (const schema::Field* f : t->fields) {
        const schema::Type* named = f->type->Named();
        reaches = reaches || calls_resolver_(*f) || (named->id < reaches_.size() && reaches_[named->id]);
      }
      for (const schema::Type* p : t->possible_types) reaches = reaches || reaches_[p->id];
      if (reaches) reaches_[t->id] = changed = true;
    }
  }
}

namespace {

// Nested selections plus fragment spreads deeper than this count as too intricate.
constexpr int kMaxDepth = 2000;
// Selections visited beyond the document's own size (fragments spread under many fields).
constexpr int64_t kWorkBudget = 1000000;

}  // namespace

// Good for a single Run: count_, work_ and the stop flags are never reset. The fragment keys are
// views into the document, which must outlive the walk.
class CostWalk {
 public:
  // The token count is added to the budget so that a long document isn't cut off merely for its
  // length; the fixed part pays for visiting the same fragments repeatedly.
  CostWalk(const CostCounter& counter, const ast::Document& document, const JsonObject* variables, int64_t limit)
      : counter_(counter), variables_(variables), limit_(limit), work_(kWorkBudget + document.token_count) {
    for (const ast::Definition* d : document.definitions) {
      if (d->kind == ast::Kind::FragmentDefinition) {
        const auto* f = ast::As<ast::FragmentDefinition>(d);
        fragments_.emplace(f->name.value, f);
      }
    }
  }

  int64_t Run(const ast::OperationDefinition& operation) {
    const schema::Type* root = counter_.schema_.RootType(operation.operation);
    if (root != nullptr && operation.selection_set != nullptr) {
      const ast::SelectionSet* set = operation.selection_set;
      Level(root, std::span<const ast::SelectionSet* const>(&set, 1), 0);
    }
    // Tested before stop_, because an unreadable condition sets both flags. With a limit of 10,
    // four calls counted and then a variable condition without variables, the answer is -1 and not
    // 11.
    if (depends_) return kCostDependsOnVariables;
    return stop_ ? limit_ + 1 : count_;
  }

 private:
  // The first field with a response key supplies the definition; later ones with that key only add
  // their selection sets.
  struct Group {
    const schema::Field* definition = nullptr;
    std::vector<const ast::SelectionSet*> selections;
  };
  // index holds positions in groups and not pointers, since the vector may move its elements as it
  // grows. One Collected serves all sets of a level, so a fragment spread in two merged sets is
  // expanded once.
  struct Collected {
    std::vector<Group> groups;
    std::unordered_map<std::string_view, size_t> index;
    std::vector<std::string_view> visited;  // fragments spread so far
  };

  // Groups the selections of one level, then counts each group and the levels below it.
  void Level(const schema::Type* type, std::span<const ast::SelectionSet* const> sets, int depth) {
    // The whole level is collected before anything is counted, because a key can return in a later
    // set or fragment. In `{ a { x } ...F }`, where F selects `a { y }`, the field a counts once
    // and both its sets go down together.
    Collected c;
    for (const ast::SelectionSet* set : sets) {
      if (!stop_) Collect(type, *set, c, depth);
    }
    for (const Group& g : c.groups) {
      if (stop_ || g.definition == nullptr) continue;
      // With a limit of 2, the third resolver field raises count_ to 3 and stops the walk, and Run
      // returns 3.
      if (counter_.calls_resolver_(*g.definition) && ++count_ > limit_) stop_ = true;
      const schema::Type* named = g.definition->type->Named();
      // Conditions inside a pruned sub-selection are never read, so a variable there doesn't make
      // the answer kCostDependsOnVariables.
      if (!stop_ && !g.selections.empty() && counter_.reaches_[named->id]) Level(named, g.selections, depth + 1);
    }
  }

  void Collect(const schema::Type* type, const ast::SelectionSet& set, Collected& c, int depth) {
    // Depth grows with nested fields and fragments alike, which bounds the recursion of Level and
    // Collect together.
    if (depth > kMaxDepth) stop_ = true;
    for (const ast::Selection* sel : set.selections) {
      // Charged before the directives are read, so skipped selections use up budget too.
      if (--work_ < 0) stop_ = true;
      if (stop_) return;
      if (Skipped(sel)) continue;
      switch (sel->kind) {
        case ast::Kind::Field: {
          const auto* f = ast::As<ast::Field>(sel);
          // The position offered is the one the new group will take if the key is fresh; for a
          // known key emplace leaves the stored position alone.
          auto [it, fresh] = c.index.emplace(f->ResponseKey(), c.groups.size());
          if (fresh) c.groups.push_back(Group{counter_.schema_.LookupField(type, f->name.value), {}});
          if (f->selection_set != nullptr) c.groups[it->second].selections.push_back(f->selection_set);
          break;
        }
        case ast::Kind::InlineFragment: {
          const auto* f = ast::As<ast::InlineFragment>(sel);
          if (f->selection_set != nullptr) Collect(Condition(type, f->type_condition), *f->selection_set, c, depth + 1);
          break;
        }
        case ast::Kind::FragmentSpread: {
          const auto* s = ast::As<ast::FragmentSpread>(sel);
          bool seen = false;
          for (std::string_view v : c.visited) seen = seen || v == s->name.value;
          if (seen) break;
          // Marked only after Skipped has let the spread through, so a skipped spread doesn't
          // suppress a later active one of the same fragment.
          c.visited.push_back(s->name.value);
          auto it = fragments_.find(s->name.value);
          if (it != fragments_.end() && it->second->selection_set != nullptr) {
            Collect(Condition(type, it->second->type_condition), *it->second->selection_set, c, depth + 1);
          }
          break;
        }
        default: break;
      }
    }
  }

  // The type whose fields a fragment selects: its condition when it names one, else the parent.
  const schema::Type* Condition(const schema::Type* type, const ast::NamedType* condition) const {
    if (condition == nullptr) return type;
    const schema::Type* t = counter_.schema_.FindType(condition->name.value);
    return t != nullptr ? t : type;
  }

  // @skip(if: true) or @include(if: false), as execution reads them.
  bool Skipped(const ast::Selection* sel) {
    ast::List<ast::Directive> directives;
    if (sel->kind == ast::Kind::Field) directives = ast::As<ast::Field>(sel)->directives;
    if (sel->kind == ast::Kind::InlineFragment) directives = ast::As<ast::InlineFragment>(sel)->directives;
    if (sel->kind == ast::Kind::FragmentSpread) directives = ast::As<ast::FragmentSpread>(sel)->directives;
    for (const ast::Directive* d : directives) {
      // skip doubles as the value that excludes the selection: true for @skip, false for @include.
      // That lets the single comparison below serve both directives.
      bool skip = d->name.value == "skip";
      if (!skip && d->name.value != "include") continue;
      for (const ast::Argument* a : d->arguments) {
        if (a->name.value != "if") continue;
        const bool* b = nullptr;
        if (a->value->kind == ast::Kind::BooleanValue) {
          b = &ast::As<ast::BooleanValue>(a->value)->value;
        } else if (a->value->kind == ast::Kind::Variable) {
          if (variables_ == nullptr) {
            // Returning true is only a way out; stop_ ends the walk. Directives are read in order,
            // so a literal @skip(if: true) standing earlier excludes the selection before the
            // variable matters.
            depends_ = stop_ = true;
            return true;
          }
          const JsonValue* v = FindMember(*variables_, ast::As<ast::Variable>(a->value)->name.value);
          // A variable that is absent or yields no boolean decides nothing, so the selection stays
          // and is counted.
          b = v != nullptr ? v->AsBool() : nullptr;
        }
        if (b != nullptr && *b == skip) return true;
      }
    }
    return false;
  }

  const CostCounter& counter_;
  const JsonObject* variables_;
  int64_t limit_;
  int64_t work_;
  int64_t count_ = 0;
  bool stop_ = false;
  bool depends_ = false;
  std::unordered_map<std::string_view, const ast::FragmentDefinition*> fragments_;
};

int64_t CostCounter::Count(const ast::Document& document, const ast::OperationDefinition& operation,
                           const JsonObject* variables, int64_t limit) const {
  return CostWalk(*this, document, variables, limit).Run(operation);
}

}  // namespace platform::graphql::validation
