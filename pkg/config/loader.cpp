#include "pkg/config/loader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/log/log.h"
#include "platform/metrics/registry.h"

namespace pkg::config {

namespace {

// config_reloads_total{result="ok"|"failed"}, both shown from the start.
platform::metrics::Family<platform::metrics::Counter>& reloads = platform::metrics::Default().AddCounter(
    "config_reloads_total", "Reloads of the configuration file, by result.", {"result"});
platform::metrics::Counter& reloads_ok = reloads.With({"ok"});
platform::metrics::Counter& reloads_failed = reloads.With({"failed"});

void CountReload(bool ok) { (ok ? reloads_ok : reloads_failed).Add(); }

// Every extension is read as YAML all the same; the order decides which file wins.
constexpr std::string_view kCandidates[] = {
    "config.json", "config.toml",   "config.yaml",   "config.yml", "config.properties", "config.props", "config.prop",
    "config.hcl",  "config.tfvars", "config.dotenv", "config.env", "config.ini",        "config",
};

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The path with every symbolic link resolved; empty when it cannot be resolved (e.g. missing).
std::string Resolve(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return {};
  return resolved.string();
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void LogChange(const std::string& path) { platform::log::Print("config file changed " + path); }

namespace {

// A key spelt in one ASCII case, on the stack for the usual short key: every setting is looked up
// per use, on the request path.
class KeySpelling {
 public:
  KeySpelling(std::string_view key, char (*spell)(char)) {
    char* out = key.size() < sizeof small_ ? small_ : (large_.resize(key.size()), large_.data());
    for (size_t i = 0; i < key.size(); ++i) out[i] = spell(key[i]);
    if (out == small_) small_[key.size()] = '\0';
    text_ = std::string_view(out, key.size());
  }
  KeySpelling(const KeySpelling&) = delete;
  KeySpelling& operator=(const KeySpelling&) = delete;
  std::string_view View() const { return text_; }
  const char* CString() const { return text_.data(); }

 private:
  char small_[64];
  std::string large_;
  std::string_view text_;
};

}  // namespace

std::optional<std::string_view> EnvOverride(std::string_view key) {
  // Such names cannot be environment variables; getenv would see a different name.
  if (key.find('\0') != std::string_view::npos || key.find('=') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(KeySpelling(key, UpperAsciiChar).CString());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

platform::Result<Table> ReadTableFile(const std::string& path) {
  using R = platform::Result<Table>;
  // Non-blocking, so that a FIFO in the file's place cannot stall the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return R::Fail("config: cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return R::Fail("config: " + path + " is not a readable file");
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return R::Fail("config: cannot read " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      return R::Fail("config: " + path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (bytes.empty()) return R::Fail("config: " + path + " is empty");
  R table = ParseTable(bytes);
  // The parser's words ("config: error at line 19, column 1: ...") with the file they are about.
  if (table.error) table.error->message.insert(std::string_view("config: ").size(), path + ": ");
  return table;
}

Loader::Loader(std::string_view folder, std::string_view name) : name_(name) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
  if (ec) absolute = std::filesystem::path(folder);
  folder_ = absolute.lexically_normal().string();
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

Loader::~Loader() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  CloseFd(stop_fd_);
  CloseFd(inotify_fd_);
}

platform::MaybeError Loader::Read() {
  std::string found;
  if (!name_.empty()) {
    found = Join(folder_, name_);
  } else {
    for (std::string_view name : kCandidates) {
      std::string path = Join(folder_, name);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      // Every candidate is read as YAML whatever its name, so a leftover one silently wins:
      // the others are remembered, to be named.
      if (found.empty()) {
        found = std::move(path);
      } else {
        hidden_.emplace_back(name);
      }
    }
  }
  if (found.empty()) {
    return platform::Error{"config: no configuration file (config.yaml, or config.json, .toml, .yml, ...) in " +
                           folder_};
  }
  file_ = std::move(found);
  auto table = ReadTableFile(file_);
  if (table.error) return table.error;
  Publish(std::move(table.value));
  return std::nullopt;
}

platform::MaybeError Loader::Watch(ChangeCallback on_change) {
  if (file_.empty()) return platform::Error{"config: nothing to watch before a successful read"};
  if (thread_.joinable() || inotify_fd_ >= 0) return platform::Error{"config: the watch is already set up"};
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC);
  if (inotify_fd_ < 0) return platform::Error{std::string("config: inotify: ") + std::strerror(errno)};
  constexpr uint32_t kMask = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
  if (::inotify_add_watch(inotify_fd_, folder_.c_str(), kMask) < 0) {
    int err = errno;
    CloseFd(inotify_fd_);
    return platform::Error{"config: cannot watch " + folder_ + ": " + std::strerror(err)};
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    int err = errno;
    CloseFd(inotify_fd_);
    return platform::Error{std::string("config: eventfd: ") + std::strerror(err)};
  }
  watching_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread(&Loader::Run, this, std::move(on_change), Resolve(file_));
  } catch (const std::system_error& e) {
    watching_.store(false, std::memory_order_release);
    CloseFd(stop_fd_);
    CloseFd(inotify_fd_);
    return platform::Error{std::string("config: cannot start the watch thread: ") + e.what()};
  }
  return std::nullopt;
}

void Loader::Run(ChangeCallback on_change, std::string target) {
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) break;  // stopped: no news
    if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      LogWatchEnd("the watch failed");
      break;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      LogWatchEnd("the watch failed");
      break;
    }

    const char* ended = nullptr;  // why the watch ends
    // Where the file leads now, looked up once per batch of events: other files in the folder
    // (a log written beside it) may change many times a second.
    std::string resolved = Resolve(file_);
    for (char* p = buffer; p < buffer + n && !ended;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + event->len;
      // IGNORED means the folder's watch is gone (the folder was removed or unmounted).
      if ((event->mask & IN_IGNORED) != 0) {
        ended = "the folder is no longer watchable";
        break;
      }
      // Lost events may have hidden an edit: read the file again, as for one.
      bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;
      std::string path = event->len > 0 && !overflow
                             ? Join(folder_, std::string_view(event->name, ::strnlen(event->name, event->len)))
                             : file_;
      bool names_file = path == file_;
      bool write_or_create = (event->mask & (IN_MODIFY | IN_CREATE | IN_MOVED_TO)) != 0;
      if (overflow || (names_file && write_or_create) || (!resolved.empty() && resolved != target)) {
        target = resolved;
        auto table = ReadTableFile(file_);
        // A file that does not read or parse (an empty one among them: a save that truncates
        // first shows one for a moment) leaves the previous table in force.
        if (table.error) {
          platform::log::Print(platform::log::Level::kWarn,
                               "config file not reloaded, previous values kept: " + table.error->message);
        } else {
          Publish(std::move(table.value));
        }
        CountReload(!table.error);
        on_change(path);
        reloads_.fetch_add(1, std::memory_order_acq_rel);
      } else if (names_file && (event->mask & IN_DELETE) != 0) {
        // The folder stays watched: a file created in its place is read as an edit.
        platform::log::Print(platform::log::Level::kWarn,
                             "config file removed, previous values kept until it returns: " + file_);
      }
    }
    if (ended) {
      LogWatchEnd(ended);
      break;
    }
  }
  watching_.store(false, std::memory_order_release);
}

void Loader::LogWatchEnd(std::string_view why) const {
  platform::log::Print(platform::log::Level::kWarn, "config watch ended (" + std::string(why) + "): changes of " +
                                                        file_ + " are not read until a restart");
}

void Loader::Publish(std::shared_ptr<const Table> table) {
  const Table* address = table.get();
  std::shared_ptr<const Table> old;
  {
    std::lock_guard lock(table_mu_);
    old = std::exchange(table_, std::move(table));
    current_.store(address, std::memory_order_release);
  }
  // The old table, if no reader holds it any more, is freed here, outside the lock.
}

std::shared_ptr<const Table> Loader::Snapshot() const {
  std::lock_guard lock(table_mu_);
  return table_;
}

const Table* Loader::Current() const {
  // Each thread keeps a reference to the last table it read. While that reference lives the
  // table cannot be freed, so its address cannot be reused: when it equals the published
  // address, the copy is current. Only after a reload does a thread touch the shared count.
  thread_local std::shared_ptr<const Table> cached;
  const Table* address = current_.load(std::memory_order_acquire);
  if (address == nullptr) return nullptr;
  if (cached.get() != address) cached = Snapshot();
  return cached.get();
}

std::string Loader::Get(std::string_view key) const {
  if (auto env = EnvOverride(key)) return std::string(*env);
  const Table* table = Current();
  if (!table) return {};
  auto it = table->find(KeySpelling(key, LowerAsciiChar).View());
  return it == table->end() ? std::string() : TextOf(it->second);
}

bool Loader::NotWholeNumber(std::string_view key) const {
  if (auto env = EnvOverride(key)) return !ParseWholeText(*env);
  const Table* table = Current();
  if (!table) return false;
  auto it = table->find(KeySpelling(key, LowerAsciiChar).View());
  if (it == table->end()) return false;
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr && !ParseWholeText(*text);
}

int64_t Loader::GetInt(std::string_view key) const {
  if (auto env = EnvOverride(key)) return ParseWholeText(*env).value_or(0);
  const Table* table = Current();
  if (!table) return 0;
  auto it = table->find(KeySpelling(key, LowerAsciiChar).View());
  return it == table->end() ? 0 : IntOf(it->second);
}

}  // namespace pkg::config
