// The photo route end to end: the real server process, started in a folder of its own with a
// configuration that points the photo types at temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "pkg/jwt/jwt.h"
#include "tests/platform/http_files/client.h"
#include "tests/support/config.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/testdb.h"

namespace {

namespace fs = std::filesystem;
using files_test::Fetch;
using files_test::Header;
using files_test::RandomBytes;
using files_test::WriteFile;

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

using tests::support::FreePort;

class PhotoRouteTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!tests::support::TestDatabase::Available()) return;
    db_ = new tests::support::TestDatabase();
    dir_ = new fs::path(fs::temp_directory_path() / ("files-photo-" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    const fs::path photos = *dir_ / "photos";
    photo_ = new std::string("\xff\xd8\xff\xe0" + RandomBytes(100 * 1024, 7));
    placeholder_ = new std::string(std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(2000, 8));
    WriteFile(photos / "selfie_attachment/202312/clockin_ab123_2023-12-23_07_05_09.jpg", *photo_);
    WriteFile(photos / "selfie_attachment/202312/index.html", "<p>not this</p>");
    fs::create_directories(photos / "selfie_attachment/202312/folder");
    WriteFile(photos / "cuti/2024/leave.pdf", "%PDF-1.4 leave");
    WriteFile(photos / "ijin/202312/b.jpg", "with a slash");
    WriteFile(photos / "ijin202312/b.jpg", "without a slash");
    WriteFile(*dir_ / "notfound.png", *placeholder_);
    // Links: one that stays inside the folder, two that lead out of it.
    WriteFile(*dir_ / "secret.txt", "outside the photo folders");
    fs::create_directory_symlink("202312", photos / "selfie_attachment/latest");
    fs::create_directory_symlink("/etc", photos / "selfie_attachment/etc");
    fs::create_symlink("../../../secret.txt", photos / "selfie_attachment/202312/secret.jpg");
    const fs::path work = *dir_ / "work";
    fs::create_directories(work);
    const auto o = db_->options();
    std::ofstream(work / "config.yaml") << "DBuser: " << o.user << "\nDBpass: " << o.password << "\nDBhost: " << o.host
                                        << "\nDBport: " << o.port << "\nDBname: " << db_->name()
                                        << "\nclockInFolder: " << (photos / "selfie_attachment/").string()
                                        << "\nclockOutFolder: " << (photos / "selfie_attachment/").string()
                                        << "\ncutiFolder: " << (photos / "cuti/").string()
                                        << "\nijinFolder: " << (photos / "ijin").string()
                                        << "\nnotFoundImage: " << (*dir_ / "notfound.png").string()
                                        << "\nsecretkey: photo-route-secret\n"
                                        << "trustedProxies: 127.0.0.1\n";
    admin_port_ = FreePort();
    std::ofstream(work / "config.yaml", std::ios::app) << "adminAddr: 127.0.0.1:" << admin_port_ << "\n";

    port_ = FreePort();
    const std::string port_env = "PORT=" + std::to_string(port_);
    const std::string log = (*dir_ / "server.log").string();
    // Everything the child needs is prepared before fork: after it, only exec-safe calls.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // Photo folder variables from the outside would override the file.
      if (v.starts_with("PORT=") || v.starts_with("ADMINADDR=") || v.starts_with("TRUSTEDPROXIES=") ||
          v.starts_with("PHOTOMISSRATEPERADDRESS=") || v.starts_with("CLOCKINFOLDER=") ||
          v.starts_with("CLOCKOUTFOLDER=") || v.starts_with("CUTIFOLDER=") || v.starts_with("IJINFOLDER=") ||
          v.starts_with("NOTFOUNDIMAGE="))
        continue;
      env_text.emplace_back(v);
    }
    env_text.push_back(port_env);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(SERVER_BINARY), nullptr};
    const std::string work_dir = work.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(work_dir.c_str()) != 0) ::_exit(126);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    // Wait until it answers.
    for (int i = 0; i < 200; ++i) {
      try {
        files_test::Connection c(port_);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    delete db_;
    delete photo_;
    delete placeholder_;
  }

  void SetUp() override {
    if (!db_) GTEST_SKIP() << "TEST_DB_HOST not set";
    ASSERT_TRUE(Reachable()) << "the server did not start; see its log in " << dir_->string();
  }

  static bool Reachable() {
    try {
      files_test::Connection c(port_);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  static std::optional<files_test::Response> Get(const std::string& target,
                                                 const std::vector<std::pair<std::string, std::string>>& h = {},
                                                 const std::string& method = "GET") {
    return Fetch(port_, target, h, method);
  }

  static inline tests::support::TestDatabase* db_ = nullptr;
  static inline fs::path* dir_ = nullptr;
  static inline std::string* photo_ = nullptr;
  static inline std::string* placeholder_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::uint16_t admin_port_ = 0;
  static inline pid_t pid_ = -1;
};

constexpr const char* kPhoto = "/img/clockin/202312/clockin_ab123_2023-12-23_07_05_09.jpg";

TEST_F(PhotoRouteTest, StoredPhotoIsSentWhole) {
  for (const char* type : {"clockin", "clockout"}) {
    auto r = Get(std::string("/img/") + type + "/202312/clockin_ab123_2023-12-23_07_05_09.jpg");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200);
    EXPECT_EQ(r->body(), *photo_);
    EXPECT_EQ(Header(*r, "Content-Type"), "image/jpeg");
    EXPECT_EQ(Header(*r, "Accept-Ranges"), "bytes");
    EXPECT_NE(Header(*r, "Last-Modified"), "<absent>");
  }
  auto r = Get("/img/cuti/2024/leave.pdf");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "%PDF-1.4 leave");
  EXPECT_EQ(Header(*r, "Content-Type"), "application/pdf");
}

TEST_F(PhotoRouteTest, FolderValueIsAPlainPrefix) {
  // ijinFolder lacks its closing slash: the folder and the sub-folder run together.
  auto r = Get("/img/ijin/202312/b.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "without a slash");
}

TEST_F(PhotoRouteTest, PlaceholderForAnythingUnreadable) {
  const std::vector<std::string> targets = {"/img/clockin/202312/missing.jpg",
                                            "/img/other/202312/a.jpg",
                                            "/img/ClockIn/202312/clockin_ab123_2023-12-23_07_05_09.jpg",
                                            "/img/CLOCKIN/202312/x.jpg",
                                            "/img/clockin/202312/folder",
                                            "/img/clockin/209912/a.jpg",
                                            "/img/clockin/202312/nul%00.jpg",
                                            "/img/clockin/202312/a%2Fb.jpg",
                                            "/img/clockin/202312/" + std::string(4000, 'n') + ".jpg",
                                            "/img/ijin/202312/%2e"};
  for (const std::string& target : targets) {
    auto r = Get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 200) << target;
    EXPECT_EQ(r->body(), *placeholder_) << target;
    EXPECT_EQ(Header(*r, "Content-Type"), "image/png") << target;
  }
}

TEST_F(PhotoRouteTest, LinksAreFollowedOnlyInsideTheFolder) {
  auto r = Get("/img/clockin/latest/clockin_ab123_2023-12-23_07_05_09.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), *photo_);
  for (const char* target :
       {"/img/clockin/etc/passwd", "/img/clockout/etc/hostname", "/img/clockin/202312/secret.jpg"}) {
    r = Get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 200) << target;
    EXPECT_EQ(r->body(), *placeholder_) << target;
  }
}

TEST_F(PhotoRouteTest, EmptyTypeOrSubfolder) {
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {
      {"/img//202312/a.jpg", "Invalid typeAbsensi"}, {"/img///a.jpg", "Invalid typeAbsensi"},
      {"/img//../a.jpg", "Invalid typeAbsensi"},  // checked before the ".." test
      {"/img/clockin//a.jpg", "Invalid subfolder"},  {"/img/other//a.jpg", "Invalid subfolder"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->result_int(), 200) << c.target;
    EXPECT_EQ(r->body(), c.body) << c.target;
    EXPECT_EQ(Header(*r, "Content-Length"), std::to_string(std::string_view(c.body).size())) << c.target;
    EXPECT_EQ(Header(*r, "Content-Type"), "text/plain; charset=utf-8") << c.target;
  }
}

TEST_F(PhotoRouteTest, DotDotIsRefusedBeforeAnyFile) {
  for (const char* target : {"/img/clockin/../a.jpg", "/img/clockin/%2e%2e/a.jpg", "/img/clockin/202312/..",
                             "/img/clockin/..%2F..%2F..%2Fetc/passwd", "/img/clockin/x/..\\a.jpg",
                             "/img/clockin/x/..%5c..%5cpasswd", "/img/other/../x"}) {
    auto r = Get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 400) << target;
    EXPECT_EQ(r->body(), "invalid URL path\n") << target;
    EXPECT_EQ(Header(*r, "X-Content-Type-Options"), "nosniff") << target;
  }
}

TEST_F(PhotoRouteTest, RouterAnswersOutsideTheRoute) {
  auto r = Get("/img/clockin/202312/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 404);
  EXPECT_EQ(r->body(), "404 page not found\n");
  for (const char* method : {"POST", "HEAD"}) {
    r = Get(kPhoto, {}, method);
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->result_int(), 405) << method;
    EXPECT_EQ(r->body(), "") << method;
  }
}

TEST_F(PhotoRouteTest, IndexHtmlRedirects) {
  for (const char* target : {"/img/clockin/202312/index.html", "/img/clockin/none/index.html"}) {
    auto r = Get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 301) << target;
    EXPECT_EQ(Header(*r, "Location"), "./") << target;
  }
  auto r = Get("/img/clockin/202312/index.html?v=2");
  ASSERT_TRUE(r);
  EXPECT_EQ(Header(*r, "Location"), "./?v=2");
}

TEST_F(PhotoRouteTest, RangesAndConditionals) {
  const std::string size = std::to_string(photo_->size());
  auto r = Get(kPhoto, {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 206);
  EXPECT_EQ(r->body(), photo_->substr(0, 100));
  EXPECT_EQ(Header(*r, "Content-Range"), "bytes 0-99/" + size);

  r = Get(kPhoto, {{"Range", "bytes=" + size + "-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 416);
  EXPECT_EQ(Header(*r, "Content-Range"), "bytes */" + size);

  r = Get(kPhoto);
  ASSERT_TRUE(r);
  const std::string modified = Header(*r, "Last-Modified");
  r = Get(kPhoto, {{"If-Modified-Since", modified}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 304);
  EXPECT_EQ(r->body(), "");
  r = Get(kPhoto, {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 412);
}

TEST_F(PhotoRouteTest, ClockInPhotoIsServedBackByteForByte) {
  const std::string token = pkg::jwt::GenerateToken("ani@acme.id", "g1", tests::support::TestKey()).token;
  db_->Exec(
      "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
      "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C1', 'Acme', '-6.2', '106.8', 100, 'Y');"
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID, "
      "M_StaffIsActive, M_StaffToken, M_StaffIDGoogleSignIn) VALUES "
      "('S1', 'AB123', 'Ani', 'ani@acme.id', 'C1', 'Y', '" +
      token + "', 'g1')");
  // The photo folder is the one clockInFolder names, less "selfie_attachment/".
  const std::string document = (*dir_ / "photos").string() + "/";
  ::setenv("DOCUMENT", document.c_str(), 1);
  ::internal::Dependencies deps{db_->async(), tests::support::TestFiles(), tests::support::SharedConfig().Settings(),
                                ::internal::SystemClock};
  const std::string jpeg = "\xff\xd8\xff\xe1" + RandomBytes(30000, 9);
  testing::internal::CaptureStderr();
  ::internal::transabsensi::Service service(deps);
  const std::string selfie = "data:image/jpeg;base64," + Base64(jpeg);
  auto result = platform::sql::RunBlocking(
      service.ClockInAbsensi({"S1", "C1", "-6.2", "106.8", "3", selfie, token, "TRUE", {}, {}}));
  testing::internal::GetCapturedStderr();
  std::optional<std::string> stored;
  EXPECT_FALSE(db_->db().QueryRow("SELECT T_TransactionSelfiePhotoPath FROM t_transaction").Scan(stored));
  ::unsetenv("DOCUMENT");
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_TRUE(stored);
  const std::string prefix = "selfie_attachment/";
  ASSERT_EQ(stored->compare(0, prefix.size(), prefix), 0) << *stored;

  auto r = Get("/img/clockin/" + stored->substr(prefix.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(Header(*r, "Content-Type"), "image/jpeg");
  EXPECT_TRUE(r->body() == jpeg) << "served " << r->body().size() << " bytes for a photo of " << jpeg.size();
}

// Walking photo names: misses (placeholder answers) are limited per client address, at 120 a
// minute by default, the address taken behind the trusted proxy; stored photos still come.
TEST_F(PhotoRouteTest, MissesPerClientAddressAreLimited) {
  const std::vector<std::pair<std::string, std::string>> walker = {{"X-Forwarded-For", "198.51.100.9"}};
  int misses = 0;
  std::optional<files_test::Response> r;
  for (int second = 0; second < 200; ++second) {
    char name[80];
    std::snprintf(name, sizeof name, "/img/clockin/202312/clockin_ab123_2023-12-23_08_%02d_%02d.jpg", second / 60,
                  second % 60);
    r = Get(name, walker);
    ASSERT_TRUE(r);
    if (r->result_int() != 200) break;
    EXPECT_EQ(r->body(), *placeholder_);
    ++misses;
  }
  EXPECT_GE(misses, 120);
  EXPECT_LE(misses, 125);  // two tokens a second come back while it walks
  EXPECT_EQ(r->result_int(), 429);
  EXPECT_EQ(r->body(), "Too Many Requests\n");
  const std::string retry_after = Header(*r, "Retry-After");
  EXPECT_TRUE(retry_after == "1" || retry_after == "2") << retry_after;
  // Stored photos are served to that client; other clients still get the placeholder; what the
  // client writes left of the proxy's entry changes nothing.
  r = Get(kPhoto, walker);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), *photo_);
  r = Get("/img/clockin/202312/missing.jpg", {{"X-Forwarded-For", "198.51.100.10"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), *placeholder_);
  r = Get("/img/clockin/202312/missing.jpg", {{"X-Forwarded-For", "203.0.113.5, 198.51.100.9"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 429);

  // Counted, and logged once for the address within the minute.
  r = Fetch(admin_port_, "/metrics");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body().find("\nabsensi_photo_miss_refusals_total 2\n"), std::string::npos) << r->body();
  std::ifstream in(*dir_ / "server.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string entry = "photo: 198.51.100.9 is past photoMissRatePerAddress (120 missing photos a minute)";
  const size_t at = log.find(entry);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(entry, at + 1), std::string::npos) << log;

  // 0 turns it off, at the next reload.
  std::ofstream(*dir_ / "work" / "config.yaml", std::ios::app) << "photoMissRatePerAddress: 0\n";
  for (int i = 0; i < 250; ++i) {
    r = Get("/img/clockin/202312/missing.jpg", walker);
    ASSERT_TRUE(r);
    if (r->result_int() != 429) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), *placeholder_);
}

}  // namespace
