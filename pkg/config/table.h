#pragma once
// The configuration table: the top-level keys of one YAML file, lower-cased, with their values
// typed the way a core-schema YAML resolver types plain scalars.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "platform/error/error.h"

namespace pkg::config {

// No value (missing, null, a list or a map), text, whole number (signed, or unsigned beyond the
// signed range), floating number, boolean.
using Value = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool>;
// Looked up by string_view too, so that a lookup needs no string of its own.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using Table = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;

// Files larger than this are refused rather than read into memory.
inline constexpr size_t kMaxFileBytes = 16 << 20;

// Parses a whole YAML document; the top level must be a mapping. Keys are lower-cased; entries
// whose key is not a scalar are left out. Never throws for bad input.
platform::Result<Table> ParseTable(std::string_view yaml);

// Types one untagged plain scalar: null, true/false, whole numbers (decimal, 0o, 0x), floating
// numbers (with .inf/.nan), otherwise text.
Value ResolvePlain(std::string_view scalar);

// The text form of a value: text unchanged, numbers in plain decimal, "true"/"false", else "".
std::string TextOf(const Value& value);

// The whole-number form of a value: floats cut toward zero (saturating), booleans 1/0, text
// through ParseWholeText; anything else, and text that does not parse, is 0.
int64_t IntOf(const Value& value);

// Parses text as a whole number: optional sign, base prefix 0x, 0o or 0b (a bare leading 0 means
// octal), and an optional fractional part made only of zeros ("60.00"; "60." does not parse).
std::optional<int64_t> ParseWholeText(std::string_view text);

// ASCII case mapping, for keys and environment variable names.
inline char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string LowerAscii(std::string_view text);

}  // namespace pkg::config
