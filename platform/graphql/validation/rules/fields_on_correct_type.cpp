// A selected field must be declared on the type it is selected on (or be a meta field).
#include <algorithm>
#include <unordered_map>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

bool Declares(const schema::Type* type, std::string_view field) { return type->FindField(field) != nullptr; }

class FieldsOnCorrectType final : public Rule {
 public:
  explicit FieldsOnCorrectType(ValidationContext& context) : context_(context) {}

  void EnterField(const ast::Field& field) override {
    const schema::Type* parent = context_.ParentType();
    // Without a known parent type there is nothing to check against, and a definition already
    // found, meta fields included, means the field is valid.
    if (parent == nullptr || context_.FieldDef() != nullptr) return;
    context_.Report("Cannot query field \"" + Shorten(field.name.value) + "\" on type \"" + parent->name + "\"." +
                        Suggestion(parent, field.name.value),
                    {LocationOf(field)});
  }

 private:
  std::string Suggestion(const schema::Type* type, std::string_view field) const {
    if (!context_.suggestions()) return {};
    std::vector<std::string> types = SuggestedTypes(type, field);
    // Types that declare the field take precedence; similar field names are offered only when
    // there are none.
    if (!types.empty()) return DidYouMean(types, "to use an inline fragment on");
    // A union has no fields of its own to compare with, so it gets no name suggestions.
    if (type->kind != schema::TypeKind::Object && type->kind != schema::TypeKind::Interface) return {};
    std::vector<std::string_view> names;
    for (const schema::Field* candidate : type->fields) {
      // The query type's __schema and __type are meta fields, not offered as suggestions.
      if (!candidate->name.starts_with("__")) names.push_back(candidate->name);
    }
    return context_.DidYouMean(field, names);
  }

  // On an interface or union: the types that do declare the field, most used first.
  std::vector<std::string> SuggestedTypes(const schema::Type* type, std::string_view field) const {
    if (!type->IsAbstract()) return {};
    std::vector<const schema::Type*> suggested;
    // Counts how many possible types support each suggestion: 1 for an object itself, and one per
    // implementing object for an interface. If Cat and Dog implement Pet, all three declare the
    // field, and Car declares it alone, Pet has 2 and the others 1, giving Pet, Car, Cat, Dog.
    std::unordered_map<const schema::Type*, int> usage;
    for (const schema::Type* possible : type->possible_types) {
      if (!Declares(possible, field)) continue;
      if (usage.emplace(possible, 1).second) suggested.push_back(possible);
      for (const schema::Type* interface : possible->interfaces) {
        // An object may declare the field although its interface doesn't; such an interface is no
        // use as a suggestion.
        if (!Declares(interface, field)) continue;
        auto [it, inserted] = usage.emplace(interface, 0);
        if (inserted) suggested.push_back(interface);
        ++it->second;
      }
    }
    const schema::Schema& schema = context_.schema();
    // Higher usage comes first. On a tie involving an interface, the subtype relation is asked
    // before names decide, which keeps the message independent of schema order for unrelated
    // types. Each suggested type already has a usage entry, so the lookups here add none.
    std::stable_sort(suggested.begin(), suggested.end(), [&](const schema::Type* a, const schema::Type* b) {
      if (usage[a] != usage[b]) return usage[a] > usage[b];
      if (a->kind == schema::TypeKind::Interface && schema.IsSubType(a, b)) return true;
      if (b->kind == schema::TypeKind::Interface && schema.IsSubType(b, a)) return false;
      return a->name < b->name;
    });
    std::vector<std::string> names;
    for (const schema::Type* t : suggested) names.push_back(t->name);
    return names;
  }

  ValidationContext& context_;
};

}  // namespace

// Only entering a field matters, as the parent type and field definition are read from the context
// at that moment.
RuleEntry MakeFieldsOnCorrectTypeRule(ValidationContext& context) {
  return {std::make_unique<FieldsOnCorrectType>(context), kEnterField};
}

}  // namespace platform::graphql::validation
