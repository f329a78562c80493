#include "platform/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/encoding/json_string.h"
#include "platform/encoding/utf8.h"

namespace platform::log {

namespace {
// One write(2) per batch of whole entries: the kernel keeps a single write whole on regular
// files, terminals and sockets, and on pipes up to PIPE_BUF (4096) bytes. Only a write cut
// short (a signal, a full disk) is continued, and only then can a longer entry on a pipe be
// interleaved with another.
void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The background writer. Entries of batching threads are appended to `pending` and written by
// the writer thread, which lets them gather for a moment after each write: under load one write
// carries many entries and no printer waits on the file, where one write per entry made the
// threads queue on the file's position lock. Every other entry is written by its own thread at
// once, after the pending ones. Whoever takes entries out of `pending` locks `out` before
// letting go of `mu`, so entries reach the file in the order they were printed.
// Thread safety: pending, idle, stop and the thread are guarded by mu; writes by out.
constexpr size_t kPendingLimit = 4 << 20;  // printers wait for room beyond this
constexpr size_t kWriteEarly = 1 << 20;    // the writer stops lingering beyond this
constexpr auto kLinger = std::chrono::milliseconds(1);

struct Writer {
  std::mutex mu;
  std::condition_variable wake;   // the writer: entries after an idle spell, a full buffer, stop
  std::condition_variable space;  // printers: room in pending
  std::string pending;
  bool idle = false;  // the writer waits without a time-out: the next entry must wake it
  bool stop = false;
  std::thread thread;
  std::mutex out;
};

Writer& TheWriter() {
  static Writer* w = new Writer;  // never destroyed: threads may print during exit
  return *w;
}

std::atomic<bool> running{false};
thread_local bool batching = false;

// Takes what is pending into batch (empty; pending gets its buffer) and writes it, with extra
// after it; mu is held on entry and released.
void WriteOut(Writer& w, std::unique_lock<std::mutex>& lock, std::string& batch, std::string_view extra) {
  batch.swap(w.pending);
  w.space.notify_all();
  std::lock_guard out(w.out);
  lock.unlock();
  batch.append(extra);
  WriteAll(batch.data(), batch.size());
}

void RunWriter() {
  Writer& w = TheWriter();
  std::string batch;
  std::unique_lock lock(w.mu);
  while (true) {
    if (w.pending.empty()) {
      if (w.stop) return;
      w.idle = true;
      w.wake.wait(lock, [&] { return !w.pending.empty() || w.stop; });
      w.idle = false;
      continue;
    }
    WriteOut(w, lock, batch, {});
    if (batch.capacity() > kWriteEarly) std::string().swap(batch);
    batch.clear();
    lock.lock();
    w.wake.wait_for(lock, kLinger, [&] { return w.stop || w.pending.size() >= kWriteEarly; });
  }
}

void Emit(std::string_view entry) {
  if (!running.load(std::memory_order_acquire)) {
    WriteAll(entry.data(), entry.size());
    return;
  }
  Writer& w = TheWriter();
  std::unique_lock lock(w.mu);
  if (!batching || w.stop) {
    std::string batch;
    WriteOut(w, lock, batch, entry);
    return;
  }
  w.space.wait(lock, [&] { return w.pending.size() < kPendingLimit || w.stop; });
  w.pending.append(entry);
  if (w.idle || w.pending.size() >= kWriteEarly) {
    w.idle = false;
    w.wake.notify_one();
  }
}

// The prefix is formatted once per second and thread: localtime_r takes glibc's time zone
// lock, which every logging thread would otherwise share.
struct PrefixCache {
  std::time_t second = -1;
  char text[80] = {};  // sized for any int fields, so the compiler sees no truncation
  size_t size = 0;
};

std::string_view CachedPrefix() {
  thread_local PrefixCache cache;
  std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    std::tm local{};
    localtime_r(&now, &local);
    int n = std::snprintf(cache.text, sizeof cache.text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    cache.size = n > 0 ? static_cast<size_t>(n) : 0;
    cache.second = now;
  }
  return {cache.text, cache.size};
}

// The json time, "2027-01-02T07:05:09" and "+07:00" cached per second and thread as above, the
// milliseconds between them.
struct StampCache {
  std::time_t second = -1;
  char date_time[64] = {};
  size_t date_time_size = 0;
  char offset[16] = {};
};

void AppendStamp(std::string& out, long long unix_ns) {
  thread_local StampCache cache;
  std::time_t second = static_cast<std::time_t>(unix_ns / 1000000000);
  long long ns = unix_ns % 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    --second;
  }
  if (second != cache.second) {
    std::tm local{};
    localtime_r(&second, &local);
    int n =
        std::snprintf(cache.date_time, sizeof cache.date_time, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    cache.date_time_size = n > 0 ? static_cast<size_t>(n) : 0;
    long off = local.tm_gmtoff / 60;  // minutes east of UTC
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(cache.offset, sizeof cache.offset, "%c%02ld:%02ld", sign, (off / 60) % 100, off % 60);
    cache.second = second;
  }
  out.append(cache.date_time, cache.date_time_size);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(ns / 1000000));
  out.append(ms);
  out.append(cache.offset);
}

// Messages and fields come from anywhere: control characters, the line separators and invalid
// UTF-8 are escaped, so an entry stays one line of valid JSON.
constexpr encoding::JsonStringOptions kEntryText{false, false, true, encoding::InvalidUtf8::kEscapeReplace};

void AppendJsonEntry(std::string& out, const Entry& entry, long long unix_ns) {
  out += "{\"time\":\"";
  AppendStamp(out, unix_ns);
  out += "\",\"level\":\"";
  out += LevelName(entry.level);
  out += "\",\"message\":";
  std::string_view message = entry.message;
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  encoding::AppendJsonString(out, message, kEntryText);
  if (!entry.request.value.empty()) {
    out += ",\"request_id\":";
    encoding::AppendJsonString(out, entry.request.value, kEntryText);
  }
  for (const Field& f : entry.fields) {
    out += ',';
    encoding::AppendJsonString(out, f.key, kEntryText);
    out += ':';
    if (f.json)
      out += f.value;
    else
      encoding::AppendJsonString(out, f.value, kEntryText);
  }
  out += "}\n";
}

long long NowUnixNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Read at every entry; set once at start.
std::atomic<Format> format{Format::kText};
}  // namespace

std::string Prefix() { return std::string(CachedPrefix()); }

void SetFormat(Format f) { format.store(f, std::memory_order_relaxed); }
Format CurrentFormat() { return format.load(std::memory_order_relaxed); }

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    case Level::kInfo: break;
  }
  return "info";
}

std::string JsonEntry(const Entry& entry, long long unix_ns) {
  std::string out;
  AppendJsonEntry(out, entry, unix_ns);
  return out;
}

void StartWriter() {
  Writer& w = TheWriter();
  std::lock_guard lock(w.mu);
  if (w.thread.joinable()) return;
  w.stop = false;
  w.thread = std::thread(RunWriter);
  running.store(true, std::memory_order_release);
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(StopWriter); });
}

void StopWriter() {
  Writer& w = TheWriter();
  std::thread t;
  {
    std::lock_guard lock(w.mu);
    if (!w.thread.joinable()) return;
    w.stop = true;
    w.wake.notify_one();
    w.space.notify_all();
    t.swap(w.thread);
  }
  // The writer empties pending before it ends, and from stop on printers write themselves.
  t.join();
  running.store(false, std::memory_order_release);
}

void BatchThisThread() { batching = true; }

void Write(const Entry& e) {
  // A buffer per thread keeps its capacity, so an entry costs no allocation once warm.
  thread_local std::string entry;
  entry.clear();
  if (CurrentFormat() == Format::kJson) {
    AppendJsonEntry(entry, e, NowUnixNs());
  } else {
    entry.assign(CachedPrefix());
    entry.append(e.message);
    if (entry.empty() || entry.back() != '\n') entry.push_back('\n');
  }
  Emit(entry);
  if (entry.capacity() > 64 * 1024) std::string().swap(entry);  // a huge entry does not stay
}

void Print(std::string_view text) { Write(Entry{Level::kInfo, text, {}, {}}); }

void Print(Level level, std::string_view text, RequestId request) { Write(Entry{level, text, request, {}}); }

namespace {
// Characters that are not printable although valid (format, separator and private-use
// characters, and every space but the ASCII one).
bool IsUnprintable(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || r == 0xA0 || r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD ||
         r == 0x70F || r == 0x8E2 || r == 0x1680 || r == 0x180E || (r >= 0x2000 && r <= 0x200F) || r == 0x2028 ||
         r == 0x2029 || (r >= 0x202A && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
         (r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFDD0 && r <= 0xFDEF) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
         r == 0x110BD || r == 0x110CD || (r >= 0x13430 && r <= 0x1343F) || (r >= 0x1BCA0 && r <= 0x1BCA3) ||
         (r >= 0x1D173 && r <= 0x1D17A) || r == 0xE0001 || (r >= 0xE0020 && r <= 0xE007F) || r >= 0xF0000 ||
         (r & 0xFFFE) == 0xFFFE;
}
}  // namespace

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t len = encoding::DecodeRune(s, i, r);
    if (len == 0) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          out.push_back(hex[r >> 4]);
          out.push_back(hex[r & 15]);
        } else if (IsUnprintable(r)) {
          char buf[16];
          if (r < 0x10000)
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          else
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::log
