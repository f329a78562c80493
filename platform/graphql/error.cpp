#include "platform/graphql/error.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace platform::graphql {

GraphQLError& GraphQLError::WithCode(std::string_view code) {
  extensions["code"] = boost::json::string(code);
  return *this;
}

std::string_view GraphQLError::Code() const {
  auto it = extensions.find("code");
  if (it == extensions.end() || !it->second.is_string()) return {};
  const auto& s = it->second.get_string();
  return std::string_view(s.data(), s.size());
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendU(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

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
  out += boost::json::serialize(v);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = Utf8Length(text, i);
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        out.append(text.data() + run, i - run);
        AppendU(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
        run = i;
        continue;
      }
      if (n > 0) {
        i += n;
        continue;
      }
      out.append(text.data() + run, i - run);
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      ++i;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: AppendU(out, c); break;
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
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
    for (const auto& [key, value] : error.extensions) ext[key] = value;
    obj["extensions"] = std::move(ext);
  }
  return obj;
}

}  // namespace platform::graphql
