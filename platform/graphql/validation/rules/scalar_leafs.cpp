// Leaf fields (scalars and enums) have no sub-selection; all other fields must have one.
#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// Checks that the presence of a selection set agrees with the field's type. The single hook takes
// that type from the context and splits on whether it is a leaf, so a field gets at most one
// report.
class ScalarLeafs final : public Rule {
 public:
  explicit ScalarLeafs(ValidationContext& context) : context_(context) {}

  void EnterField(const ast::Field& field) override {
    const schema::Type* type = context_.Type();
    // Without a known type neither branch can be chosen, so the field is left alone.
    if (type == nullptr) return;
    std::string name = Shorten(field.name.value);
    if (type->IsLeaf()) {
      // Presence alone counts here, and the report points at the selection set, not at the field.
      if (field.selection_set != nullptr) {
        context_.Report("Field \"" + name + "\" must not have a selection since type \"" + TypeString(type) +
                            "\" has no subfields.",
                        {LocationOf(*field.selection_set)});
      }
    } else if (field.selection_set == nullptr) {
      // The null case must stay ahead of the next branch, which reads through the pointer.
      context_.Report("Field \"" + name + "\" of type \"" + TypeString(type) + "\" must have a selection of subfields.",
                      {LocationOf(field)});
    } else if (field.selection_set->selections.empty()) {
      context_.Report(
          "Field \"" + name + "\" of type \"" + TypeString(type) + "\" must have at least one field selected.",
          {LocationOf(field)});
    }
  }

 private:
  ValidationContext& context_;
};

}  // namespace

RuleEntry MakeScalarLeafsRule(ValidationContext& context) {
  return {std::make_unique<ScalarLeafs>(context), kEnterField};
}

}  // namespace platform::graphql::validation
