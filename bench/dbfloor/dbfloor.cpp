// The database floor of a scenario: the statements one request of it runs through the server, replayed
// straight on the server's own client (platform/sql: prepared statements, non-blocking connections,
// a pool per event loop), with as many loops, connections per loop and requests in flight as the
// server under wrk. What the database spends per request here is the least it can spend; the
// server's figure against it says how much the server adds on the database's side.
//   bench_dbfloor --scenario=distance|login|timecheck|clockin --port=P [--host=H | --socket=PATH]
//     [--user=U --password=P --database=D] [--loops=5] [--max-open=8] [--concurrency=64]
//     [--seconds=5] [--warmup=1] [--db-pid=PID] [--token=T] [--login-token=T] [--protocol=prepared|text]
//   (--protocol=text: the statements with their values written in, as text, on the same client)
//   bench_dbfloor --scenario=S --text [--token=T]   the statements with their values written in,
//     separated by ";", for mariadb-slap (the text protocol)
// Prints one line of key=value figures: requests, rps, db_us (the database process's CPU per
// request, with --db-pid), client_us (this process's), connections (open at the end).
#include <sys/resource.h>

#include <unistd.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/staff/statements.h"
#include "internal/transabsensi/statements.h"
#include "platform/sql/async.h"

namespace {

namespace asio = boost::asio;
namespace sql = platform::sql;
namespace st = internal::transabsensi;
namespace staff = internal::staff;

// The values the scenarios of bench/graphql_http send.
constexpr const char* kCompany = "C001";
constexpr const char* kLatitude = "-6.175392";
constexpr const char* kLongitude = "106.827153";
constexpr const char* kLoginEmail = "budi.santoso@example.com";
constexpr const char* kLoginGoogleId = "104593812345678901234";
constexpr const char* kClockStaff = "S002";

struct Settings {
  std::string scenario;
  sql::Options db;
  unsigned loops = 5;
  unsigned concurrency = 64;
  double seconds = 5;
  double warmup = 1;
  long db_pid = 0;
  std::string token;           // the clock-in's and time check's, stored for kClockStaff
  std::string login_token;     // one the server issued, whose length the login's new tokens take
  bool text = false;           // print the statements with their values
  bool text_protocol = false;  // run them so, rather than prepared
};

// A statement with the values it runs with; the scenario's request runs them in order.
struct Statement {
  std::string_view text;
  std::vector<sql::Param> params;
};

// The login's new token: as long as the server's (the one given) and different at every login, as
// the server's are.
std::string LoginToken(const Settings& s, uint64_t n) {
  std::string t = s.login_token.empty() ? std::string(225, 'x') : s.login_token;
  std::string tail = "." + std::to_string(n);
  t.replace(t.size() > tail.size() ? t.size() - tail.size() : 0, tail.size(), tail);
  return t;
}

std::string ClockNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The statements of one request. The distance check reads the company's position first and passes it
// on, as the server does; the others' values are known beforehand.
std::vector<Statement> Statements(const Settings& s, uint64_t n) {
  using sql::Params;
  std::string token = s.token;
  if (s.scenario == "distance") {
    return {{st::kCompanyPosition, Params(std::string(kCompany))},
            {st::kDistance,
             Params(std::string(kLatitude), std::string(kLongitude), std::string("LAT"), std::string("LON"))},
            {st::kRange, Params(std::string(kLatitude), std::string(kLongitude), std::string("LAT"), std::string("LON"),
                                int64_t{0})}};
  }
  if (s.scenario == "login") {
    return {{staff::kLoginTokenUpdate, Params(LoginToken(s, n), std::string(kLoginEmail), std::string(kLoginGoogleId))},
            {staff::kLoginStaffSelect, Params(std::string(kLoginGoogleId), std::string(kLoginEmail))}};
  }
  if (s.scenario == "timecheck") {
    return {{st::kTimeTokenCheck, Params(token, std::string(kClockStaff), std::string(kCompany))},
            {st::kTodayAttendance, Params(std::string(kClockStaff), std::string(kCompany))}};
  }
  if (s.scenario == "clockin") {
    return {{st::kClockTokenCheck, Params(token, std::string(kClockStaff), std::string(kCompany))},
            {st::kAttendanceInsert, Params(std::string("1"), std::string(kClockStaff), std::string(kCompany),
                                           ClockNow(), std::string(kLatitude), std::string(kLongitude),
                                           std::string("0"), std::string(), std::string(), std::string("Y"))}};
  }
  return {};
}

// The distance check's position as the company row holds it, for the text form.
struct Position {
  std::string latitude = "-6.175392", longitude = "106.827153";
  int64_t radius = 100;
};

std::string Literal(const sql::Param& p) {
  if (std::holds_alternative<std::nullptr_t>(p)) return "NULL";
  if (const auto* i = std::get_if<int64_t>(&p)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&p)) return std::to_string(*d);
  std::string out = "'";
  for (char c : std::get<std::string>(p)) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

// The statement with each "?" replaced by its value (the statements have no "?" inside a literal).
std::string WithValues(const Statement& s) {
  std::string out;
  size_t i = 0;
  for (char c : s.text) {
    if (c == '?' && i < s.params.size())
      out += Literal(s.params[i++]);
    else
      out += c;
  }
  return out;
}

// The statement sent prepared, its values apart (as the server sends it), or with --protocol=text
// as text with its values written in, on the same client and connections.
asio::awaitable<sql::Row> QueryRow(sql::AsyncDB& db, const Settings& s, std::string_view text,
                                   std::vector<sql::Param> params) {
  if (!s.text_protocol) co_return co_await db.QueryRow(text, std::move(params));
  const std::string literal = WithValues(Statement{text, std::move(params)});
  co_return co_await db.QueryRow(literal);
}
asio::awaitable<std::pair<sql::Rows, platform::MaybeError>> Query(sql::AsyncDB& db, const Settings& s,
                                                                  std::string_view text,
                                                                  std::vector<sql::Param> params) {
  if (!s.text_protocol) co_return co_await db.Query(text, std::move(params));
  const std::string literal = WithValues(Statement{text, std::move(params)});
  co_return co_await db.Query(literal);
}
asio::awaitable<platform::MaybeError> Exec(sql::AsyncDB& db, const Settings& s, std::string_view text,
                                           std::vector<sql::Param> params) {
  if (!s.text_protocol) co_return co_await db.Exec(text, std::move(params));
  const std::string literal = WithValues(Statement{text, std::move(params)});
  co_return co_await db.Exec(literal);
}

// One request, as the server runs it: each statement on a connection of its own loop's pool, rows
// read through (the first only where the server reads one row).
asio::awaitable<platform::MaybeError> Request(sql::AsyncDB& db, const Settings& s, uint64_t n) {
  std::vector<Statement> stmts = Statements(s, n);
  if (s.scenario == "distance") {
    std::string lat, lon, status;
    int radius = 0;
    double distance = 0;
    sql::Row row = co_await QueryRow(db, s, stmts[0].text, std::move(stmts[0].params));
    if (auto err = row.Scan(lat, lon, radius)) co_return err;
    row =
        co_await QueryRow(db, s, stmts[1].text, sql::Params(std::string(kLatitude), std::string(kLongitude), lat, lon));
    if (auto err = row.Scan(distance)) co_return err;
    row = co_await QueryRow(
        db, s, stmts[2].text,
        sql::Params(std::string(kLatitude), std::string(kLongitude), std::move(lat), std::move(lon), int64_t{radius}));
    co_return row.Scan(status);
  }
  if (s.scenario == "timecheck") {
    std::string stored;
    sql::Row row = co_await QueryRow(db, s, stmts[0].text, std::move(stmts[0].params));
    if (auto err = row.Scan(stored)) co_return err;
    auto [rows, err] = co_await Query(db, s, stmts[1].text, std::move(stmts[1].params));
    if (err) co_return err;
    while (rows.Next()) {
    }
    co_return rows.Err();
  }
  if (s.scenario == "clockin") {
    std::string stored, nip;
    sql::Row row = co_await QueryRow(db, s, stmts[0].text, std::move(stmts[0].params));
    if (auto err = row.Scan(stored, nip)) co_return err;
    co_return co_await Exec(db, s, stmts[1].text, std::move(stmts[1].params));
  }
  // login
  if (auto err = co_await Exec(db, s, stmts[0].text, std::move(stmts[0].params))) co_return err;
  std::optional<std::string> c[13];
  sql::Row row = co_await QueryRow(db, s, stmts[1].text, std::move(stmts[1].params));
  co_return row.Scan(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12]);
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User plus system CPU seconds of another process, from /proc (fields 14 and 15).
double ProcessCpuSeconds(long pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i >= 14) ticks += std::stod(f);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool Parse(int argc, char** argv, Settings& s) {
  std::map<std::string, std::string> a;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--") return false;
    size_t eq = arg.find('=');
    a[std::string(arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2))] =
        eq == std::string_view::npos ? "1" : std::string(arg.substr(eq + 1));
  }
  auto num = [&](const char* k, auto& to) {
    if (auto it = a.find(k); it != a.end()) to = static_cast<std::decay_t<decltype(to)>>(std::stod(it->second));
  };
  s.scenario = a["scenario"];
  s.db.host = a.count("host") ? a["host"] : "127.0.0.1";
  s.db.unix_socket = a["socket"];
  s.db.user = a.count("user") ? a["user"] : "test";
  s.db.password = a.count("password") ? a["password"] : "test";
  s.db.database = a.count("database") ? a["database"] : "absensi";
  num("port", s.db.port);
  num("max-open", s.db.max_open);
  s.db.max_idle = s.db.max_open;
  num("loops", s.loops);
  num("concurrency", s.concurrency);
  num("seconds", s.seconds);
  num("warmup", s.warmup);
  num("db-pid", s.db_pid);
  s.token = a["token"];
  s.login_token = a["login-token"];
  s.text = a.count("text") > 0;
  const std::string protocol = a.count("protocol") ? a["protocol"] : "prepared";
  if (protocol != "prepared" && protocol != "text") return false;
  s.text_protocol = protocol == "text";
  return !Statements(s, 0).empty() && s.loops > 0 && s.concurrency > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!Parse(argc, argv, s)) {
    std::cerr << "usage: bench_dbfloor --scenario=distance|login|timecheck|clockin --port=P [--text] ...\n";
    return 2;
  }
  if (s.text) {
    // The distance check's second and third statements take the company's position as the first
    // one answers it (the seed's values).
    Position pos;
    std::vector<Statement> stmts = Statements(s, 0);
    std::string out;
    for (Statement& stmt : stmts) {
      for (sql::Param& p : stmt.params) {
        if (auto* t = std::get_if<std::string>(&p); t && *t == "LAT") *t = pos.latitude;
        if (auto* t = std::get_if<std::string>(&p); t && *t == "LON") *t = pos.longitude;
        if (auto* i = std::get_if<int64_t>(&p)) *i = pos.radius;
      }
      if (!out.empty()) out += ';';
      out += WithValues(stmt);
    }
    std::cout << out << '\n';
    return 0;
  }

  auto db = sql::AsyncDB::Open(s.db);
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (unsigned i = 0; i < s.loops; ++i) loops.push_back(std::make_unique<asio::io_context>(1));

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0}, failed{0}, running{0};
  std::mutex mu;  // guards first_error
  std::string first_error;
  for (unsigned c = 0; c < s.concurrency; ++c) {
    running.fetch_add(1);
    asio::co_spawn(
        *loops[c % s.loops],
        [&, c]() -> asio::awaitable<void> {
          for (uint64_t n = uint64_t{c} << 40; !stop.load(std::memory_order_relaxed); ++n) {
            platform::MaybeError err = co_await Request(*db, s, n);
            if (err) {
              if (failed.fetch_add(1) == 0) {
                std::lock_guard lock(mu);
                first_error = err->message;
              }
              stop = true;
            }
            done.fetch_add(1, std::memory_order_relaxed);
          }
          running.fetch_sub(1);
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (auto& io : loops) threads.emplace_back([&io] { io->run(); });

  auto sleep = [](double sec) { std::this_thread::sleep_for(std::chrono::duration<double>(sec)); };
  sleep(s.warmup);
  const uint64_t done0 = done.load();
  const double own0 = OwnCpuSeconds(), db0 = ProcessCpuSeconds(s.db_pid);
  const auto t0 = std::chrono::steady_clock::now();
  sleep(s.seconds);
  const uint64_t done1 = done.load();
  const double own1 = OwnCpuSeconds(), db1 = ProcessCpuSeconds(s.db_pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const size_t connections = db->GetStats().open;
  stop = true;
  for (auto& t : threads) t.join();
  db.reset();

  if (failed.load() > 0) {
    std::cerr << "bench_dbfloor " << s.scenario << ": " << failed.load()
              << " requests failed, the first: " << first_error << '\n';
    return 1;
  }
  const double requests = static_cast<double>(done1 - done0);
  std::printf("requests=%.0f rps=%.0f db_us=%.1f client_us=%.1f connections=%zu\n", requests, requests / wall,
              requests > 0 ? (db1 - db0) * 1e6 / requests : 0.0, requests > 0 ? (own1 - own0) * 1e6 / requests : 0.0,
              connections);
  return 0;
}
