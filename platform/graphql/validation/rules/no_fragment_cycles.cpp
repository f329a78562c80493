// Fragments must not spread themselves, directly or through other fragments.
#include <unordered_map>
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// A cycle names at most this many spreads; longer ones end with ", ...".
constexpr std::size_t kMaxCycleNodes = 10;

// One cycle found by Search, held as pointers into the document's tree. If A spreads B and B
// spreads A, a search from A stores the spread of B in via and the spread of A in spread.
struct Cycle {
  const ast::FragmentSpread* spread;  // the spread closing the cycle
  // In path order, starting inside the repeated fragment; empty when a fragment spreads itself
  // directly.
  std::vector<const ast::FragmentSpread*> via;
  bool truncated;
};

// The first fragment definition entered starts one search of the whole document; after that each
// definition only looks up the cycles stored under it and reports them.
class NoFragmentCycles final : public Rule {
 public:
  explicit NoFragmentCycles(ValidationContext& context) : context_(context) {}

  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override {
    // A separate flag is needed because cycles_ also stays empty after a search that found
    // nothing.
    if (!searched_) Search();
    auto it = cycles_.find(&fragment);
    // A fragment reached from an earlier root has no entry of its own, so a cycle is reported at
    // its search root and not again at its other members.
    if (it == cycles_.end()) return;
    for (const Cycle& cycle : it->second) {
      std::string via;
      std::vector<Location> locations;
      for (const ast::FragmentSpread* spread : cycle.via) {
        if (!via.empty()) via += ", ";
        via += "\"" + Shorten(spread->name.value) + "\"";
        locations.push_back(LocationOf(*spread));
      }
      locations.push_back(LocationOf(*cycle.spread));
      // For A spreading B and B spreading A, this reads: Cannot spread fragment "A" within itself
      // via "B".
      context_.Report("Cannot spread fragment \"" + Shorten(cycle.spread->name.value) + "\" within itself" +
                          (via.empty() ? "" : " via " + via) + (cycle.truncated ? ", ..." : "."),
                      std::move(locations));
    }
  }

 private:
  // Depth-first from each fragment not yet finished, in document order, without recursion; each
  // back edge to a fragment on the current path is one cycle, kept under the root of the search.
  void Search() {
    searched_ = true;
    // Fragments whose spreads have all been followed. Any cycle through them was found while they
    // were active, so they are not entered again.
    std::unordered_set<const ast::FragmentDefinition*> finished;
    std::unordered_map<const ast::FragmentDefinition*, std::size_t> active;  // -> position on the path
    // The spreads that led from the root to the top frame, so one fewer than the frames on the
    // stack.
    std::vector<const ast::FragmentSpread*> path;
    struct Frame {
      const ast::FragmentDefinition* fragment;
      // Points at the list the context returned, which must stay in place while further fragments
      // are entered.
      const std::vector<const ast::FragmentSpread*>* spreads;
      std::size_t next;
    };
    for (const ast::Definition* definition : context_.document().definitions) {
      if (definition->kind != ast::Kind::FragmentDefinition) continue;
      const auto* root = ast::As<ast::FragmentDefinition>(definition);
      if (finished.count(root) != 0 || root->selection_set == nullptr) continue;
      std::vector<Frame> stack;
      auto enter = [&](const ast::FragmentDefinition* fragment) {
        // The root gets position 0 and a fragment one spread below it gets 1, so the path from
        // this position onward is the part that belongs to a cycle back to the fragment.
        active[fragment] = path.size();
        stack.push_back(Frame{fragment, &context_.FragmentSpreads(*fragment->selection_set), 0});
      };
      enter(root);
      while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.spreads->size()) {
          active.erase(frame.fragment);
          finished.insert(frame.fragment);
          stack.pop_back();
          // The root was entered without a spread, so the path is already empty when its frame is
          // removed.
          if (!path.empty()) path.pop_back();
          continue;
        }
        // Advance before entering the target: enter may reallocate the stack and leave frame
        // dangling, and this frame must later resume at the following spread.
        const ast::FragmentSpread* spread = (*frame.spreads)[frame.next++];
        const ast::FragmentDefinition* target = context_.Fragment(spread->name.value);
        if (target == nullptr || target->selection_set == nullptr || finished.count(target) != 0) continue;
        auto on_path = active.find(target);
        if (on_path == active.end()) {
          path.push_back(spread);
          enter(target);
          continue;
        }
        std::size_t start = on_path->second;
        // Keeps at most 9 spreads, the closing one being the tenth. With start 2 and a path of 15,
        // end is min(15, 11) = 11, so entries 2 to 10 are kept and the cycle is marked truncated.
        std::size_t end = std::min(path.size(), start + kMaxCycleNodes - 1);
        cycles_[root].push_back(Cycle{spread,
                                      std::vector<const ast::FragmentSpread*>(path.begin() + start, path.begin() + end),
                                      path.size() > start + kMaxCycleNodes - 1});
      }
    }
  }

  ValidationContext& context_;
  bool searched_ = false;
  std::unordered_map<const ast::FragmentDefinition*, std::vector<Cycle>> cycles_;
};

}  // namespace

RuleEntry MakeNoFragmentCyclesRule(ValidationContext& context) {
  return {std::make_unique<NoFragmentCycles>(context), kEnterFragmentDefinition};
}

}  // namespace platform::graphql::validation
