#pragma once
// The standard logger: every entry goes to standard error whole, prefixed with the local time
// "YYYY/MM/DD HH:MM:SS ", with a line end added when the text lacks one. Entries keep the order
// in which they were printed.
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::log {

// Writes one entry. Safe from any thread.
void Print(std::string_view text);

// A process that logs on busy threads starts the background writer once: entries printed on
// threads that called BatchThisThread() are then written by it, many in one write and at most
// about a millisecond later, while entries of other threads are still written at once (after
// those before them, so a thread that prints and then leaves with _Exit loses nothing).
// StopWriter (also run at exit) writes what is left and ends it.
void StartWriter();
void StopWriter();
void BatchThisThread();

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
