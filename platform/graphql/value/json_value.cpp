/*
 * Turns JSON text into JsonValue trees and back, carrying each number as the characters received
 * instead of a binary value. Parser events drive a builder: an open array or object waits on a
 * stack until its end event, then is added to the container below it, and a value finished with
 * the stack empty becomes the root. Two recursive writers walk a finished tree, one giving
 * complete compact JSON and the other a shortened form for messages. Lookups scan the member
 * vector from the front, without an index.
 */
#include "platform/graphql/value/json_value.h"

#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <unordered_map>

#include "platform/encoding/json_string.h"
#include "platform/encoding/shorten.h"

namespace platform::graphql {

// The pointer goes into the object's own vector, so adding or removing members may invalidate it.
const JsonMember* FindEntry(const JsonObject& object, std::string_view key) {
  for (const JsonMember& member : object) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

const JsonValue* FindMember(const JsonObject& object, std::string_view key) {
  const JsonMember* member = FindEntry(object, key);
  return member != nullptr ? &member->value : nullptr;
}

// A member holding JSON null gives a pointer to a null value, not nullptr, so callers can tell
// "given as null" from "not given".
const JsonValue* JsonValue::Find(std::string_view key) const {
  const JsonObject* object = AsObject();
  return object == nullptr ? nullptr : FindMember(*object, key);
}

namespace {

namespace json = boost::json;

// Builds JsonValue trees from the parser's events; open arrays and objects wait on a stack.
class Builder {
 public:
  // The parser requires its handler to declare these four limits. The largest size_t leaves sizes
  // unbounded, so nesting depth is the only limit set in this code.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // Room for the usual nesting (a request body with its variables) in one allocation.
  Builder() { open_.reserve(4); }

  // Handlers return true to let the parser go on; a false return would stop it and needs the error
  // code set.
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_array_begin(json::error_code&) {
    open_.push_back(Open{JsonValue(JsonArray{}), {}});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) { return Close(); }
  bool on_object_begin(json::error_code&) {
    open_.push_back(Open{JsonValue(JsonObject{}), {}});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    // Must run while the object is still on the stack: Close moves it into its parent. The parser
    // itself does not look for repeated keys.
    DropRepeatedKeys(*open_.back().value.AsObject());
    return Close();
  }

  // A string may arrive in pieces. They gather in text_, and on_string brings the last one, so
  // text_ has to be empty whenever a token starts.
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    Add(JsonValue(std::move(text_)));
    // A moved-from string has an unspecified value; the clear is what guarantees that the next
    // token starts empty.
    text_.clear();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    // The key is parked in the open object because text_ is needed again for the member's value.
    open_.back().key = std::move(text_);
    text_.clear();
    return true;
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // The converted number is ignored. `s` holds the last characters of the literal and completes
  // what on_number_part gathered, so 1.0 and 1.00 stay different texts.
  bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return Number(s); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return Number(s); }
  bool on_double(double, json::string_view s, json::error_code&) { return Number(s); }

  bool on_bool(bool b, json::error_code&) {
    Add(JsonValue(b));
    return true;
  }
  bool on_null(json::error_code&) {
    Add(JsonValue(nullptr));
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  // Moves the tree out, so it gives the parsed value only once, after a successful parse.
  JsonValue TakeRoot() { return std::move(root_); }

 private:
  struct Open {
    JsonValue value;
    std::string key;  // the pending member's key while `value` is an object
  };

  bool Number(json::string_view s) {
    text_.append(s.data(), s.size());
    Add(JsonValue::Number(std::move(text_)));
    text_.clear();
    return true;
  }

  // Puts a finished value where it belongs: the root when nothing is open, otherwise the innermost
  // open container.
  void Add(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    Open& top = open_.back();
    if (JsonArray* array = top.value.AsArray()) {
      array->push_back(std::move(value));
    } else {
      // Only arrays and objects are ever pushed on the stack, so a top that is not an array is an
      // object and AsObject is not null.
      top.value.AsObject()->push_back(JsonMember{std::move(top.key), std::move(value)});
      top.key.clear();
    }
  }

  bool Close() {
    // The order matters: the value is moved out before pop_back destroys its entry, and popped
    // before Add so that Add sees the parent. For [[1]] the inner array is then pushed into the
    // outer one.
    JsonValue done = std::move(open_.back().value);
    open_.pop_back();
    Add(std::move(done));
    return true;
  }

  // A key given twice keeps its first position and its last value, as a map decode would.
  static void DropRepeatedKeys(JsonObject& object) {
    if (object.size() < 2) return;
    std::unordered_map<std::string_view, std::size_t> index;  // key -> its slot in `unique`
    bool repeated = false;
    // With eight members this takes at most 28 comparisons and no allocation.
    if (object.size() <= kFewMembers) {
      // A small object (a request body, say) is checked without an index.
      for (std::size_t i = 1; i < object.size() && !repeated; ++i) {
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = object[i].key == object[j].key;
      }
    } else {
      index.reserve(object.size());
      for (const JsonMember& member : object) {
        // Only whether the key was new matters in this pass; the slot 0 is a placeholder.
        if (!index.emplace(member.key, 0).second) {
          repeated = true;
          break;
        }
      }
    }
    if (!repeated) return;
    // The placeholder slots have to go: otherwise emplace would find the old keys and the values
    // would be written to slot 0.
    index.clear();
    JsonObject unique;
    for (JsonMember& member : object) {
      // Views stay valid: keys of `object` are copied, never moved, until the swap.
      auto [it, inserted] = index.emplace(member.key, unique.size());
      if (inserted) {
        unique.push_back(JsonMember{member.key, std::move(member.value)});
      } else {
        // For {"a":1,"b":2,"a":3} the third member finds slot 0 and overwrites it, giving a:3,
        // b:2.
        unique[it->second].value = std::move(member.value);
      }
    }
    object.swap(unique);
  }

  static constexpr std::size_t kFewMembers = 8;

  std::vector<Open> open_;
  // One buffer serves strings, keys and numbers, since one token ends before the next begins.
  std::string text_;
  JsonValue root_;
};

void AppendQuoted(std::string& out, std::string_view text) {
  encoding::AppendJsonString(out, text, {.short_controls = true});
}

constexpr std::size_t kInspectItems = 10;
// The root counts as depth 1, so non-empty containers at depth 3 become placeholders: [[[1]]] is
// shown as [[[Array]]].
constexpr std::size_t kInspectDepth = 2;

// Writes into `out` until it holds more than a message may quote; Inspect cuts the rest.
void InspectInto(std::string& out, const JsonValue& value, std::size_t depth) {
  // Calls further up still add their separators and closing brackets after this return, so `out`
  // can grow somewhat past the limit.
  if (out.size() > encoding::kQuotedBytes) return;
  switch (value.kind()) {
    case JsonValue::Kind::kNull: out += "null"; return;
    case JsonValue::Kind::kBool: out += *value.AsBool() ? "true" : "false"; return;
    case JsonValue::Kind::kNumber: out += encoding::Shorten(value.AsNumber()->text); return;
    case JsonValue::Kind::kString: AppendQuoted(out, encoding::Shorten(*value.AsString())); return;
    case JsonValue::Kind::kArray: {
      const JsonArray& array = *value.AsArray();
      if (array.empty()) {
        out += "[]";
        return;
      }
      if (depth > kInspectDepth) {
        out += "[Array]";
        return;
      }
      out.push_back('[');
      std::size_t shown = std::min(kInspectItems, array.size());
      for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        InspectInto(out, array[i], depth + 1);
      }
      // Eleven elements show ten and ", ... 1 more item"; twelve end in ", ... 2 more items".
      std::size_t rest = array.size() - shown;
      if (rest == 1) out += ", ... 1 more item";
      if (rest > 1) out += ", ... " + std::to_string(rest) + " more items";
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject: {
      const JsonObject& object = *value.AsObject();
      if (object.empty()) {
        out += "{}";
        return;
      }
      if (depth > kInspectDepth) {
        out += "[Object]";
        return;
      }
      out += "{ ";
      for (std::size_t i = 0; i < object.size(); ++i) {
        if (i > 0) out += ", ";
        // The separator is already written here, so an eleventh member shows as ", ..." and,
        // unlike in arrays, without a count.
        if (i == kInspectItems) {
          out += "...";
          break;
        }
        out += encoding::Shorten(object[i].key);
        out += ": ";
        InspectInto(out, object[i].value, depth + 1);
      }
      out += " }";
      return;
    }
  }
}

}  // namespace

JsonParseResult ParseJsonKeepingNumbers(std::string_view text) {
  json::parse_options options;
  // The cap also bounds how deep AppendJson recurses on a parsed tree.
  options.max_depth = kMaxJsonDepth;
  json::basic_parser<Builder> parser(options);
  json::error_code ec;
  JsonParseResult result;
  // The false says that no more input follows, so text ending inside a value is an error.
  // Characters after the first complete value are left unread, not rejected.
  result.consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    // The value stays null on failure; a partly built tree is dropped with the parser.
    result.error = Error{ec.message()};
    return result;
  }
  result.value = parser.handler().TakeRoot();
  return result;
}

// Nested values append to the same string, so no text is built per level. Number text is written
// unchecked: whoever builds a number must supply valid JSON text.
void AppendJson(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull: out += "null"; return;
    case JsonValue::Kind::kBool: out += *value.AsBool() ? "true" : "false"; return;
    case JsonValue::Kind::kNumber: out += value.AsNumber()->text; return;
    case JsonValue::Kind::kString: AppendQuoted(out, *value.AsString()); return;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : *value.AsArray()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJson(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const JsonMember& member : *value.AsObject()) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, member.key);
        out.push_back(':');
        AppendJson(out, member.value);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string ToJson(const JsonValue& value) {
  std::string out;
  AppendJson(out, value);
  return out;
}

std::string Inspect(const JsonValue& value) {
  std::string out;
  InspectInto(out, value, 1);
  return encoding::Shorten(out);
}

}  // namespace platform::graphql
