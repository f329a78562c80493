// Every literal value fits the input type expected where it stands: scalars parse, enums name a
// value, lists and input objects have the right shape, required input fields are given and
// unknown ones are not.
#include <charconv>
#include <unordered_set>

#include "platform/graphql/validation/rules.h"
#include "platform/graphql/validation/suggestions.h"

namespace platform::graphql::validation {
namespace {

// The text must be consumed whole and lie in the 32-bit range: 2147483647 passes, 2147483648
// parses but is refused by the bound, and a number too long for long long fails through ec.
bool FitsInt32(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= -2147483648LL && value <= 2147483647LL;
}

std::vector<std::string_view> EnumNames(const schema::Type& type) {
  std::vector<std::string_view> names;
  for (const schema::EnumValue& value : type.enum_values) names.push_back(value.name);
  return names;
}

// Lists, input objects and their fields are checked by shape, and what should be a scalar or enum
// goes through CheckLeaf and LeafError. Once a list or object stands where none fits, skip_until_
// mutes the other checks for the nodes inside it, so one misplaced literal gives one error and not
// one per item.
class ValuesOfCorrectType final : public Rule {
 public:
  explicit ValuesOfCorrectType(ValidationContext& context) : context_(context) {}

  void EnterListValue(const ast::ListValue& list) override {
    if (skip_until_ != nullptr) return;
    // In this hook the list's own type is read as the parent input type. The non-null wrapper
    // comes off first, so that [Int]! is tested as [Int].
    const schema::Type* type = context_.ParentInputType();
    if (type != nullptr) type = type->Nullable();
    if (type == nullptr || !type->IsList()) {
      CheckLeaf(list);
      skip_until_ = &list;  // the items are not checked against a type the list does not have
    }
  }
  void LeaveListValue(const ast::ListValue& list) override {
    // Only the node that started the skipping ends it; a list nested inside has another address
    // and changes nothing.
    if (skip_until_ == &list) skip_until_ = nullptr;
  }

  void EnterObjectValue(const ast::ObjectValue& object) override {
    if (skip_until_ != nullptr) return;
    // Named looks through list and non-null wrappers, so a lone object is accepted where a list of
    // that input object is expected.
    const schema::Type* type = context_.InputType() != nullptr ? context_.InputType()->Named() : nullptr;
    if (type == nullptr || type->kind != schema::TypeKind::InputObject) {
      CheckLeaf(object);
      skip_until_ = &object;
      return;
    }
    std::unordered_set<std::string_view> given;
    for (const ast::ObjectField* field : object.fields) given.insert(field->name.value);
    for (const schema::InputValue& field : type->input_fields) {
      // Only a field that is non-null and has no default must be written out; a nullable field, or
      // one with a default, may be left out.
      if (given.count(field.name) != 0 || !field.type->IsNonNull() || field.default_value != nullptr) continue;
      context_.Report("Field \"" + type->name + "." + field.name + "\" of required type \"" + TypeString(field.type) +
                          "\" was not provided.",
                      {LocationOf(object)});
    }
  }
  void LeaveObjectValue(const ast::ObjectValue& object) override {
    if (skip_until_ == &object) skip_until_ = nullptr;
  }

  void EnterObjectField(const ast::ObjectField& field) override {
    if (skip_until_ != nullptr) return;
    const schema::Type* parent = context_.ParentInputType() != nullptr ? context_.ParentInputType()->Named() : nullptr;
    // Under a parent that is an input object, a field without an input type is one the parent does
    // not define. With any other parent there is no field list to compare with.
    if (context_.InputType() != nullptr || parent == nullptr || parent->kind != schema::TypeKind::InputObject) return;
    std::vector<std::string_view> names;
    for (const schema::InputValue& candidate : parent->input_fields) names.push_back(candidate.name);
    context_.Report("Field \"" + Shorten(field.name.value) + "\" is not defined by type \"" + parent->name + "\"." +
                        context_.DidYouMean(field.name.value, names),
                    {LocationOf(field)});
  }

  void EnterLeafValue(const ast::Value& value) override {
    if (skip_until_ != nullptr) return;
    // Null is settled here and does not go on to the leaf check: a nullable or unknown type takes
    // it, a non-null type refuses it.
    if (value.kind == ast::Kind::NullValue) {
      const schema::Type* type = context_.InputType();
      if (type != nullptr && type->IsNonNull()) {
        context_.Report("Expected value of type \"" + TypeString(type) + "\", found null.", {LocationOf(value)});
      }
      return;
    }
    CheckLeaf(value);
  }

 private:
  // A value where a scalar or enum is expected (or a list or object where none fits).
  void CheckLeaf(const ast::Value& value) {
    const schema::Type* location = context_.InputType();
    // Without a known expected type there is nothing to compare the literal with.
    if (location == nullptr) return;
    const schema::Type* type = location->Named();
    // Wrappers are looked through, so a bare 5 fits [Int]; the message still prints the full type,
    // wrappers included.
    if (!type->IsLeaf()) {
      context_.Report(
          "Expected value of type \"" + TypeString(location) + "\", found " + PrintValueForError(value) + ".",
          {LocationOf(value)});
      return;
    }
    if (std::optional<std::string> message = LeafError(*type, value))
      context_.Report(std::move(*message), {LocationOf(value)});
  }

  // The scalar's or enum's own literal check.
  std::optional<std::string> LeafError(const schema::Type& type, const ast::Value& value) const {
    ast::Kind kind = value.kind;
    if (type.kind == schema::TypeKind::Enum) {
      if (kind != ast::Kind::EnumValue) {
        std::string printed = PrintValueForError(value);
        // A print that ends in the ellipsis is taken as cut short and no longer the literal
        // itself, so it is not ranked against the enum's names.
        std::string suggestion = printed.ends_with(encoding::kEllipsis)
                                     ? std::string()
                                     : context_.DidYouMean(printed, EnumNames(type), "the enum value");
        return "Enum \"" + type.name + "\" cannot represent non-enum value: " + printed + "." + suggestion;
      }
      std::string_view name = ast::As<ast::EnumValue>(&value)->value;
      if (type.FindEnumValue(name) != nullptr) return std::nullopt;
      std::string printed = PrintValueForError(value);
      return "Value \"" + printed + "\" does not exist in \"" + type.name + "\" enum." +
             context_.DidYouMean(printed, EnumNames(type), "the enum value");
    }
    const std::string& name = type.name;
    if (name == "Int") {
      if (kind != ast::Kind::IntValue) return "Int cannot represent non-integer value: " + PrintValueForError(value);
      // The kind test lets through integer literals of any length, so the range needs a test of
      // its own.
      if (!FitsInt32(ast::As<ast::IntValue>(&value)->text)) {
        return "Int cannot represent non 32-bit signed integer value: " + PrintValueForError(value);
      }
      return std::nullopt;
    }
    if (name == "Float") {
      // An integer literal such as 1 is good for Float, while 1.0 for Int is refused above by its
      // kind.
      if (kind != ast::Kind::FloatValue && kind != ast::Kind::IntValue) {
        return "Float cannot represent non numeric value: " + PrintValueForError(value);
      }
      return std::nullopt;
    }
    if (name == "String") {
      if (kind != ast::Kind::StringValue)
        return "String cannot represent a non string value: " + PrintValueForError(value);
      return std::nullopt;
    }
    if (name == "Boolean") {
      if (kind != ast::Kind::BooleanValue) {
        return "Boolean cannot represent a non boolean value: " + PrintValueForError(value);
      }
      return std::nullopt;
    }
    if (name == "ID") {
      if (kind != ast::Kind::StringValue && kind != ast::Kind::IntValue) {
        return "ID cannot represent a non-string and non-integer value: " + PrintValueForError(value);
      }
      return std::nullopt;
    }
    return std::nullopt;  // a custom scalar takes any literal
  }

  ValidationContext& context_;
  // The list or object whose inner nodes are being skipped, or null while checking is on. It is
  // only compared by address.
  const ast::Value* skip_until_ = nullptr;
};

}  // namespace

// The mask lists the same six hooks the class overrides. The two leave hooks matter as much as the
// others, since they alone clear skip_until_.
RuleEntry MakeValuesOfCorrectTypeRule(ValidationContext& context) {
  return {std::make_unique<ValuesOfCorrectType>(context), kEnterListValue | kLeaveListValue | kEnterObjectValue |
                                                              kLeaveObjectValue | kEnterObjectField | kEnterLeafValue};
}

}  // namespace platform::graphql::validation
