/*
 * Converts GraphQL literals to JsonValue, led either by an input type or by the literal's own
 * form. The typed conversion settles variables first, then non-null, null, lists, input objects
 * and last the leaves, and each step relies on the earlier ones having dealt with their case. An
 * empty optional means failure and makes the enclosing list or object fail too, except for a
 * field's default. A JSON null inside the optional is a proper value, so the two must be kept
 * apart.
 */
#include "platform/graphql/value/value_from_ast.h"

#include <charconv>
#include <string>

namespace platform::graphql {

namespace {

// True only for a variable without an entry; one given as null is not missing. Lists and input
// fields ask this first, because ValueFromAst would report plain failure for a missing variable.
bool MissingVariable(const ast::Value& value, const JsonObject* variables) {
  return value.kind == ast::Kind::Variable &&
         (variables == nullptr || FindMember(*variables, ast::As<ast::Variable>(&value)->name.value) == nullptr);
}

// ValueFromAst calls this after variables, nulls and the list and non-null wrappers are handled.
// Built-in scalars are recognised by the type's name.
std::optional<JsonValue> LeafFromAst(const ast::Value& value, const schema::Type& type) {
  if (type.kind == schema::TypeKind::Enum) {
    if (value.kind != ast::Kind::EnumValue) return std::nullopt;
    std::string_view name = ast::As<ast::EnumValue>(&value)->value;
    if (type.FindEnumValue(name) == nullptr) return std::nullopt;
    return JsonValue(std::string(name));
  }
  const std::string& name = type.name;
  if (name == "Int") {
    if (value.kind != ast::Kind::IntValue) return std::nullopt;
    std::string_view text = ast::As<ast::IntValue>(&value)->text;
    long long number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Parsing into 64 bits lets the 32-bit range be checked afterwards: 2147483648 parses and is
    // then refused, while longer digits fail through `ec`. The test of `end` demands that the
    // whole text was used.
    if (ec != std::errc() || end != text.data() + text.size() || number < -2147483648LL || number > 2147483647LL) {
      return std::nullopt;
    }
    // Writing the parsed number back normalises it: -0 becomes 0.
    return JsonValue::Number(std::to_string(number));
  }
  if (name == "Float") {
    // An integer literal fits Float and keeps its text: 3 stays "3", not "3.0".
    if (value.kind == ast::Kind::IntValue) return JsonValue::Number(std::string(ast::As<ast::IntValue>(&value)->text));
    if (value.kind == ast::Kind::FloatValue)
      return JsonValue::Number(std::string(ast::As<ast::FloatValue>(&value)->text));
    return std::nullopt;
  }
  if (name == "String") {
    if (value.kind != ast::Kind::StringValue) return std::nullopt;
    return JsonValue(std::string(ast::As<ast::StringValue>(&value)->value));
  }
  if (name == "Boolean") {
    if (value.kind != ast::Kind::BooleanValue) return std::nullopt;
    return JsonValue(ast::As<ast::BooleanValue>(&value)->value);
  }
  if (name == "ID") {
    if (value.kind == ast::Kind::StringValue) return JsonValue(std::string(ast::As<ast::StringValue>(&value)->value));
    // An ID written as an integer becomes a string without a range check: 42 gives "42".
    if (value.kind == ast::Kind::IntValue) return JsonValue(std::string(ast::As<ast::IntValue>(&value)->text));
    return std::nullopt;
  }
  return ValueFromAstUntyped(value);
}

}  // namespace

std::optional<JsonValue> ValueFromAst(const ast::Value& value, const schema::Type* type, const JsonObject* variables) {
  if (type == nullptr) return std::nullopt;
  if (value.kind == ast::Kind::Variable) {
    if (variables == nullptr) return std::nullopt;
    const JsonValue* given = FindMember(*variables, ast::As<ast::Variable>(&value)->name.value);
    if (given == nullptr || (given->IsNull() && type->IsNonNull())) return std::nullopt;
    // Apart from null in a non-null place, the value is not checked against the type, so
    // `variables` must hold values already coerced for it.
    return *given;
  }
  // Variables are handled above because their null check needs this wrapper, which the recursion
  // removes.
  if (type->IsNonNull()) {
    if (value.kind == ast::Kind::NullValue) return std::nullopt;
    return ValueFromAst(value, type->of_type, variables);
  }
  // Has to follow the non-null step; by now the type is known to be nullable.
  if (value.kind == ast::Kind::NullValue) return JsonValue(nullptr);
  if (type->IsList()) {
    const schema::Type* item_type = type->of_type;
    // A single value stands for a list of one, at each list level: 5 gives [5] for [Int] and [[5]]
    // for [[Int]].
    if (value.kind != ast::Kind::ListValue) {
      std::optional<JsonValue> item = ValueFromAst(value, item_type, variables);
      if (!item) return std::nullopt;
      JsonArray single;
      single.push_back(std::move(*item));
      return JsonValue(std::move(single));
    }
    JsonArray items;
    for (const ast::Value* element : ast::As<ast::ListValue>(&value)->values) {
      // With $x missing, [1, $x] gives [1, null] for [Int] and nothing for [Int!].
      if (MissingVariable(*element, variables)) {
        if (item_type->IsNonNull()) return std::nullopt;
        items.emplace_back(nullptr);
        continue;
      }
      std::optional<JsonValue> item = ValueFromAst(*element, item_type, variables);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return JsonValue(std::move(items));
  }
  if (type->kind == schema::TypeKind::InputObject) {
    if (value.kind != ast::Kind::ObjectValue) return std::nullopt;
    const auto& object = *ast::As<ast::ObjectValue>(&value);
    JsonObject fields;
    // Going through the type's fields puts the result in definition order, whatever order the
    // literal uses.
    for (const schema::InputValue& field : type->input_fields) {
      const ast::ObjectField* given = nullptr;
      for (const ast::ObjectField* candidate : object.fields) {
        if (candidate->name.value == field.name) given = candidate;
      }
      // A field set to a missing variable counts as not written, so its default applies. A
      // variable given as null goes on below and does not bring in the default.
      if (given == nullptr || MissingVariable(*given->value, variables)) {
        if (field.default_value != nullptr) {
          // Defaults are constant literals, so no variables are passed.
          std::optional<JsonValue> fallback = ValueFromAst(*field.default_value, field.type, nullptr);
          if (fallback) fields.push_back(JsonMember{field.name, std::move(*fallback)});
        } else if (field.type->IsNonNull()) {
          // Only a required field without a default fails the object; a nullable one is left out,
          // not set to null.
          return std::nullopt;
        }
        continue;
      }
      std::optional<JsonValue> field_value = ValueFromAst(*given->value, field.type, variables);
      if (!field_value) return std::nullopt;
      fields.push_back(JsonMember{field.name, std::move(*field_value)});
    }
    return JsonValue(std::move(fields));
  }
  return LeafFromAst(value, *type);
}

// Cannot fail, as there is no type to fit: each literal is taken by its own kind, and lists and
// objects recurse with the same variables.
JsonValue ValueFromAstUntyped(const ast::Value& value, const JsonObject* variables) {
  switch (value.kind) {
    case ast::Kind::Variable: {
      const JsonValue* given =
          variables == nullptr ? nullptr : FindMember(*variables, ast::As<ast::Variable>(&value)->name.value);
      return given == nullptr ? JsonValue(nullptr) : *given;
    }
    case ast::Kind::IntValue: return JsonValue::Number(std::string(ast::As<ast::IntValue>(&value)->text));
    case ast::Kind::FloatValue: return JsonValue::Number(std::string(ast::As<ast::FloatValue>(&value)->text));
    case ast::Kind::StringValue: return JsonValue(std::string(ast::As<ast::StringValue>(&value)->value));
    case ast::Kind::BooleanValue: return JsonValue(ast::As<ast::BooleanValue>(&value)->value);
    case ast::Kind::EnumValue: return JsonValue(std::string(ast::As<ast::EnumValue>(&value)->value));
    case ast::Kind::ListValue: {
      JsonArray items;
      for (const ast::Value* item : ast::As<ast::ListValue>(&value)->values) {
        items.push_back(ValueFromAstUntyped(*item, variables));
      }
      return JsonValue(std::move(items));
    }
    case ast::Kind::ObjectValue: {
      JsonObject fields;
      for (const ast::ObjectField* field : ast::As<ast::ObjectValue>(&value)->fields) {
        fields.push_back(JsonMember{std::string(field->name.value), ValueFromAstUntyped(*field->value, variables)});
      }
      return JsonValue(std::move(fields));
    }
    // The null literal ends here.
    default: return JsonValue(nullptr);
  }
}

}  // namespace platform::graphql
