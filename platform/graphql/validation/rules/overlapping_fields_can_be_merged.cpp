// Fields that answer under the same response key, also through fragments, must be mergeable:
// the same field with the same arguments (unless their parents can never be the same object),
// no conflicting result shapes, and mergeable sub-selections.
//
// Collected field sets are cached per (parent type, selection set), comparisons of a field set
// with a fragment and of two fragments are remembered, and a work budget ends validation
// ("Validation aborted.") before a hostile document can make the checks quadratic.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

constexpr std::size_t kMaxConflictDetail = 1000;
constexpr std::size_t kMaxConflictNodes = 20;
constexpr std::ptrdiff_t kComplexityBudget = 500000;
// Nested comparisons deeper than this end validation instead of the stack.
constexpr std::size_t kMaxDepth = 1000;

struct FieldInfo;

struct FieldDetails {
  const schema::Type* parent_type;
  const ast::Field* node;
  const schema::Field* definition;
  bool is_simple_leaf;
  FieldInfo* info = nullptr;
};

// What a comparison needs beyond the node, made only for fields that overlap.
struct FieldInfo {
  std::unordered_map<const FieldInfo*, std::optional<std::string>> comparisons;  // -> reason, none when equal
  const schema::Type* named_type = nullptr;
  std::vector<const ast::Argument*> arguments;  // sorted by name, repeated names in source order
  std::optional<std::string> type_string;
};

// FNV-1a: response keys are short, and comparing hashes first keeps scans of small sets cheap.
std::uint32_t KeyHash(std::string_view key) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return h;
}

struct Group {
  std::string_view name;
  std::uint32_t hash;
  std::span<FieldDetails* const> fields;  // in the owning Collected's storage
  int only_compatible = -1;               // memo: -1 unknown
};

struct Collected;

struct Overlap {
  std::string_view name;
  const Group* first;
  const Group* second;
};

// Everything lives in the rule's arena: one validation, freed at once.
struct Collected {
  explicit Collected(std::pmr::memory_resource* arena)
      : groups(arena), storage(arena), index(arena), fragments(arena), compared(arena), overlaps(arena) {}

  std::pmr::vector<Group> groups;  // in order of the first field of each response key
  std::pmr::vector<FieldDetails*> storage;
  std::pmr::unordered_map<std::string_view, std::size_t> index;            // only for more than 8 groups
  std::pmr::vector<const ast::FragmentDefinition*> fragments;              // each once, in order
  std::pmr::unordered_map<const ast::FragmentDefinition*, bool> compared;  // -> compared as mutually exclusive
  std::pmr::unordered_map<const Collected*, std::pmr::vector<Overlap>> overlaps;

  const Group* Find(const Group& like) const {
    if (groups.size() <= 8) {
      for (const Group& group : groups) {
        if (group.hash == like.hash && group.name == like.name) return &group;
      }
      return nullptr;
    }
    std::string_view name = like.name;
    auto it = index.find(name);
    return it == index.end() ? nullptr : &groups[it->second];
  }
};

struct Conflict {
  std::string_view response_name;
  std::string reason;
  std::vector<const ast::Field*> fields1;
  std::vector<const ast::Field*> fields2;
};

using Conflicts = std::vector<Conflict>;

struct PairHash {
  std::size_t operator()(const std::pair<const void*, const void*>& p) const {
    auto a = reinterpret_cast<std::uintptr_t>(p.first), b = reinterpret_cast<std::uintptr_t>(p.second);
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

class OverlappingFieldsCanBeMerged final : public Rule {
 public:
  explicit OverlappingFieldsCanBeMerged(ValidationContext& context) : context_(context) {}
  ~OverlappingFieldsCanBeMerged() override {
    std::pmr::polymorphic_allocator<> allocator(&arena_);
    for (auto& [key, collected] : collected_) allocator.delete_object(collected);
  }

  void EnterSelectionSet(const ast::SelectionSet& set, const ast::Node& parent) override {
    // An inline fragment's fields belong to the enclosing level, which compares them.
    if (parent.kind == ast::Kind::InlineFragment || context_.aborted()) return;
    if (set.selections.size() <= 1 &&
        (set.selections.empty() || set.selections[0]->kind != ast::Kind::InlineFragment)) {
      return;
    }
    Conflicts conflicts = WithinSelectionSet(context_.ParentType(), set);
    if (context_.aborted()) return;
    for (const Conflict& conflict : conflicts) {
      std::vector<Location> locations;
      for (const ast::Field* field : conflict.fields1) locations.push_back(LocationOf(*field));
      for (const ast::Field* field : conflict.fields2) locations.push_back(LocationOf(*field));
      context_.Report("Fields \"" + Shorten(conflict.response_name) + "\" conflict because " + conflict.reason +
                          ". Use different aliases on the fields to fetch both if this was intentional.",
                      std::move(locations));
    }
  }

 private:
  bool Spend(std::ptrdiff_t cost) {
    budget_ -= cost;
    if (budget_ < 0) context_.Abort();
    return !context_.aborted();
  }

  // ---- collecting ----

  const Collected& Collect(const schema::Type* parent, const ast::SelectionSet& set) {
    auto [it, inserted] = collected_.try_emplace({parent, &set}, nullptr);
    if (!inserted) return *it->second;
    Collected* result = std::pmr::polymorphic_allocator<>(&arena_).new_object<Collected>(&arena_);
    it->second = result;
    entries_.clear();
    CollectInto(parent, set, *result);
    GroupByKey(*result);
    return *result;
  }

  // Groups the collected fields by response key into one flat storage.
  void GroupByKey(Collected& out) {
    group_of_.resize(entries_.size());
    counts_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::string_view name = entries_[i].first;
      std::size_t g = out.groups.size();
      if (out.groups.size() <= 8) {
        for (std::size_t k = 0; k < out.groups.size(); ++k) {
          if (out.groups[k].name == name) {
            g = k;
            break;
          }
        }
      } else {
        if (out.index.empty()) {
          for (std::size_t k = 0; k < out.groups.size(); ++k) out.index.emplace(out.groups[k].name, k);
        }
        auto found = out.index.find(name);
        if (found != out.index.end()) g = found->second;
      }
      if (g == out.groups.size()) {
        out.groups.push_back(Group{name, KeyHash(name), {}, -1});
        if (!out.index.empty()) out.index.emplace(name, g);
        counts_.push_back(0);
      }
      group_of_[i] = g;
      ++counts_[g];
    }
    if (out.groups.size() > 8 && out.index.empty()) {
      for (std::size_t k = 0; k < out.groups.size(); ++k) out.index.emplace(out.groups[k].name, k);
    }
    out.storage.resize(entries_.size());
    std::size_t offset = 0;
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
      std::size_t count = counts_[g];
      counts_[g] = offset;  // now the next free slot of the group
      out.groups[g].fields = std::span<FieldDetails* const>(out.storage.data() + offset, count);
      offset += count;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) out.storage[counts_[group_of_[i]]++] = entries_[i].second;
  }

  void CollectInto(const schema::Type* parent, const ast::SelectionSet& set, Collected& out) {
    for (const ast::Selection* selection : set.selections) {
      switch (selection->kind) {
        case ast::Kind::Field: {
          const auto* field = ast::As<ast::Field>(selection);
          const schema::Field* definition = nullptr;
          if (parent != nullptr &&
              (parent->kind == schema::TypeKind::Object || parent->kind == schema::TypeKind::Interface)) {
            definition = parent->FindField(field->name.value);
          }
          FieldDetails& details = details_.emplace_back(FieldDetails{
              parent, field, definition, field->arguments.empty() && field->selection_set == nullptr, nullptr});
          entries_.emplace_back(field->ResponseKey(), &details);
          break;
        }
        case ast::Kind::FragmentSpread: {
          const ast::FragmentDefinition* fragment =
              context_.Fragment(ast::As<ast::FragmentSpread>(selection)->name.value);
          if (fragment != nullptr &&
              std::find(out.fragments.begin(), out.fragments.end(), fragment) == out.fragments.end()) {
            out.fragments.push_back(fragment);
          }
          break;
        }
        case ast::Kind::InlineFragment: {
          const auto* inline_fragment = ast::As<ast::InlineFragment>(selection);
          const schema::Type* type =
              inline_fragment->type_condition ? context_.schema().Resolve(*inline_fragment->type_condition) : parent;
          if (inline_fragment->selection_set != nullptr) CollectInto(type, *inline_fragment->selection_set, out);
          break;
        }
        default: break;
      }
    }
  }

  const Collected& CollectFragment(const ast::FragmentDefinition& fragment) {
    // Pairs of fragments are compared one after another: the last two answers are kept at hand.
    for (const auto& [known, collected] : recent_) {
      if (known == &fragment) return *collected;
    }
    auto [it, inserted] = fragment_fields_.try_emplace(&fragment, nullptr);
    if (inserted) {
      const schema::Type* type =
          fragment.type_condition ? context_.schema().Resolve(*fragment.type_condition) : nullptr;
      static const ast::SelectionSet kEmpty{};
      it->second = &Collect(type, fragment.selection_set != nullptr ? *fragment.selection_set : kEmpty);
    }
    recent_[recent_next_] = {&fragment, it->second};
    recent_next_ ^= 1;
    return *it->second;
  }

  // ---- comparing ----

  Conflicts WithinSelectionSet(const schema::Type* parent, const ast::SelectionSet& set) {
    Conflicts conflicts;
    const Collected& collected = Collect(parent, set);
    // (A) conflicts among the fields of this level
    for (const Group& group : collected.groups) {
      if (group.fields.size() < 2 || OnlyCompatible(group)) continue;
      for (std::size_t i = 0; i < group.fields.size(); ++i) {
        for (std::size_t j = i + 1; j < group.fields.size(); ++j) {
          if (auto conflict = FindConflict(false, group.name, *group.fields[i], *group.fields[j])) {
            conflicts.push_back(std::move(*conflict));
          }
          if (context_.aborted()) return conflicts;
        }
      }
    }
    // (B) the fields against each fragment, (C) each fragment against the others
    const auto& fragments = collected.fragments;
    if (!fragments.empty() && (!collected.groups.empty() || fragments.size() > 1)) {
      for (std::size_t i = 0; i < fragments.size(); ++i) {
        BetweenFieldsAndFragment(conflicts, false, collected, *fragments[i]);
        for (std::size_t j = i + 1; j < fragments.size(); ++j) {
          BetweenFragments(conflicts, false, *fragments[i], *fragments[j]);
          if (context_.aborted()) return conflicts;
        }
        if (context_.aborted()) return conflicts;
      }
    }
    return conflicts;
  }

  // (D, E) a field set against a fragment and the fragments it spreads, depth first.
  void BetweenFieldsAndFragment(Conflicts& conflicts, bool exclusive, const Collected& fields,
                                const ast::FragmentDefinition& fragment) {
    std::vector<const ast::FragmentDefinition*> stack{&fragment};
    auto& compared = const_cast<Collected&>(fields).compared;
    while (!stack.empty()) {
      const ast::FragmentDefinition* current = stack.back();
      stack.pop_back();
      if (!Spend(1)) return;
      if (fields.groups.empty()) return;
      auto it = compared.find(current);
      if (it != compared.end() && (!it->second || exclusive)) continue;
      compared[current] = exclusive;
      const Collected& other = CollectFragment(*current);
      if (&other == &fields) continue;
      Between(conflicts, exclusive, fields, other);
      if (context_.aborted()) return;
      for (auto r = other.fragments.rbegin(); r != other.fragments.rend(); ++r) stack.push_back(*r);
    }
  }

  // (F, G) two fragments and the fragments each spreads, depth first.
  void BetweenFragments(Conflicts& conflicts, bool exclusive, const ast::FragmentDefinition& first,
                        const ast::FragmentDefinition& second) {
    // Most pairs spread nothing further: the stack is made only when one does.
    std::pair<const ast::FragmentDefinition*, const ast::FragmentDefinition*> next{&first, &second};
    std::vector<std::pair<const ast::FragmentDefinition*, const ast::FragmentDefinition*>> stack;
    while (true) {
      auto [a, b] = next;
      if (!Spend(2)) return;
      if (a != b) {
        const Collected& ca = CollectFragment(*a);
        const Collected& cb = CollectFragment(*b);
        // Two fragments without spreads and without a shared response key cannot conflict;
        // seeing that again is as cheap as remembering it.
        bool trivial = ca.fragments.empty() && cb.fragments.empty() &&
                       (ca.groups.empty() || cb.groups.empty() || Overlaps(ca, cb).empty());
        if (!trivial && MarkPair(a, b, exclusive)) {
          Between(conflicts, exclusive, ca, cb);
          if (context_.aborted()) return;
          // Pushed in reverse so that (a, each of b's) come first, then (each of a's, b).
          for (auto r = ca.fragments.rbegin(); r != ca.fragments.rend(); ++r) stack.push_back({*r, b});
          for (auto r = cb.fragments.rbegin(); r != cb.fragments.rend(); ++r) stack.push_back({a, *r});
        }
      }
      if (stack.empty()) return;
      next = stack.back();
      stack.pop_back();
    }
  }

  // Records that two fragments are compared; false when an earlier comparison covers this one
  // (any earlier one for a mutually exclusive comparison, else one that was not exclusive).
  bool MarkPair(const void* a, const void* b, bool exclusive) {
    if (b < a) std::swap(a, b);
    auto [it, inserted] = compared_pairs_.try_emplace({a, b}, PairMark{});
    PairMark& mark = it->second;
    bool covered = !inserted && (exclusive || mark.not_exclusive);
    if (!exclusive) mark.not_exclusive = true;
    return !covered;
  }

  // Sub-selections of two overlapping fields: (H) fields against fields, (I) fields against the
  // other side's fragments, (J) fragments against fragments.
  Conflicts BetweenSubSelections(bool exclusive, const schema::Type* type1, const ast::SelectionSet& set1,
                                 const schema::Type* type2, const ast::SelectionSet& set2) {
    Conflicts conflicts;
    const Collected& c1 = Collect(type1, set1);
    const Collected& c2 = Collect(type2, set2);
    Between(conflicts, exclusive, c1, c2);
    for (const ast::FragmentDefinition* fragment : c2.fragments) {
      if (context_.aborted()) return conflicts;
      BetweenFieldsAndFragment(conflicts, exclusive, c1, *fragment);
    }
    for (const ast::FragmentDefinition* fragment : c1.fragments) {
      if (context_.aborted()) return conflicts;
      BetweenFieldsAndFragment(conflicts, exclusive, c2, *fragment);
    }
    for (const ast::FragmentDefinition* f1 : c1.fragments) {
      for (const ast::FragmentDefinition* f2 : c2.fragments) {
        if (context_.aborted()) return conflicts;
        BetweenFragments(conflicts, exclusive, *f1, *f2);
      }
    }
    return conflicts;
  }

  // Fields of two sets under the same response key, pair by pair.
  void Between(Conflicts& conflicts, bool exclusive, const Collected& c1, const Collected& c2) {
    if (c1.groups.empty() || c2.groups.empty()) return;
    // Copied: comparing sub-fields below may scan other small sets into the scratch list.
    std::span<const Overlap> found = Overlaps(c1, c2);
    if (found.empty()) return;
    std::vector<Overlap> overlaps(found.begin(), found.end());
    for (const Overlap& overlap : overlaps) {
      for (FieldDetails* f1 : overlap.first->fields) {
        for (FieldDetails* f2 : overlap.second->fields) {
          if (auto conflict = FindConflict(exclusive, overlap.name, *f1, *f2))
            conflicts.push_back(std::move(*conflict));
          if (context_.aborted()) return;
        }
      }
    }
  }

  // The response keys two field sets share, unless every field under the key is the same simple
  // leaf. Kept per pair when the first set is large; small sets are cheaper to scan again.
  std::span<const Overlap> Overlaps(const Collected& first, const Collected& second) {
    bool cached = first.groups.size() > 8;
    auto& cache = const_cast<Collected&>(first).overlaps;
    if (cached) {
      auto it = cache.find(&second);
      if (it != cache.end()) return it->second;
    }
    std::pmr::vector<Overlap>& overlaps = cached ? cache.try_emplace(&second).first->second : scratch_overlaps_;
    overlaps.clear();
    for (const Group& g1 : first.groups) {
      if (!Spend(1)) break;
      const Group* g2 = second.Find(g1);
      if (g2 == nullptr) continue;
      if (CompatibleSimple(*g1.fields[0], *g2->fields[0]) && (g1.fields.size() == 1 || OnlyCompatible(g1)) &&
          (g2->fields.size() == 1 || OnlyCompatible(*g2))) {
        continue;
      }
      overlaps.push_back(Overlap{g1.name, &g1, g2});
    }
    return overlaps;
  }

  bool OnlyCompatible(const Group& group) {
    auto& memo = const_cast<Group&>(group).only_compatible;
    if (memo < 0) {
      memo = 1;
      for (FieldDetails* field : group.fields) {
        if (!CompatibleSimple(*group.fields[0], *field)) {
          memo = 0;
          break;
        }
      }
    }
    return memo == 1;
  }

  // Two leaf selections of the same field without arguments, with types that do not conflict.
  bool CompatibleSimple(const FieldDetails& a, const FieldDetails& b) {
    if (!a.is_simple_leaf || !b.is_simple_leaf || a.node->name.value != b.node->name.value) return false;
    const schema::Type* t1 = a.definition ? a.definition->type : nullptr;
    const schema::Type* t2 = b.definition ? b.definition->type : nullptr;
    if (t1 == nullptr || t2 == nullptr) return t1 == t2;
    return !TypesConflict(t1, t2);
  }

  // List and non-null wrappers must match; leaf types must be the same; composite types are
  // compared through their sub-fields.
  bool TypesConflict(const schema::Type* t1, const schema::Type* t2) {
    while (true) {
      if (t1 == t2) return false;
      Spend(1);
      if (t1->IsList() || t2->IsList()) {
        if (!(t1->IsList() && t2->IsList())) return true;
      } else if (t1->IsNonNull() || t2->IsNonNull()) {
        if (!(t1->IsNonNull() && t2->IsNonNull())) return true;
      } else {
        if (t1->IsLeaf() || t2->IsLeaf()) return t1 != t2;
        return false;
      }
      t1 = t1->of_type;
      t2 = t2->of_type;
    }
  }

  FieldInfo& Info(FieldDetails& details) {
    if (details.info == nullptr) {
      FieldInfo& info = infos_.emplace_back();
      info.named_type = details.definition != nullptr ? details.definition->type->Named() : nullptr;
      info.arguments.assign(details.node->arguments.begin(), details.node->arguments.end());
      std::stable_sort(info.arguments.begin(), info.arguments.end(),
                       [](const ast::Argument* x, const ast::Argument* y) { return x->name.value < y->name.value; });
      details.info = &info;
    }
    return *details.info;
  }

  bool SameArguments(const FieldInfo& a, const FieldInfo& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (std::size_t i = 0; i < a.arguments.size(); ++i) {
      if (!Spend(1)) return false;
      if (a.arguments[i]->name.value != b.arguments[i]->name.value ||
          Canonical(*a.arguments[i]->value) != Canonical(*b.arguments[i]->value)) {
        return false;
      }
    }
    return true;
  }

  // A value's text for comparison: kinds tell apart 1 and 1.0 or "A" and A; object fields sorted.
  const std::string& Canonical(const ast::Value& value) {
    auto [it, inserted] = canonical_.try_emplace(&value);
    if (inserted) AppendCanonical(it->second, value);
    return it->second;
  }

  static void AppendCanonical(std::string& out, const ast::Value& value) {
    auto text = [&out](char tag, std::string_view s) {
      out.push_back(tag);
      out.append(std::to_string(s.size()));
      out.push_back(':');
      out.append(s);
    };
    switch (value.kind) {
      case ast::Kind::Variable: text('$', ast::As<ast::Variable>(&value)->name.value); return;
      case ast::Kind::IntValue: text('i', ast::As<ast::IntValue>(&value)->text); return;
      case ast::Kind::FloatValue: text('f', ast::As<ast::FloatValue>(&value)->text); return;
      case ast::Kind::StringValue: {
        const auto* string = ast::As<ast::StringValue>(&value);
        text(string->block ? 'B' : 's', string->value);
        return;
      }
      case ast::Kind::BooleanValue: out += ast::As<ast::BooleanValue>(&value)->value ? "t" : "F"; return;
      case ast::Kind::NullValue: out.push_back('n'); return;
      case ast::Kind::EnumValue: text('e', ast::As<ast::EnumValue>(&value)->value); return;
      case ast::Kind::ListValue:
        out.push_back('[');
        for (const ast::Value* item : ast::As<ast::ListValue>(&value)->values) AppendCanonical(out, *item);
        out.push_back(']');
        return;
      case ast::Kind::ObjectValue: {
        std::vector<const ast::ObjectField*> fields(ast::As<ast::ObjectValue>(&value)->fields.begin(),
                                                    ast::As<ast::ObjectValue>(&value)->fields.end());
        std::stable_sort(fields.begin(), fields.end(), [](const ast::ObjectField* x, const ast::ObjectField* y) {
          return x->name.value < y->name.value;
        });
        out.push_back('{');
        for (const ast::ObjectField* field : fields) {
          text('k', field->name.value);
          AppendCanonical(out, *field->value);
        }
        out.push_back('}');
        return;
      }
      default: return;
    }
  }

  std::optional<Conflict> FindConflict(bool parents_exclusive, std::string_view response_name, FieldDetails& f1,
                                       FieldDetails& f2) {
    // Different object types can never be the same value, so their fields may differ freely.
    bool exclusive =
        parents_exclusive ||
        (f1.parent_type != f2.parent_type && f1.parent_type != nullptr && f2.parent_type != nullptr &&
         f1.parent_type->kind == schema::TypeKind::Object && f2.parent_type->kind == schema::TypeKind::Object);
    if (!Spend(2)) return std::nullopt;
    if (CompatibleSimple(f1, f2)) return std::nullopt;
    if (!exclusive) {
      FieldInfo& i1 = Info(f1);
      FieldInfo& i2 = Info(f2);
      auto cached = i1.comparisons.find(&i2);
      std::optional<std::string> reason;
      if (cached != i1.comparisons.end()) {
        reason = cached->second;
      } else {
        std::string_view n1 = f1.node->name.value, n2 = f2.node->name.value;
        if (n1 != n2) {
          reason = "\"" + Shorten(n1) + "\" and \"" + Shorten(n2) + "\" are different fields";
        } else if (!SameArguments(i1, i2)) {
          reason = "they have differing arguments";
        }
        i1.comparisons.emplace(&i2, reason);
      }
      if (reason) return Conflict{response_name, std::move(*reason), {f1.node}, {f2.node}};
    }
    const schema::Type* t1 = f1.definition ? f1.definition->type : nullptr;
    const schema::Type* t2 = f2.definition ? f2.definition->type : nullptr;
    if (t1 != nullptr && t2 != nullptr && TypesConflict(t1, t2)) {
      FieldInfo& i1 = Info(f1);
      FieldInfo& i2 = Info(f2);
      if (!i1.type_string) i1.type_string = t1->ToString();
      if (!i2.type_string) i2.type_string = t2->ToString();
      return Conflict{response_name,
                      "they return conflicting types \"" + *i1.type_string + "\" and \"" + *i2.type_string + "\"",
                      {f1.node},
                      {f2.node}};
    }
    const ast::SelectionSet* s1 = f1.node->selection_set;
    const ast::SelectionSet* s2 = f2.node->selection_set;
    if (s1 == nullptr || s2 == nullptr) return std::nullopt;
    if (++depth_ > kMaxDepth) {
      context_.Abort();
      --depth_;
      return std::nullopt;
    }
    Conflicts sub = BetweenSubSelections(exclusive, Info(f1).named_type, *s1, Info(f2).named_type, *s2);
    --depth_;
    if (sub.empty() || context_.aborted()) return std::nullopt;
    std::string message;
    for (const Conflict& conflict : sub) {
      if (!message.empty()) message += " and ";
      message += "subfields \"" + Shorten(conflict.response_name) + "\" conflict because " + conflict.reason;
      if (message.size() > kMaxConflictDetail) break;
    }
    Conflict result{response_name, Shorten(message, kMaxConflictDetail), {f1.node}, {f2.node}};
    KeepNodes(result.fields1, sub, &Conflict::fields1);
    KeepNodes(result.fields2, sub, &Conflict::fields2);
    return result;
  }

  // The enclosing field, then the deepest fields of the sub-conflicts, at most 20 in all.
  static void KeepNodes(std::vector<const ast::Field*>& nodes, const Conflicts& sub,
                        std::vector<const ast::Field*> Conflict::*side) {
    for (const Conflict& conflict : sub) {
      const auto& fields = conflict.*side;
      std::size_t remaining = kMaxConflictNodes - nodes.size();
      std::size_t take = std::min(remaining, fields.size());
      nodes.insert(nodes.end(), fields.end() - static_cast<std::ptrdiff_t>(take), fields.end());
      if (nodes.size() == kMaxConflictNodes) break;
    }
  }

  ValidationContext& context_;
  std::pmr::monotonic_buffer_resource arena_;
  std::ptrdiff_t budget_ = kComplexityBudget;
  std::size_t depth_ = 0;
  std::pmr::unordered_map<std::pair<const void*, const void*>, Collected*, PairHash> collected_{&arena_};
  std::vector<std::pair<std::string_view, FieldDetails*>> entries_;  // scratch of Collect
  std::vector<std::size_t> group_of_, counts_;
  std::pmr::vector<Overlap> scratch_overlaps_{&arena_};
  struct PairMark {
    bool not_exclusive = false;
  };
  std::pmr::unordered_map<std::pair<const void*, const void*>, PairMark, PairHash> compared_pairs_{&arena_};
  std::pmr::unordered_map<const ast::FragmentDefinition*, const Collected*> fragment_fields_{&arena_};
  std::pair<const ast::FragmentDefinition*, const Collected*> recent_[2] = {};
  int recent_next_ = 0;
  std::unordered_map<const ast::Value*, std::string> canonical_;
  std::pmr::deque<FieldDetails> details_{&arena_};
  std::deque<FieldInfo> infos_;
};

}  // namespace

RuleEntry MakeOverlappingFieldsCanBeMergedRule(ValidationContext& context) {
  return {std::make_unique<OverlappingFieldsCanBeMerged>(context), kEnterSelectionSet};
}

}  // namespace platform::graphql::validation
