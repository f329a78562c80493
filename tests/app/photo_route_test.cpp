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
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "pkg/jwt/jwt.h"
#include "tests/pkg/photostore/bucket.h"
#include "tests/platform/http_files/client.h"
#include "tests/platform/s3/store.h"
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

// Standard Base64 with padding, used to build the data URL of a selfie. "Ma" gives "TWE=" and "M"
// gives "TQ=="; empty input gives an empty string.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Three bytes make one 24-bit number, read back as four 6-bit indexes from the top. The casts
    // to unsigned char matter: a plain char may be signed, and a photo byte such as 0xff would
    // then fill the higher bits with ones and spoil its neighbours.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // One or two bytes are left over. The missing ones count as zero bits, and '=' takes the place
  // of each output character that would hold nothing but those.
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

// The state is static and shared by the whole suite: one database, one temporary folder, one
// server over folders and, where an object store is configured, a second one over a bucket.
// Starting processes for each test would be slow, so tests see what earlier ones left behind, such
// as database rows and changed settings.
class PhotoRouteTest : public testing::Test {
 protected:
  // Files and configuration are written before a server starts, since the server reads them from
  // its working folder. Without a test database nothing is made, db_ stays null and SetUp skips
  // each test.
  static void SetUpTestSuite() {
    if (!tests::support::TestDatabase::Available()) return;
    db_ = new tests::support::TestDatabase();
    dir_ = new fs::path(fs::temp_directory_path() / ("files-photo-" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    const fs::path photos = *dir_ / "photos";
    // Starts with the JPEG marker bytes, followed by bytes that are no text, so that a change
    // anywhere in the content shows up in a comparison.
    photo_ = new std::string("\xff\xd8\xff\xe0" + RandomBytes(100 * 1024, 7));
    placeholder_ = new std::string(std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(2000, 8));
    WriteFile(photos / "selfie_attachment/202312/clockin_ab123_2023-12-23_07_05_09.jpg", *photo_);
    // The file does exist, so the redirect test shows that the name index.html is redirected even
    // where there is something to send.
    WriteFile(photos / "selfie_attachment/202312/index.html", "<p>not this</p>");
    fs::create_directories(photos / "selfie_attachment/202312/folder");
    WriteFile(photos / "cuti/2024/leave.pdf", "%PDF-1.4 leave");
    // These two files differ in text and lie where ijinFolder would lead with and without a
    // separator, so the answer's body tells which way the path was joined.
    WriteFile(photos / "ijin/202312/b.jpg", "with a slash");
    WriteFile(photos / "ijin202312/b.jpg", "without a slash");
    WriteFile(*dir_ / "notfound.png", *placeholder_);
    // Links: one that stays inside the folder, two that lead out of it.
    WriteFile(*dir_ / "secret.txt", "outside the photo folders");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // selfie_attachment/202312.
    fs::create_directory_symlink("202312", photos / "selfie_attachment/latest");
    fs::create_directory_symlink("/etc", photos / "selfie_attachment/etc");
    // From photos/selfie_attachment/202312 the three steps up reach the suite's own folder, where
    // secret.txt lies beside photos and not in it.
    fs::create_symlink("../../../secret.txt", photos / "selfie_attachment/202312/secret.jpg");
    const fs::path work = *dir_ / "work";
    fs::create_directories(work);
    const auto o = db_->options();
    // Clock-in and clock-out share one folder, so one stored file answers under both types.
    // ijinFolder is written without the closing slash on purpose. The tests connect from the
    // loopback address, and naming it a trusted proxy is what makes their X-Forwarded-For headers
    // count.
    std::ofstream(work / "config.yaml") << "DBuser: " << o.user << "\nDBpass: " << o.password << "\nDBhost: " << o.host
                                        << "\nDBport: " << o.port << "\nDBname: " << db_->name()
                                        << "\nclockInFolder: " << (photos / "selfie_attachment/").string()
                                        << "\nclockOutFolder: " << (photos / "selfie_attachment/").string()
                                        << "\ncutiFolder: " << (photos / "cuti/").string()
                                        << "\nijinFolder: " << (photos / "ijin").string()
                                        << "\nnotFoundImage: " << (*dir_ / "notfound.png").string()
                                        << "\nsecretkey: photo-route-secret\n"
                                        << "trustedProxies: 127.0.0.1\n";
    // The admin address has to be the last entry: StartBucketServer copies this file up to
    // "adminAddr:" and adds an address of its own, and settings written after it would be lost in
    // the copy.
    admin_port_ = FreePort();
    std::ofstream(work / "config.yaml", std::ios::app) << "adminAddr: 127.0.0.1:" << admin_port_ << "\n";

    port_ = FreePort();
    pid_ = StartServer(work, port_, *dir_ / "server.log");
    // The bucket's set-up comes after this wait.
    WaitReachable(port_);
    StartBucketServer(photos, work);
  }

  // The same photos uploaded into the bucket (server --upload-photos), served by a second server
  // with photoStore s3 over a gateway of the suite's own (which tests freeze and stop).
  static void StartBucketServer(const fs::path& photos, const fs::path& folders_work) {
    // No store configured is a normal case: gateway_ stays null, and the tests of the bucket skip.
    if (!tests::s3::StoreOptions()) return;
    gateway_ = new tests::s3::Gateway();
    // The pointer stays set when the gateway fails, which lets BucketServer tell a broken set-up
    // from a missing store and report the reason.
    if (!gateway_->ok()) return;
    const platform::s3::Options o = *tests::s3::StoreOptions();
    const fs::path work = *dir_ / "bucket";
    fs::create_directories(work);
    std::ifstream in(folders_work / "config.yaml");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drops the first server's admin address, as two servers cannot listen on the same one; the
    // database, folder and secret settings before it are kept.
    config = config.substr(0, config.find("adminAddr:"));
    bucket_admin_port_ = FreePort();
    // The store is reached through the gateway and not directly, so that freezing or stopping the
    // gateway cuts this server off. The short s3Timeout keeps the answer during a freeze within
    // the three seconds BucketFrozenOrStopped allows.
    std::ofstream(work / "config.yaml") << config << "document: " << photos.string() << "/\nphotoStore: s3\n"
                                        << "s3Endpoint: " << gateway_->endpoint() << "\ns3Bucket: " << o.bucket
                                        << "\ns3AccessKey: " << o.access_key << "\ns3SecretKey: " << o.secret_key
                                        << "\ns3Timeout: 1\nadminAddr: 127.0.0.1:" << bucket_admin_port_ << "\n";
    // The command runs in the new folder so that the upload reads the config.yaml just written,
    // and with the same settings removed from its environment as for the servers. Its output goes
    // to upload.log, which BucketServer names when something went wrong.
    const std::string upload = "cd " + work.string() + " && env " + UnsetSettings() + " " + SERVER_BINARY +
                               " --upload-photos >" + (*dir_ / "upload.log").string() + " 2>&1";
    // The photos must be in the bucket before the server over it is asked for them. After a failed
    // upload bucket_port_ stays 0, which BucketServer turns into a test failure.
    if (std::system(upload.c_str()) != 0) return;
    bucket_port_ = FreePort();
    bucket_pid_ = StartServer(work, bucket_port_, *dir_ / "bucket-server.log");
    WaitReachable(bucket_port_);
  }

  // Settings the environment could set for this process, which would override the files.
  static constexpr const char* kSettings[] = {
      "PORT",          "ADMINADDR",      "TRUSTEDPROXIES", "PHOTOMISSRATEPERADDRESS",
      "CLOCKINFOLDER", "CLOCKOUTFOLDER", "CUTIFOLDER",     "IJINFOLDER",
      "NOTFOUNDIMAGE", "DOCUMENT",       "PHOTOSTORE",     "S3ENDPOINT",
      "S3BUCKET",      "S3ACCESSKEY",    "S3SECRETKEY",    "S3TIMEOUT"};
  // Builds the options for the env command: "-u PORT -u ADMINADDR " and so on, each with a space
  // after it so that the program name can follow directly.
  static std::string UnsetSettings() {
    std::string out;
    for (const char* v : kSettings) out += std::string("-u ") + v + " ";
    return out;
  }

  // The server binary in `work` (its config.yaml) on `port`, standard error into `log`.
  static pid_t StartServer(const fs::path& work, uint16_t port, const fs::path& log_path) {
    // The port is passed through the environment, as config.yaml does not name one.
    const std::string port_env = "PORT=" + std::to_string(port);
    const std::string log = log_path.string();
    // Everything the child needs is prepared before fork: after it, only exec-safe calls.
    std::vector<std::string> env_text;
    // Copies this process's environment without the listed settings. The "=" belongs to the
    // comparison: with it PORT drops "PORT=80" but leaves a variable such as "PORTAL=x" alone.
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      bool setting = false;
      for (const char* name : kSettings) setting = setting || v.starts_with(std::string(name) + "=");
      if (!setting) env_text.emplace_back(v);
    }
    // Added after the filter, so the child gets this PORT and not one inherited from the caller.
    env_text.push_back(port_env);
    std::vector<char*> envp;
    // The pointers are taken once env_text has stopped growing. A later push_back could move the
    // strings and leave pointers to freed memory in envp. The closing null marks the end of the
    // list for execve.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(SERVER_BINARY), nullptr};
    const std::string work_dir = work.string();
    // The child is a copy of a process that may have other threads, of which just the forking one
    // goes on. A lock held by another thread would stay locked in it, so the child must not
    // allocate memory.
    pid_t pid = ::fork();
    if (pid == 0) {
      // _exit ends the child without running the exit handlers or flushing the buffers it copied
      // from the test process. The codes 126 and 127 tell a missing folder from a binary that
      // could not be run.
      if (::chdir(work_dir.c_str()) != 0) ::_exit(126);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Descriptor 2 alone is redirected; standard output stays that of the test run. If the log
      // cannot be opened, standard error stays shared too and the server still starts.
      if (fd >= 0) ::dup2(fd, 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    // A failed fork returns -1 here, the same value the pid fields start with, and the tear-down
    // passes over it.
    return pid;
  }

  // Tries up to 200 times with 50 ms between, so about ten seconds when connections are refused at
  // once. Running out of tries is not reported here; SetUp and BucketServer look again and fail
  // the test.
  static void WaitReachable(uint16_t port) {
    for (int i = 0; i < 200 && !Reachable(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The servers end first, since they use the gateway, the files and the database that are removed
  // after them.
  static void TearDownTestSuite() {
    for (pid_t pid : {pid_, bucket_pid_}) {
      // The check is needed because kill with -1 would signal every process this user may signal,
      // and with 0 the whole process group. waitpid then waits for the server's end, so nothing
      // writes into the folder while it is deleted.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    // Pointers still null, as after a skipped set-up, are fine to delete; dir_ alone is
    // dereferenced and needs its check.
    delete gateway_;
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    delete db_;
    delete photo_;
    delete placeholder_;
  }

  // The server is checked before each test, so if one test brings it down the next fails with a
  // pointer to the log instead of a row of unclear mismatches.
  void SetUp() override {
    if (!db_) GTEST_SKIP() << "TEST_DB_HOST not set";
    ASSERT_TRUE(Reachable(port_)) << "the server did not start; see its log in " << dir_->string();
  }

  // For the tests of the bucket's server: false (the test skips) without a store.
  static bool BucketServer() {
    // A null gateway means no store was configured. Past this point the store was asked for, so a
    // broken gateway, upload or server counts as a failure of the test and not just as a reason to
    // skip.
    if (!gateway_) return false;
    EXPECT_TRUE(gateway_->ok()) << gateway_->failure();
    EXPECT_TRUE(bucket_port_ != 0 && Reachable(bucket_port_))
        << "the upload or the bucket's server failed; see upload.log and bucket-server.log in " << dir_->string();
    return bucket_port_ != 0;
  }

  // Opens a connection and drops it without sending a request; the client's constructor throws
  // when it cannot connect. It shows that something listens on the port, not that the routes
  // answer correctly.
  static bool Reachable(uint16_t port) {
    try {
      files_test::Connection c(port);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Asks the server over folders. Tests of the bucket's server call Fetch with its port instead.
  static std::optional<files_test::Response> Get(const std::string& target,
                                                 const std::vector<std::pair<std::string, std::string>>& h = {},
                                                 const std::string& method = "GET") {
    return Fetch(port_, target, h, method);
  }

  // Raw pointers, made in SetUpTestSuite and deleted in TearDownTestSuite, so that the database
  // and folder end at that point and not during the destruction of statics at exit. A null db_
  // means the suite was not set up.
  static inline tests::support::TestDatabase* db_ = nullptr;
  static inline fs::path* dir_ = nullptr;
  static inline std::string* photo_ = nullptr;
  static inline std::string* placeholder_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::uint16_t admin_port_ = 0;
  // -1 until the server is started; the tear-down stops processes with a positive pid.
  static inline pid_t pid_ = -1;
  static inline tests::s3::Gateway* gateway_ = nullptr;
  // Stays 0 until the upload has succeeded, and BucketServer relies on that.
  static inline std::uint16_t bucket_port_ = 0;
  static inline std::uint16_t bucket_admin_port_ = 0;
  static inline pid_t bucket_pid_ = -1;
};

// The URL of the file stored as selfie_attachment/202312/clockin_ab123_2023-12-23_07_05_09.jpg:
// /img/clockin/ stands for clockInFolder, and the rest is appended to it.
constexpr const char* kPhoto = "/img/clockin/202312/clockin_ab123_2023-12-23_07_05_09.jpg";

// The same file is asked for under both types, as both settings name one folder. The PDF shows
// that the content type follows the file and is not fixed to images.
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
  // ".../photos/ijin" and "202312/b.jpg" become ".../photos/ijin202312/b.jpg". The text "with a
  // slash" would mean that the server had put a separator in between.
  EXPECT_EQ(r->body(), "without a slash");
}

// A photo that cannot be read is answered with status 200 and the placeholder's own type, so a
// page showing it gets a picture. The names cover a missing file and month, an unknown type, a
// type in the wrong case, a folder, a NUL byte, an encoded slash, a name too long for the file
// system and an encoded ".".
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
  // A refused link looks like a missing photo: the placeholder, with no hint that the link or its
  // target exists. The first two targets pass through a linked folder, the third is itself a link.
  for (const char* target :
       {"/img/clockin/etc/passwd", "/img/clockout/etc/hostname", "/img/clockin/202312/secret.jpg"}) {
    r = Get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 200) << target;
    EXPECT_EQ(r->body(), *placeholder_) << target;
  }
}

// Pins the order of the checks. With both parts empty the type is named first, and
// "/img/other//a.jpg" complains of the sub-folder, so emptiness is tested before the type is
// looked up. These messages come with status 200.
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

// The ".." is found after percent-decoding and with backslashes as separators too, in the
// sub-folder as well as in the file name. The unknown type "other" gets 400 and not the
// placeholder, so this check comes before the type is looked up.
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

// An empty file name does not match the route, and methods other than GET are refused with an
// empty body.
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

// The redirect depends on the name alone: the folder "none" does not exist and still gives 301.
// The query is carried over, so "?v=2" ends up as "./?v=2".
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
  // Both ends of a byte range are inclusive, so 0-99 is 100 bytes.
  auto r = Get(kPhoto, {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 206);
  EXPECT_EQ(r->body(), photo_->substr(0, 100));
  EXPECT_EQ(Header(*r, "Content-Range"), "bytes 0-99/" + size);

  r = Get(kPhoto, {{"Range", "bytes=" + size + "-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 416);
  EXPECT_EQ(Header(*r, "Content-Range"), "bytes */" + size);

  // The file was written when the suite started, so its date has to be read from an answer first.
  // Sending it back unchanged means "not modified since", hence 304.
  r = Get(kPhoto);
  ASSERT_TRUE(r);
  const std::string modified = Header(*r, "Last-Modified");
  r = Get(kPhoto, {{"If-Modified-Since", modified}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 304);
  EXPECT_EQ(r->body(), "");
  // The file is newer than this date, so the condition fails with 412.
  r = Get(kPhoto, {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 412);
}

// The service runs inside the test process and the photo is read through the separate server
// process, so the two have to agree on where a photo lies and on the path kept in the database.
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
  // Stored in folders and served from them, then stored in the bucket and served from it.
  std::unique_ptr<pkg::photostore::Store> bucket;
  // The test of gateway_ keeps this from being a skip: without a store the round over folders
  // still runs. The store is opened through the gateway, the same way the bucket's server reaches
  // it.
  if (gateway_ && BucketServer()) bucket = tests::photostore::BucketStore(gateway_->endpoint());
  // Each store is paired with the port of the server that reads from the same place.
  std::vector<std::pair<const pkg::photostore::Store*, uint16_t>> stores = {{&tests::support::TestPhotos(), port_}};
  if (bucket) stores.emplace_back(bucket.get(), bucket_port_);
  for (const auto& [store, port] : stores) {
    ::internal::Dependencies deps{db_->async(), tests::support::TestFiles(), *store,
                                  tests::support::SharedConfig().Settings(), ::internal::SystemClock};
    // The port is the seed, so the two rounds use different photos, and the first round's photo
    // could not pass for the second's.
    const std::string jpeg = "\xff\xd8\xff\xe1" + RandomBytes(30000, port);
    // Keeps what is written to standard error during the clock-in out of the test's output; the
    // captured text is dropped.
    testing::internal::CaptureStderr();
    ::internal::transabsensi::Service service(deps);
    const std::string selfie = "data:image/jpeg;base64," + Base64(jpeg);
    // The service answers asynchronously, and RunBlocking waits for the result, so the row and the
    // photo can be looked for right after.
    auto result = platform::sql::RunBlocking(
        service.ClockInAbsensi({"S1", "C1", "-6.2", "106.8", "3", selfie, token, "TRUE", {}, {}}));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.error) << result.error->message;
    // The highest id comes first, which in the second round picks the new row and not the one of
    // the first. The path is optional to let a NULL column fail the assertion below.
    std::optional<std::string> stored;
    EXPECT_FALSE(db_->db()
                     .QueryRow("SELECT T_TransactionSelfiePhotoPath FROM t_transaction ORDER BY T_TransactionID DESC")
                     .Scan(stored));
    ASSERT_TRUE(stored);
    const std::string prefix = "selfie_attachment/";
    ASSERT_EQ(stored->compare(0, prefix.size(), prefix), 0) << *stored;

    // clockInFolder already ends in "selfie_attachment/", so that part of the stored path is cut
    // off: "selfie_attachment/M/x.jpg" is asked for as "/img/clockin/M/x.jpg".
    auto r = Fetch(port, "/img/clockin/" + stored->substr(prefix.size()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200);
    EXPECT_EQ(Header(*r, "Content-Type"), "image/jpeg");
    // A plain comparison with the sizes as the message, because EXPECT_EQ would print both photos
    // as binary text on a failure.
    EXPECT_TRUE(r->body() == jpeg) << "served " << r->body().size() << " bytes for a photo of " << jpeg.size();
  }
  ::unsetenv("DOCUMENT");
}

// Walking photo names: misses (placeholder answers) are limited per client address, at 120 a
// minute by default, the address taken behind the trusted proxy; stored photos still come.
TEST_F(PhotoRouteTest, MissesPerClientAddressAreLimited) {
  const std::vector<std::pair<std::string, std::string>> walker = {{"X-Forwarded-For", "198.51.100.9"}};
  int misses = 0;
  std::optional<files_test::Response> r;
  // More requests than the limit can let through, so the loop is expected to end at the first
  // refusal and r then holds that answer.
  for (int second = 0; second < 200; ++second) {
    char name[80];
    // A new name for every request, like someone guessing times: second 65 gives "08_01_05".
    std::snprintf(name, sizeof name, "/img/clockin/202312/clockin_ab123_2023-12-23_08_%02d_%02d.jpg", second / 60,
                  second % 60);
    r = Get(name, walker);
    ASSERT_TRUE(r);
    if (r->result_int() != 200) break;
    EXPECT_EQ(r->body(), *placeholder_);
    ++misses;
  }
  EXPECT_GE(misses, 120);
  // Five more than the limit leaves room for two and a half seconds of walking at that rate.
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
  // Another address has a budget of its own, so the walker's refusals do not reach it.
  r = Get("/img/clockin/202312/missing.jpg", {{"X-Forwarded-For", "198.51.100.10"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), *placeholder_);
  // The last entry is the one a proxy adds, and it is still the walker's; the made-up address
  // before it must not buy a fresh budget.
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
  // The second search starts one character after the first hit, so it would find a repeated entry;
  // two refusals have to leave a single line.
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

// The bucket's server answers as the folders' server does for the same photos: the same statuses,
// types, lengths, ranges and bodies; only the validators' values differ (the object's date,
// and an ETag the file sender does not send).
TEST_F(PhotoRouteTest, BucketAnswersAsFolders) {
  if (!BucketServer()) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string old = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    std::string target;
    Headers headers;  // "{modified}" stands for the photo's Last-Modified on that server
  } cases[] = {
      {kPhoto, {}},
      {"/img/clockout/202312/clockin_ab123_2023-12-23_07_05_09.jpg", {}},
      {"/img/cuti/2024/leave.pdf", {}},
      {"/img/ijin/202312/b.jpg", {}},
      {kPhoto, {{"Range", "bytes=0-99"}}},
      {kPhoto, {{"Range", "bytes=-100"}}},
      {kPhoto, {{"Range", "bytes=100-199,300-399"}}},
      {kPhoto, {{"Range", "bytes=0-,0-"}}},  // more than the photo: sent whole
      {kPhoto, {{"Range", "bytes=999999-"}}},
      {kPhoto, {{"Range", "bytes=x"}}},
      {kPhoto, {{"If-Modified-Since", "{modified}"}}},
      {kPhoto, {{"If-Modified-Since", old}}},
      {kPhoto, {{"If-Unmodified-Since", old}}},
      {kPhoto, {{"If-None-Match", "*"}}},
      {kPhoto, {{"If-Range", "{modified}"}, {"Range", "bytes=0-9"}}},
      {kPhoto, {{"If-Range", old}, {"Range", "bytes=0-9"}}},
      {"/img/clockin/202312/missing.jpg", {}},
      {"/img/clockin/202312/missing.jpg", {{"Range", "bytes=0-9"}}},
      {"/img/other/202312/a.jpg", {}},
      {"/img/ClockIn/202312/clockin_ab123_2023-12-23_07_05_09.jpg", {}},
      {"/img/clockin/202312/folder", {}},
      {"/img/clockin/202312/nul%00.jpg", {}},
      {"/img/clockin/202312/a%2Fb.jpg", {}},
      {"/img/clockin/202312/" + std::string(4000, 'n') + ".jpg", {}},
      {"/img/ijin/202312/%2e", {}},
      {"/img/clockin/../a.jpg", {}},
      {"/img/clockin/202312/index.html", {}},
      {"/img//202312/a.jpg", {}},
  };
  // Each server has its own date for the photo, the file's or the object's, so a condition on the
  // date must use the value that same server sent.
  auto modified = [](uint16_t port) { return Header(*Fetch(port, kPhoto), "Last-Modified"); };
  const std::string folders_modified = modified(port_), bucket_modified = modified(bucket_port_);
  // Multipart bodies carry a random boundary each.
  auto normalized = [](const files_test::Response& r) {
    std::string body = r.body(), type = Header(r, "Content-Type");
    const std::string marker = "boundary=";
    // Replaces the boundary in the header and in the body by "B", so "boundary=abc" and
    // "boundary=xyz" compare equal. Content-Length is compared as sent, which still requires both
    // answers to be equally long.
    if (const size_t at = type.find(marker); at != std::string::npos) {
      const std::string boundary = type.substr(at + marker.size());
      for (size_t i; (i = body.find(boundary)) != std::string::npos;) body.replace(i, boundary.size(), "B");
      type = type.substr(0, at) + marker + "B";
    }
    // Last-Modified and ETag are left out of the list, since those are where the two servers may
    // differ.
    return std::vector<std::string>{std::to_string(r.result_int()),      type,
                                    Header(r, "Content-Length"),         Header(r, "Content-Range"),
                                    Header(r, "Accept-Ranges"),          Header(r, "Location"),
                                    Header(r, "X-Content-Type-Options"), body};
  };
  for (const Case& c : cases) {
    // Each server gets its own copy of the headers, in which the placeholder is replaced by that
    // server's date.
    Headers folders_headers = c.headers, bucket_headers = c.headers;
    for (auto& [k, v] : folders_headers)
      if (v == "{modified}") v = folders_modified;
    for (auto& [k, v] : bucket_headers)
      if (v == "{modified}") v = bucket_modified;
    auto from_folders = Fetch(port_, c.target, folders_headers);
    auto from_bucket = Fetch(bucket_port_, c.target, bucket_headers);
    // The label is cut to 80 characters to keep the 4000-character name from filling the output.
    const std::string what = c.target.substr(0, 80) + (c.headers.empty() ? "" : " " + c.headers[0].second);
    ASSERT_TRUE(from_folders && from_bucket) << what;
    EXPECT_EQ(normalized(*from_folders), normalized(*from_bucket)) << what;
  }
  // Two servers could agree on a wrong answer, so the bytes are also held against the photo that
  // was uploaded.
  EXPECT_EQ(Fetch(bucket_port_, kPhoto)->body(), *photo_);
}

// The object's entity tag is sent, and preconditions on it are evaluated as on a date.
TEST_F(PhotoRouteTest, BucketEntityTags) {
  if (!BucketServer()) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
  auto whole = Fetch(bucket_port_, kPhoto);
  ASSERT_TRUE(whole);
  const std::string etag = Header(*whole, "ETag");
  // A strong tag starts with the quote itself, a weak one with W/. The "<absent>" that stands for
  // a missing header fails here as well.
  ASSERT_EQ(etag.front(), '"') << etag;
  // If-None-Match compares weakly, so the same tag with W/ in front still gives 304. A tag that
  // does not match makes If-Match fail with 412, while If-Range just ignores the range and sends
  // the whole photo with 200.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    size_t length;
  } cases[] = {
      {{{"If-None-Match", etag}}, 304, 0},
      {{{"If-None-Match", "W/" + etag}}, 304, 0},
      {{{"If-None-Match", "\"other\""}}, 200, photo_->size()},
      {{{"If-Match", etag}}, 200, photo_->size()},
      {{{"If-Match", "\"other\""}}, 412, 0},
      {{{"If-Range", etag}, {"Range", "bytes=0-9"}}, 206, 10},
      {{{"If-Range", "\"other\""}, {"Range", "bytes=0-9"}}, 200, photo_->size()},
  };
  for (const Case& c : cases) {
    auto r = Fetch(bucket_port_, kPhoto, c.headers);
    ASSERT_TRUE(r) << c.headers[0].second;
    EXPECT_EQ(r->result_int(), c.status) << c.headers[0].first << ": " << c.headers[0].second;
    EXPECT_EQ(r->body().size(), c.length) << c.headers[0].first << ": " << c.headers[0].second;
    // The tag is expected on the 304 and 412 answers too, not just where a body is sent.
    EXPECT_EQ(Header(*r, "ETag"), etag) << c.headers[0].second;
  }
}

// A photo larger than any buffer of the route comes whole, and a range deep inside it.
TEST_F(PhotoRouteTest, BucketLargePhotoStreams) {
  if (!BucketServer()) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
  auto store = tests::photostore::BucketStore();
  // The process id in the folder name keeps runs that share a bucket from using the same key.
  const std::string month = "big" + std::to_string(::getpid());
  // 24 MiB, that is 25165824 bytes, so the range asked for below, from byte 20000000, lies well
  // inside it.
  const std::string big = RandomBytes(24u << 20, 11);
  ASSERT_TRUE(tests::photostore::PutObject(*store, "selfie_attachment/" + month + "/big.jpg", big));
  auto r = Fetch(bucket_port_, "/img/clockin/" + month + "/big.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_TRUE(r->body() == big) << r->body().size() << " bytes";
  r = Fetch(bucket_port_, "/img/clockin/" + month + "/big.jpg", {{"Range", "bytes=20000000-20000099"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 206);
  EXPECT_TRUE(r->body() == big.substr(20000000, 100));
}

// Names that cannot be keys, traversal and redirects are answered without a request to the store.
TEST_F(PhotoRouteTest, BucketIsNotAskedForOddNames) {
  if (!BucketServer()) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
  // Adds up the server's own count of store requests over the label combinations, reading the
  // number after the last space of each line. A difference between two calls therefore means that
  // the server asked the store in between.
  auto store_requests = [] {
    auto m = Fetch(bucket_admin_port_, "/metrics");
    EXPECT_TRUE(m);
    std::istringstream in(m ? m->body() : "");
    double sum = 0;
    for (std::string line; std::getline(in, line);) {
      // Readiness (which a scrape's absensi_ready asks for) probes the bucket: not the route's.
      if (line.starts_with("absensi_s3_requests_total{") && line.find("operation=\"probe\"") == std::string::npos) {
        sum += std::stod(line.substr(line.rfind(' ') + 1));
      }
    }
    return sum;
  };
  const double before = store_requests();
  for (const std::string& target : std::vector<std::string>{
           "/img/clockin/202312/nul%00.jpg", "/img/clockin/202312/a%5Cb.jpg", "/img/clockin/%2e/a.jpg",
           "/img/clockin/202312/" + std::string(300, 'n'), "/img/clockin/202312/line%0A.jpg", "/img/other/202312/a.jpg",
           "/img/clockin/../a.jpg", "/img/clockin/202312/%2e%2e", "/img/clockin/202312/index.html"}) {
    auto r = Fetch(bucket_port_, target);
    ASSERT_TRUE(r) << target;
    // 200 is the placeholder, 400 the refusal of "..", and 301 the redirect of index.html.
    EXPECT_TRUE(r->result_int() == 200 || r->result_int() == 400 || r->result_int() == 301) << target;
    // Checked after each name, so a failure tells which one reached the store.
    EXPECT_EQ(store_requests(), before) << target;
  }
  EXPECT_EQ(store_requests(), before);
  // An ordinary photo has to move the count. Without this step the equalities above would also
  // hold for a counter that never changes.
  ASSERT_EQ(Fetch(bucket_port_, kPhoto)->body(), *photo_);
  EXPECT_GT(store_requests(), before);
  auto m = Fetch(bucket_admin_port_, "/metrics");
  EXPECT_NE(m->body().find("absensi_photo_store_requests_total{operation=\"get\",outcome=\"ok\"}"), std::string::npos);
}

// A frozen store gives the placeholder within its time-out and readiness fails; a stopped one
// gives it at once; photos come again once it is back.
TEST_F(PhotoRouteTest, BucketFrozenOrStopped) {
  if (!BucketServer()) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
  // Readiness must hold before the store is disturbed, or the 503 below would prove nothing.
  ASSERT_EQ(Fetch(bucket_admin_port_, "/readyz")->body(), "ready");
  // enter brings the fault about and leave ends it; both return whether that worked. within limits
  // the time for the answer during the fault: a frozen store has to run into the time-out, whereas
  // a stopped one refuses the connection straight away.
  struct Case {
    const char* state;
    std::function<bool()> enter, leave;
    std::chrono::milliseconds within;
  } cases[] = {
      {"frozen", [] { return gateway_->Freeze(); },
       [] {
         gateway_->Thaw();
         return true;
       },
       std::chrono::seconds(3)},
      {"stopped",
       [] {
         gateway_->Stop();
         return true;
       },
       [] { return gateway_->Start(); }, std::chrono::seconds(1)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.enter()) << c.state;
    const auto start = std::chrono::steady_clock::now();
    auto r = Fetch(bucket_port_, kPhoto);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.within) << c.state;
    ASSERT_TRUE(r) << c.state;
    EXPECT_EQ(r->result_int(), 200) << c.state;
    EXPECT_TRUE(r->body() == *placeholder_) << c.state;
    // The photo route keeps answering 200 with the placeholder while readiness reports 503 and
    // names the photo store as the cause.
    auto ready = Fetch(bucket_admin_port_, "/readyz");
    ASSERT_TRUE(ready) << c.state;
    EXPECT_EQ(ready->result_int(), 503) << c.state;
    EXPECT_TRUE(ready->body().starts_with("photo store: ")) << c.state << ": " << ready->body();
    // The fault has to end inside the loop, because the next case and the check below need a
    // working store. The server's configuration names one endpoint, so a restarted gateway must
    // answer there again.
    ASSERT_TRUE(c.leave()) << c.state;
    r = Fetch(bucket_port_, kPhoto);
    ASSERT_TRUE(r) << c.state;
    EXPECT_TRUE(r->body() == *photo_) << c.state;
  }
}

}  // namespace
