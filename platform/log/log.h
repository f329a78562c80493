#pragma once
// The standard logger: every entry goes to standard error as one write, prefixed with the
// local time "YYYY/MM/DD HH:MM:SS ", with a line end added when the text lacks one.
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::log {

// Writes one entry with one write(2). Safe from any thread, without a shared lock.
void Print(std::string_view text);

// Concatenates its arguments (texts and integers) and writes them as one entry.
template <class... Parts>
void Println(const Parts&... parts);

// Quoted form ("%q"): double quotes, backslash escapes for quotes, backslashes and
// control characters, \xNN for invalid UTF-8 and \uNNNN for other unprintable characters.
std::string Quote(std::string_view text);

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string Prefix();

namespace detail {
inline void Append(std::string& out, std::string_view s) { out.append(s); }
inline void Append(std::string& out, const char* s) { out.append(s); }
inline void Append(std::string& out, const std::string& s) { out.append(s); }
template <class Int>
  requires std::is_integral_v<Int>
inline void Append(std::string& out, Int v) { out.append(std::to_string(v)); }
}  // namespace detail

template <class... Parts>
void Println(const Parts&... parts) {
  std::string text;
  (detail::Append(text, parts), ...);
  Print(text);
}

}  // namespace platform::log
