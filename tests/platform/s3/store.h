#pragma once
// The object store of the test run (scripts/test.sh starts one with scripts/objectstore.sh and
// exports TEST_S3_*), and gateways of a test's own on the same store, for tests that stop or
// freeze theirs.
#include <signal.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/s3/client.h"
#include "tests/support/free_port.h"

namespace tests::s3 {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The store's settings, or nullopt when the run has none (tests then skip).
inline std::optional<platform::s3::Options> StoreOptions() {
  platform::s3::Options o;
  o.endpoint = Env("TEST_S3_ENDPOINT");
  if (o.endpoint.empty()) return std::nullopt;
  o.region = Env("TEST_S3_REGION");
  if (o.region.empty()) o.region = "us-east-1";
  o.bucket = Env("TEST_S3_BUCKET");
  o.access_key = Env("TEST_S3_ACCESS_KEY");
  o.secret_key = Env("TEST_S3_SECRET_KEY");
  return o;
}

// A key prefix no other test process uses.
inline std::string UniquePrefix(const std::string& test) {
  return "test/" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "/" + test + "/";
}

// One more gateway of the run's store on a port of its own; stopped at the end.
class Gateway {
 public:
  Gateway() {
    dir_ = Env("TEST_S3_DIR");
    if (dir_.empty()) return;
    port_ = tests::support::FreePort();
    name_ = "t" + std::to_string(::getpid()) + "x" + std::to_string(port_);
    std::string out = Shell(Script() + " gateway " + dir_ + " " + name_ + " " + std::to_string(port_) + " 2>&1");
    pid_ = std::atoi(out.c_str());
    if (pid_ <= 0) failure_ = out;
  }
  ~Gateway() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    if (!name_.empty()) Shell(Script() + " gateway-stop " + dir_ + " " + name_ + " 2>&1");
  }
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops it (its port then refuses connections) and starts it again on the same port.
  void Stop() { Shell(Script() + " gateway-stop " + dir_ + " " + name_ + " 2>&1"); }
  bool Start() {
    std::string out = Shell(Script() + " gateway " + dir_ + " " + name_ + " " + std::to_string(port_) + " 2>&1");
    pid_ = std::atoi(out.c_str());
    return pid_ > 0;
  }
  // A signal is delivered after kill returns: waits until the process is seen stopped.
  bool Freeze() {
    ::kill(pid_, SIGSTOP);
    for (int i = 0; i < 200; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
      std::string pid, name, state;
      in >> pid >> name >> state;
      if (state == "T") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Thaw() { ::kill(pid_, SIGCONT); }

 private:
  static std::string Script() { return std::string("bash ") + ABSENSI_SOURCE_DIR + "/scripts/objectstore.sh"; }
  static std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
  }

  std::string dir_, name_, failure_;
  unsigned port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace tests::s3
