#pragma once
// The standard logger: every entry goes to standard error whole and keeps the order in which it
// was printed. Two formats, chosen once at start:
//   text (the default): the local time "YYYY/MM/DD HH:MM:SS ", the text, and a line end when the
//     text lacks one; no levels, no fields, whatever lines the text holds;
//   json: one object per line, {"time":"2027-01-02T07:05:09.123+07:00","level":"error",
//     "message":...,"request_id":...,<fields>}, the time in RFC 3339 with the local offset, so
//     that an entry never spans lines whatever its text holds.
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::log {

enum class Format { kText, kJson };
enum class Level { kInfo, kWarn, kError };

// The format of every entry from now on. Set at start, before other threads print (an atomic, so
// a later change is seen whole, entry by entry).
void SetFormat(Format format);
Format CurrentFormat();
std::string_view LevelName(Level level);  // "info", "warn", "error"

// The request an entry is written for, handed down by whoever serves it (the HTTP layer names
// each request); empty outside requests. A view: the id outlives the call.
struct RequestId {
  std::string_view value;
};

// A member of a json entry besides time, level, message and request_id: a text, or JSON text
// written as it is (json = true).
struct Field {
  std::string_view key;
  std::string_view value;
  bool json = false;
};

// One entry. The text format shows the message alone; json shows everything, and drops one line
// end at the end of the message (the text format's own).
struct Entry {
  Level level = Level::kInfo;
  std::string_view message;
  RequestId request;
  std::span<const Field> fields;
};

// Writes one entry. Safe from any thread.
void Write(const Entry& entry);
void Print(std::string_view text);  // an info entry
void Print(Level level, std::string_view text, RequestId request = {});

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
template <class... Parts>
void Println(Level level, const Parts&... parts);

// Quoted form ("%q"): double quotes, backslash escapes for quotes, backslashes and
// control characters, \xNN for invalid UTF-8 and \uNNNN for other unprintable characters.
std::string Quote(std::string_view text);

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string Prefix();

// The json entry of `entry` as written at time `unix_ns` (nanoseconds since 1970), line end
// included: for tests and tools.
std::string JsonEntry(const Entry& entry, long long unix_ns);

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

template <class... Parts>
void Println(Level level, const Parts&... parts) {
  std::string text;
  (detail::Append(text, parts), ...);
  Print(level, text);
}

}  // namespace platform::log
