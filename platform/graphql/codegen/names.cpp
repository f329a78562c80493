/*
 * Turns schema names into C++ spellings. Words cuts a name into pieces, and ExportedName and
 * SnakeName join those same pieces again with different casing, so the two agree on where a word
 * starts. LowerFirst and Identifier take the name whole and do no splitting. No state is kept
 * between calls.
 */
#include "platform/graphql/codegen/names.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace platform::graphql::codegen {

namespace {

bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Words of a name: underscores separate; an upper-case letter after a lower-case letter or digit
// starts a word, and so does the last capital of a run that a lower-case letter follows (IDGoogle).
std::vector<std::string_view> Words(std::string_view name) {
  // The words are views into name, so they last only as long as the text behind it.
  std::vector<std::string_view> words;
  size_t start = 0;
  auto flush = [&](size_t end) {
    // Empty pieces are dropped, so leading or doubled underscores give no word and callers may
    // read w[0] unchecked.
    if (end > start) words.push_back(name.substr(start, end - start));
  };
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_') {
      flush(i);
      start = i + 1;
      continue;
    }
    // The test on start keeps name[i - 1] inside the current word. In IDGoogle the D has no
    // lower-case letter after it and stays with the I, while the G is followed by o and starts a
    // word: ID, Google.
    if (i > start && Upper(c)) {
      char prev = name[i - 1];
      bool next_lower = i + 1 < name.size() && Lower(name[i + 1]);
      if (Lower(prev) || Digit(prev) || (Upper(prev) && next_lower)) {
        flush(i);
        start = i;
      }
    }
  }
  flush(name.size());
  return words;
}

constexpr std::string_view kInitialisms[] = {
    "ACL",  "API", "ASCII", "CPU",  "CSS", "DNS", "EOF",  "GUID", "HTML", "HTTP", "HTTPS", "ID",  "IP",
    "JSON", "LHS", "QPS",   "RAM",  "RHS", "RPC", "SLA",  "SMTP", "SQL",  "SSH",  "TCP",   "TLS", "TTL",
    "UDP",  "UI",  "UID",   "UUID", "URI", "URL", "UTF8", "VM",   "XML",  "XMPP", "XSRF",  "XSS", "JWT"};

std::string ToUpper(std::string_view s) {
  std::string out(s);
  // The cast matters because toupper is undefined for a negative char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string ExportedName(std::string_view name) {
  std::string out;
  for (std::string_view w : Words(name)) {
    std::string upper = ToUpper(w);
    // Only a whole word matches: staffId ends in ID, but staffIds ends in Ids, since IDS is not
    // listed.
    if (std::find(std::begin(kInitialisms), std::end(kInitialisms), upper) != std::end(kInitialisms)) {
      out += upper;
    } else {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      out += w.substr(1);
    }
  }
  return out;
}

std::string SnakeName(std::string_view name) {
  std::string out;
  for (std::string_view w : Words(name)) {
    if (!out.empty()) out += '_';
    for (char c : w) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string LowerFirst(std::string_view name) {
  std::string out(name);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

std::string Identifier(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "alignas", "alignof",  "and",     "asm",      "auto",      "bool",     "break",    "case",      "catch",
      "char",    "class",    "concept", "const",    "constexpr", "continue", "default",  "delete",    "do",
      "double",  "else",     "enum",    "explicit", "export",    "extern",   "false",    "float",     "for",
      "friend",  "goto",     "if",      "inline",   "int",       "long",     "mutable",  "namespace", "new",
      "not",     "operator", "or",      "private",  "protected", "public",   "register", "requires",  "return",
      "short",   "signed",   "sizeof",  "static",   "struct",    "switch",   "template", "this",      "throw",
      "true",    "try",      "typedef", "typeid",   "typename",  "union",    "unsigned", "using",     "virtual",
      "void",    "volatile", "while",   "xor",      "args",      "ctx",      "out",      "ex",        "fc",
      "result"};
  for (std::string_view k : kKeywords) {
    // The match is case-sensitive: class becomes class_ while Class passes unchanged, so a caller
    // that changes case must do so before calling this.
    if (k == name) return std::string(name) + "_";
  }
  return std::string(name);
}

}  // namespace platform::graphql::codegen
