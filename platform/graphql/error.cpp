/*
 * Turns errors into compact JSON in two parallel ways: straight into a text buffer, or as a
 * boost::json object. The text path appends to the caller's string and recurses through extension
 * values, sending each string and object key through one escaping routine. The object path builds
 * the same members in the same order but leaves escaping to whoever serializes it, so a change to
 * the layout has to be made in both.
 */
#include "platform/graphql/error.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "platform/encoding/json_string.h"

namespace platform::graphql {

// An earlier code is replaced, while other extensions stay as they are.
GraphQLError& GraphQLError::WithCode(std::string_view code) {
  extensions["code"] = boost::json::string(code);
  return *this;
}

// The view points into the stored extension value, so it must not outlive this error or a change
// to its code. A code of another JSON type reads as empty, the same as a missing one.
std::string_view GraphQLError::Code() const {
  auto it = extensions.find("code");
  if (it == extensions.end() || !it->second.is_string()) return {};
  const auto& s = it->second.get_string();
  return std::string_view(s.data(), s.size());
}

namespace {

// Walks containers by hand instead of serializing the whole value, so that strings and keys at
// every depth get the same escaping as the message. Recursion depth equals the nesting of the
// value.
void AppendValueJson(std::string& out, const boost::json::value& v) {
  if (v.is_string()) {
    const auto& s = v.get_string();
    AppendJsonString(out, std::string_view(s.data(), s.size()));
    return;
  }
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.get_array()) {
      if (!first) out += ',';
      first = false;
      AppendValueJson(out, e);
    }
    out += ']';
    return;
  }
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& kv : v.get_object()) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, std::string_view(kv.key().data(), kv.key().size()));
      out += ':';
      AppendValueJson(out, kv.value());
    }
    out += '}';
    return;
  }
  // Only null, booleans and numbers get here; they hold no text to escape.
  out += boost::json::serialize(v);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  encoding::AppendJsonString(out, text, encoding::kJsonResponseChecked);
}

void AppendJson(std::string& out, const GraphQLError& error) {
  out += "{\"message\":";
  AppendJsonString(out, error.message);
  if (!error.path.empty()) {
    out += ",\"path\":[";
    bool first = true;
    for (const auto& seg : error.path) {
      if (!first) out += ',';
      first = false;
      // An index is written as a bare number and a key as a string, so a path reads like
      // ["staff",0,"name"].
      if (seg.IsIndex()) {
        out += std::to_string(seg.index);
      } else {
        AppendJsonString(out, seg.key);
      }
    }
    out += ']';
  }
  if (!error.locations.empty()) {
    out += ",\"locations\":[";
    bool first = true;
    for (const auto& loc : error.locations) {
      if (!first) out += ',';
      first = false;
      out += '{';
      bool any = false;
      if (loc.line != 0) {
        out += "\"line\":";
        out += std::to_string(loc.line);
        any = true;
      }
      if (loc.column != 0) {
        if (any) out += ',';
        out += "\"column\":";
        out += std::to_string(loc.column);
      }
      out += '}';
    }
    out += ']';
  }
  if (!error.extensions.empty()) {
    out += ",\"extensions\":{";
    bool first = true;
    for (const auto& [key, value] : error.extensions) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, key);
      out += ':';
      AppendValueJson(out, value);
    }
    out += '}';
  }
  out += '}';
}

// An empty list still gives [], so the result is valid JSON in either case.
void AppendJson(std::string& out, const ErrorList& errors) {
  out += '[';
  bool first = true;
  for (const auto& e : errors) {
    if (!first) out += ',';
    first = false;
    AppendJson(out, e);
  }
  out += ']';
}

std::string ToJson(const GraphQLError& error) {
  std::string out;
  AppendJson(out, error);
  return out;
}

std::string ToJson(const ErrorList& errors) {
  std::string out;
  AppendJson(out, errors);
  return out;
}

// Members are inserted in the order the text form writes them, and boost::json objects keep
// insertion order.
boost::json::object ToJsonObject(const GraphQLError& error) {
  boost::json::object obj;
  obj["message"] = error.message;
  if (!error.path.empty()) {
    boost::json::array path;
    for (const auto& seg : error.path) {
      if (seg.IsIndex()) {
        path.emplace_back(seg.index);
      } else {
        path.emplace_back(boost::json::string(seg.key));
      }
    }
    obj["path"] = std::move(path);
  }
  if (!error.locations.empty()) {
    boost::json::array locs;
    for (const auto& loc : error.locations) {
      boost::json::object l;
      if (loc.line != 0) l["line"] = loc.line;
      if (loc.column != 0) l["column"] = loc.column;
      locs.emplace_back(std::move(l));
    }
    obj["locations"] = std::move(locs);
  }
  if (!error.extensions.empty()) {
    boost::json::object ext;
    // Values are copied, so the result does not depend on the error's lifetime.
    for (const auto& [key, value] : error.extensions) ext[key] = value;
    obj["extensions"] = std::move(ext);
  }
  return obj;
}

}  // namespace platform::graphql
