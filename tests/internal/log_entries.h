#pragma once
// Splits captured standard error into log entries, each without its "YYYY/MM/DD HH:MM:SS "
// prefix. An entry may span lines (multi-line statements); a new one starts at a date prefix.
#include <string>
#include <vector>

namespace tests::internal {

inline bool StartsEntry(const std::string& log, size_t at) {
  return log.size() - at >= 20 && log[at + 4] == '/' && log[at + 7] == '/' && log[at + 10] == ' ' &&
         log[at + 13] == ':' && log[at + 16] == ':' && log[at + 19] == ' ';
}

inline std::vector<std::string> Entries(const std::string& log) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t next = pos + 20;
    while (true) {
      size_t nl = log.find('\n', next);
      if (nl == std::string::npos) {
        next = log.size();
        break;
      }
      next = nl + 1;
      if (next >= log.size() || StartsEntry(log, next)) break;
    }
    out.push_back(log.substr(pos + 20, next - pos - 20));
    pos = next;
  }
  return out;
}

// A statement as the SQL log writes it without arguments: every placeholder removed.
inline std::string Unplaced(std::string_view q) {
  std::string s;
  for (char c : q) {
    if (c != '?') s.push_back(c);
  }
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  return s;
}

}  // namespace tests::internal
