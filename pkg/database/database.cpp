#include "pkg/database/database.h"

#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/asio/ip/address.hpp>

#include "pkg/config/config.h"
#include "platform/encoding/json_string.h"
#include "platform/log/log.h"

namespace pkg::database {

platform::sql::AsyncDB* Handle = nullptr;

namespace {

void AppendFixed6(std::string& out, double v) {
  // The "%f" spelling of the non-finite values.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[400];  // DBL_MAX in fixed notation is 309 digits plus 7
  int n = std::snprintf(buf, sizeof buf, "%.6f", v);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

// How one log format writes an argument's missing value, its numbers and its texts.
struct ArgSpelling {
  std::string_view null;
  void (*number)(std::string&, double);
  void (*text)(std::string&, std::string_view);
};

template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;

// One walk over the argument's kinds for every format; only the spellings differ.
void AppendArg(std::string& out, const LogArg& arg, const ArgSpelling& spelling) {
  auto present = [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, double>) {
      spelling.number(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int>) {
      out += std::to_string(v);
    } else {
      spelling.text(out, v);
    }
  };
  std::visit(
      [&](const auto& v) {
        if constexpr (kIsOptional<std::decay_t<decltype(v)>>) {
          if (v)
            present(*v);
          else
            out += spelling.null;
        } else {
          present(v);
        }
      },
      arg.value);
}

constexpr ArgSpelling kTextArgs{"NULL", AppendFixed6,
                                [](std::string& out, std::string_view v) { out += platform::log::Quote(v); }};

// Written once, as a log entry: this thread's entries are written before Print returns.
[[noreturn]] void Fail(int status, const std::string& text) {
  platform::log::Print(platform::log::Level::kError, text);
  std::_Exit(status);
}

// The TCP port number the text spells in decimal, if it does.
std::optional<unsigned> TcpPort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

// Why the DBsocket path cannot be a database's socket, if it cannot; missing tells a path that
// does not exist (yet: the database makes it when it starts) from one that is something else.
platform::MaybeError SocketPathError(const std::string& path, bool* missing = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (missing != nullptr) *missing = e == ENOENT;
    return platform::Error{"DBsocket " + platform::log::Quote(path) + ": " +
                           (e == ENOENT ? std::string("no such file") : std::string(std::strerror(e))) +
                           " (check DBsocket or start the database)"};
  }
  if (!S_ISSOCK(st.st_mode)) {
    if (missing != nullptr) *missing = false;
    return platform::Error{"DBsocket " + platform::log::Quote(path) + ": not a socket"};
  }
  return std::nullopt;
}

// A positive number of the key, else the fallback.
int64_t Positive(const pkg::config::ConfigReader& cfg, const char* key, int64_t fallback) {
  int64_t v = cfg.GetInt(key);
  return v > 0 ? v : fallback;
}

}  // namespace

std::string FormatSQL(std::string_view query, const std::vector<LogArg>& args) {
  std::string out;
  out.reserve(query.size() + args.size() * 8);
  size_t index = 0;
  while (true) {
    size_t q = query.find('?');
    out.append(query.substr(0, q));
    if (q == std::string_view::npos) break;
    if (index < args.size()) AppendArg(out, args[index], kTextArgs);
    ++index;
    query.remove_prefix(q + 1);
  }
  return out;
}

bool LogSQLEnabled() {
  std::string v = pkg::config::Get("logSQL");
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(v == "false" || v == "0" || v == "off" || v == "no");
}

std::string ArgsJson(const std::vector<LogArg>& args) {
  static constexpr ArgSpelling kJsonArgs{"null",
                                         // JSON has no spelling for the non-finite numbers: they go as their texts.
                                         [](std::string& out, double d) {
                                           if (!std::isfinite(d)) out += '"';
                                           AppendFixed6(out, d);
                                           if (!std::isfinite(d)) out += '"';
                                         },
                                         [](std::string& out, std::string_view v) {
                                           static constexpr platform::encoding::JsonStringOptions kArgText{
                                               false, false, true, platform::encoding::InvalidUtf8::kEscapeReplace};
                                           platform::encoding::AppendJsonString(out, v, kArgText);
                                         }};
  std::string out = "[";
  for (const LogArg& arg : args) {
    if (out.size() > 1) out += ',';
    AppendArg(out, arg, kJsonArgs);
  }
  out += ']';
  return out;
}

void LogSQL(std::string_view query, std::vector<LogArg> args, platform::log::RequestId request) {
  namespace log = platform::log;
  if (!LogSQLEnabled()) return;
  if (log::CurrentFormat() == log::Format::kText) {
    log::Print(FormatSQL(query, args));
    return;
  }
  std::string args_json = ArgsJson(args);
  const log::Field fields[] = {{"sql", query}, {"args", args_json, true}};
  log::Write({log::Level::kInfo, "statement", request, fields});
}

void LogStatementFailure(std::string_view what, std::string_view error, std::string_view statement,
                         platform::log::RequestId request, platform::log::Level level) {
  namespace log = platform::log;
  std::string first(what);
  first += error;
  if (log::CurrentFormat() == log::Format::kJson) {
    const log::Field fields[] = {{"sql", statement}};
    log::Write({level, first, request, fields});
    return;
  }
  log::Print(first);
  std::string second = "Executing query: ";
  second += statement;
  second += '\n';
  log::Print(second);
}

namespace {
// The settings behind a failed connection, named so the operator knows what to fix.
std::string ConnectionHint(const pkg::config::ConfigReader& cfg, std::string_view client_error) {
  auto starts = [&](std::string_view p) { return client_error.substr(0, p.size()) == p; };
  if (starts("Access denied")) return " (DBuser=" + cfg.Get("DBuser") + "; check DBuser/DBpass)";
  if (starts("Unknown database")) return " (DBname=" + cfg.Get("DBname") + "; check DBname)";
  if (!cfg.Get("DBsocket").empty())
    return " (DBsocket=" + cfg.Get("DBsocket") + "; check DBsocket or start the database)";
  return " (DBhost=" + cfg.Get("DBhost") + " DBport=" + cfg.Get("DBport") +
         "; check DBhost/DBport or start the database)";
}
}  // namespace

bool OnThisHost(std::string_view db_host) {
  if (db_host.empty() || db_host == "localhost") return true;
  boost::system::error_code ec;
  boost::asio::ip::address address = boost::asio::ip::make_address(db_host, ec);
  return !ec && address.is_loopback();
}

std::pair<std::unique_ptr<platform::sql::AsyncDB>, platform::MaybeError> Connect(const pkg::config::ConfigReader& cfg) {
  platform::sql::Options options;
  options.user = cfg.Get("DBuser");
  options.password = cfg.Get("DBpass");
  options.host = cfg.Get("DBhost");
  options.database = cfg.Get("DBname");
  // Per event loop: one loop's requests share its connections.
  options.max_open = static_cast<size_t>(Positive(cfg, "DBmaxOpen", static_cast<int64_t>(options.max_open)));
  options.max_idle = static_cast<size_t>(Positive(cfg, "DBmaxIdle", static_cast<int64_t>(options.max_open)));
  options.connect_timeout = std::chrono::seconds(Positive(cfg, "DBconnectTimeout", 5));
  options.read_timeout = std::chrono::seconds(Positive(cfg, "DBreadTimeout", 30));
  options.write_timeout = std::chrono::seconds(Positive(cfg, "DBwriteTimeout", 30));
  // Milliseconds; a minute at most, so that no request waits on a database longer than that.
  options.retry_window = std::chrono::milliseconds(std::min<int64_t>(Positive(cfg, "DBretryWindow", 0), 60000));

  // Each value travels to the client library on its own, so no character of a password or a
  // database name can change what is connected to. The port must be a plain TCP port number,
  // unless a socket takes the place of TCP.
  options.unix_socket = cfg.Get("DBsocket");
  if (!options.unix_socket.empty()) {
    if (platform::MaybeError err = SocketPathError(options.unix_socket)) return {nullptr, std::move(err)};
  } else {
    std::string port = cfg.Get("DBport");
    std::optional<unsigned> value = TcpPort(port);
    if (!value) {
      return {nullptr, platform::Error{"invalid DBport " + platform::log::Quote(port) + ": not a TCP port number"}};
    }
    options.port = *value;
  }

  auto db = platform::sql::AsyncDB::Open(std::move(options));
  if (platform::MaybeError err = platform::sql::RunBlocking(db->Ping())) {
    err->message += ConnectionHint(cfg, err->message);
    return {nullptr, std::move(err)};
  }
  return {std::move(db), std::nullopt};
}

void InitDB() {
  const pkg::config::ConfigReader* cfg = pkg::config::Data.load();
  if (cfg == nullptr) {
    platform::log::Print(platform::log::Level::kError,
                         "database: no configuration loaded (config.yaml missing or invalid in the working directory)");
    std::_Exit(EX_CONFIG);
  }
  auto [db, err] = Connect(*cfg);
  if (err) Fail(ConnectFailureStatus(*cfg), err->message);
  Handle = db.release();  // lives until the drain closes it, or the process ends
}

int ConnectFailureStatus(const pkg::config::ConfigReader& cfg) {
  // A DBport that is no port number will not become one by waiting, nor a DBsocket that names
  // something else than a socket; an unreachable server may come up, and make its socket.
  if (std::string socket = cfg.Get("DBsocket"); !socket.empty()) {
    bool missing = false;
    return SocketPathError(socket, &missing) && !missing ? EX_CONFIG : 2;
  }
  return TcpPort(cfg.Get("DBport")) ? 2 : EX_CONFIG;
}

void CloseDB() {
  delete Handle;
  Handle = nullptr;
}

}  // namespace pkg::database
