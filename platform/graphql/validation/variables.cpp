/*
 * Turns the variables sent with a request into coerced values for one operation, in the order of
 * its definitions, and stops at the first error. Both public overloads call one shared function,
 * which settles missing and null inputs itself and gives other values to a Coercer. That class
 * walks the value and its type together and notes where it stands, so a failure deep inside
 * carries its path. The path then appears both in the message and in the error's own path.
 */
#include "platform/graphql/validation/variables.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/graphql/language/printer.h"
#include "platform/graphql/validation/suggestions.h"
#include "platform/graphql/value/value_from_ast.h"

namespace platform::graphql::validation {

namespace {

// Where inside a variable's value coercion stands.
struct Step {
  // Used for a field step, that is, while index is negative; a list step leaves it empty.
  std::string key;
  long long index = -1;
};

// The value is held by pointer into the inputs, so a failure must be used while they are still
// alive and unchanged.
struct Failure {
  std::vector<Step> path;
  const JsonValue* value;  // the value that did not fit
  std::string message;
};

// Gives nothing unless the whole text reads as a number. A number too large for a double, such as
// 1e999, comes back as infinity, which the callers refuse through their finiteness tests.
std::optional<double> NumberValue(const JsonNumber& number) {
  double value = 0;
  auto [end, ec] = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::copysign(HUGE_VAL, number.text.starts_with('-') ? -1.0 : 1.0);
  if (ec != std::errc() || end != number.text.data() + number.text.size()) return std::nullopt;
  return value;
}

// Goes by value and not by spelling, so 5.0 and 1e3 count as integers. Infinity has to be excluded
// by name, since truncating it gives infinity again.
bool IsIntegral(double value) { return std::isfinite(value) && std::trunc(value) == value; }

// Serves one variable's value. Each empty result goes back to a call of Fail, so when Coerce
// returns nothing the caller may read failure without testing it.
class Coercer {
 public:
  explicit Coercer(bool suggestions) : suggestions_(suggestions) {}

  std::optional<Failure> failure;

  // Coerces `value` to `type`; on failure records the first one and returns nothing.
  std::optional<JsonValue> Coerce(const JsonValue& value, const schema::Type* type) {
    // Non-null is taken off before anything else, so the code below deals with nullable types
    // only, where null is a value in its own right and is returned as null.
    if (type->IsNonNull()) {
      if (!value.IsNull()) return Coerce(value, type->of_type);
      return Fail(value, "Expected non-nullable type \"" + type->ToString() + "\" not to be null.");
    }
    if (value.IsNull()) return JsonValue(nullptr);
    if (type->IsList()) {
      const JsonArray* items = value.AsArray();
      if (items == nullptr) {  // a single value stands for a list of one
        // No step is added to the path, as the client wrote no list: a bad single value is
        // reported at its own place, not at [0]. By recursion 5 given for [[Int]] becomes [[5]].
        std::optional<JsonValue> item = Coerce(value, type->of_type);
        if (!item) return std::nullopt;
        JsonArray single;
        single.push_back(std::move(*item));
        return JsonValue(std::move(single));
      }
      JsonArray out;
      out.reserve(items->size());
      for (std::size_t i = 0; i < items->size(); ++i) {
        path_.push_back(Step{{}, static_cast<long long>(i)});
        std::optional<JsonValue> item = Coerce((*items)[i], type->of_type);
        // The step comes off before the result is tested. Fail has already copied the path, so
        // nothing is lost, and the path is balanced on both outcomes.
        path_.pop_back();
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
      }
      return JsonValue(std::move(out));
    }
    if (type->kind == schema::TypeKind::InputObject) return CoerceObject(value, *type);
    return CoerceLeaf(value, *type);
  }

 private:
  std::optional<JsonValue> Fail(const JsonValue& value, std::string message) {
    failure = Failure{path_, &value, std::move(message)};
    return std::nullopt;
  }

  // Walks the type's fields first and the given members second, so the result follows the order of
  // the schema, and a fault in a defined field is reported before an unknown member. An absent
  // nullable field without a default stays absent and is not set to null.
  std::optional<JsonValue> CoerceObject(const JsonValue& value, const schema::Type& type) {
    const JsonObject* given = value.AsObject();
    if (given == nullptr) return Fail(value, "Expected type \"" + type.name + "\" to be an object.");
    JsonObject out;
    for (const schema::InputValue& field : type.input_fields) {
      const JsonValue* field_value = FindMember(*given, field.name);
      if (field_value == nullptr) {
        if (field.default_value != nullptr) {
          if (std::optional<JsonValue> fallback = ValueFromAst(*field.default_value, field.type)) {
            out.push_back(JsonMember{field.name, std::move(*fallback)});
          }
        } else if (field.type->IsNonNull()) {
          // The failure belongs to the object that lacks the field, so the path ends at the
          // object: a name missing from the second item of $in is reported at in[1].
          return Fail(value, "Field \"" + field.name + "\" of required type \"" + field.type->ToString() +
                                 "\" was not provided.");
        }
        continue;
      }
      path_.push_back(Step{field.name, -1});
      std::optional<JsonValue> coerced = Coerce(*field_value, field.type);
      path_.pop_back();
      if (!coerced) return std::nullopt;
      out.push_back(JsonMember{field.name, std::move(*coerced)});
    }
    // Members the type defines were handled above. The first one it does not define ends the
    // coercion.
    for (const JsonMember& member : *given) {
      if (type.FindInputField(member.key) != nullptr) continue;
      std::vector<std::string_view> names;
      for (const schema::InputValue& field : type.input_fields) names.push_back(field.name);
      return Fail(value, "Field \"" + Shorten(member.key) + "\" is not defined by type \"" + type.name + "\"." +
                             Suggest(member.key, names));
    }
    return JsonValue(std::move(out));
  }

  std::optional<JsonValue> CoerceLeaf(const JsonValue& value, const schema::Type& type) {
    const JsonNumber* number = value.AsNumber();
    if (type.kind == schema::TypeKind::Enum) {
      std::vector<std::string_view> names;
      for (const schema::EnumValue& candidate : type.enum_values) names.push_back(candidate.name);
      const std::string* name = value.AsString();
      // JSON has no enum literal, so a value must come as a string. Numbers, booleans, lists and
      // objects are refused before any name is looked up.
      if (name == nullptr) {
        std::string printed = Inspect(value);
        return Fail(value, "Enum \"" + type.name + "\" cannot represent non-string value: " + printed + "." +
                               Suggest(printed, names, "the enum value"));
      }
      if (type.FindEnumValue(*name) == nullptr) {
        return Fail(value, "Value \"" + Shorten(*name) + "\" does not exist in \"" + type.name + "\" enum." +
                               Suggest(*name, names, "the enum value"));
      }
      return value;
    }
    const std::string& name = type.name;
    if (name == "String") {
      if (value.AsString() != nullptr) return value;
      if (number != nullptr) return JsonValue(number->text);  // kept as the client wrote it
      return Fail(value, "String cannot represent a non string value: " + Inspect(value));
    }
    if (name == "ID") {
      if (value.AsString() != nullptr) return value;
      if (number != nullptr) {
        std::optional<double> parsed = NumberValue(*number);
        // The number's text becomes the ID, so 12 gives "12", while 1.5 is refused.
        if (parsed && IsIntegral(*parsed)) return JsonValue(number->text);
      }
      return Fail(value, "ID cannot represent value: " + Inspect(value));
    }
    if (name == "Int") {
      std::optional<double> parsed = number != nullptr ? NumberValue(*number) : std::nullopt;
      if (!parsed || !IsIntegral(*parsed))
        return Fail(value, "Int cannot represent non-integer value: " + Inspect(value));
      // The range is tested before the cast below, as converting a double that long long cannot
      // hold is undefined. A double holds each 32-bit integer exactly, so the bounds are sharp.
      if (*parsed > 2147483647.0 || *parsed < -2147483648.0) {
        return Fail(value, "Int cannot represent non 32-bit signed integer value: " + Shorten(number->text));
      }
      // The number is written anew in plain digits: 1e3 is passed on as 1000 and 5.0 as 5.
      return JsonValue::Number(std::to_string(static_cast<long long>(*parsed)));
    }
    if (name == "Float") {
      std::optional<double> parsed = number != nullptr ? NumberValue(*number) : std::nullopt;
      // A number too large for a double has become infinity by now and is refused. One that fits
      // is returned as the client wrote it.
      if (!parsed || !std::isfinite(*parsed)) {
        return Fail(value, "Float cannot represent non numeric value: " + Inspect(value));
      }
      return value;
    }
    if (name == "Boolean") {
      if (value.AsBool() != nullptr) return value;
      return Fail(value, "Boolean cannot represent a non boolean value: " + Inspect(value));
    }
    return value;  // a custom scalar takes any JSON value
  }

  // With suggestions off the names are not even ranked, and the message ends without a hint.
  std::string Suggest(std::string_view input, const std::vector<std::string_view>& names,
                      std::string_view sub_message = {}) const {
    return suggestions_ ? DidYouMean(SuggestionList(input, names), sub_message) : std::string();
  }

  bool suggestions_;
  std::vector<Step> path_;
};

// The path starts with the word variable and the variable's name, followed by the steps inside its
// value. A fault in the second tag of $in gives variable, in, tags, 1.
GraphQLError VariableError(std::string message, std::string_view name, const std::vector<Step>& steps = {}) {
  GraphQLError error(std::move(message));
  error.path.push_back(PathSegment::Key("variable"));
  error.path.push_back(PathSegment::Key(Shorten(name)));
  for (const Step& step : steps) {
    error.path.push_back(step.index >= 0 ? PathSegment::Index(step.index) : PathSegment::Key(step.key));
  }
  error.WithCode(kCodeValidationFailed);
  return error;
}

// A text given for a String or ID is its own coerced value.
bool TextAsIs(const JsonValue& given, const schema::Type* type) {
  // Only one non-null wrapper is removed. A text given for [String] does not qualify, because it
  // must still be wrapped into a list by the Coercer.
  if (type->IsNonNull()) type = type->of_type;
  return given.AsString() != nullptr && type->kind == schema::TypeKind::Scalar &&
         (type->name == "String" || type->name == "ID");
}

// `taken`, when given, is `inputs` itself, handed over: texts are moved out of it, not copied (a
// selfie's base64 is 136 KB).
CoercedVariables Coerce(const schema::Schema& schema, const ast::OperationDefinition& operation,
                        const JsonObject& inputs, JsonObject* taken, bool suggestions) {
  // On an error the values coerced so far stay in the result beside it, so the error has to be
  // looked at first.
  CoercedVariables result;
  for (const ast::VariableDefinition* definition : operation.variable_definitions) {
    std::string_view name = definition->variable->name.value;
    std::string shown = Shorten(name);
    const schema::Type* type = definition->type != nullptr ? schema.Resolve(*definition->type) : nullptr;
    // The type may be null here, so the message prints the type as the document wrote it, or an
    // empty text when the definition has none.
    if (type == nullptr || !type->IsInput()) {
      std::string printed = definition->type != nullptr ? Shorten(PrintType(*definition->type)) : std::string();
      result.error = VariableError("Variable \"$" + shown + "\" expected value of type \"" + printed +
                                       "\" which cannot be used as an input type.",
                                   name);
      return result;
    }
    const JsonMember* member = FindEntry(inputs, name);
    const JsonValue* given = member != nullptr ? &member->value : nullptr;
    // A missing input and an explicit null are different. For $n: Int = 5, leaving n out gives 5,
    // while sending null gives null. A nullable variable left out without a default gets no entry
    // at all.
    if (given == nullptr) {
      if (definition->default_value != nullptr) {
        if (std::optional<JsonValue> fallback = ValueFromAst(*definition->default_value, type)) {
          result.values.push_back(JsonMember{std::string(name), std::move(*fallback)});
        }
      } else if (type->IsNonNull()) {
        result.error = VariableError(
            "Variable \"$" + shown + "\" of required type \"" + type->ToString() + "\" was not provided.", name);
        return result;
      }
      continue;
    }
    // Null for the variable itself is answered here, with a message that names the variable. The
    // Coercer's own message about null is thus left for places inside the value.
    if (given->IsNull() && type->IsNonNull()) {
      result.error = VariableError(
          "Variable \"$" + shown + "\" of non-null type \"" + type->ToString() + "\" must not be null.", name);
      return result;
    }
    if (taken != nullptr && TextAsIs(*given, type)) {
      // The member found lies in the array of inputs, so its offset there is also its index in
      // taken. This holds only because both are the same object.
      JsonValue& text = (*taken)[static_cast<std::size_t>(member - inputs.data())].value;
      result.values.push_back(JsonMember{std::string(name), std::move(text)});
      continue;
    }
    Coercer coercer(suggestions);
    std::optional<JsonValue> coerced = coercer.Coerce(*given, type);
    if (!coerced) {
      const Failure& failure = *coercer.failure;
      // The value shown is the inner one that did not fit, not the whole input.
      std::string message = "Variable \"$" + shown + "\" got invalid value " + Inspect(*failure.value);
      // An empty path means the variable's own value is at fault and no place is named. Otherwise
      // the steps are joined to the name, as in in.tags[1].
      if (!failure.path.empty()) {
        message += " at \"" + shown;
        for (const Step& step : failure.path) {
          message += step.index >= 0 ? "[" + std::to_string(step.index) + "]" : "." + step.key;
        }
        message += "\"";
      }
      result.error = VariableError(message + "; " + failure.message, name, failure.path);
      return result;
    }
    result.values.push_back(JsonMember{std::string(name), std::move(*coerced)});
  }
  return result;
}

}  // namespace

// Leaves the inputs as they are, so texts are copied into the result.
CoercedVariables CoerceVariableValues(const schema::Schema& schema, const ast::OperationDefinition& operation,
                                      const JsonObject& inputs, bool suggestions) {
  return Coerce(schema, operation, inputs, nullptr, suggestions);
}

// Passes the same object both for reading and for taking from. Afterwards the texts moved into the
// result are unspecified in inputs, so the caller should not read them there.
CoercedVariables CoerceVariableValues(const schema::Schema& schema, const ast::OperationDefinition& operation,
                                      JsonObject&& inputs, bool suggestions) {
  return Coerce(schema, operation, inputs, &inputs, suggestions);
}

}  // namespace platform::graphql::validation
