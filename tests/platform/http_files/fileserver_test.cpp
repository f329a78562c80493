// The file sender over loopback: a server whose handler sends root + the request's path.
#include "platform/http/fileserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/http/httpdate.h"
#include "platform/http/server.h"
#include "tests/platform/http_files/client.h"

namespace {

namespace fs = std::filesystem;
using files_test::Fetch;
using files_test::Header;
using files_test::RandomBytes;
using files_test::WriteFile;

// Runs one server for the whole suite over a temporary tree and checks its answers through real
// loopback connections. The handler appends the request's path to root_ and passes the result to
// ServeFile, so a target such as /page.html names a file in that tree. The tree, the expected
// photo bytes and the server are static state, set up before the serving thread starts and freed
// only after it is joined. Tests compare status, headers and body with those known files. The
// permission test at the end uses no fixture and runs its own server in a forked child.
class FileServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("files-fs-" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    // Four signature bytes plus 100 * 1024 random ones make 102404 bytes. The seed is fixed, so
    // the contents are the same in each run.
    photo_ = new std::string("\xff\xd8\xff\xe0" + RandomBytes(100 * 1024, 1));
    WriteFile(*root_ / "202312/a.jpg", *photo_);
    // The files under "sniffed" have no extension, so their type can only come from their first
    // bytes.
    WriteFile(*root_ / "sniffed/png", std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(64, 2));
    WriteFile(*root_ / "sniffed/text", "just words\n");
    WriteFile(*root_ / "sniffed/binary", std::string("\x01\x02\x03", 3));
    WriteFile(*root_ / "page.html", "<p>hi</p>");
    WriteFile(*root_ / "empty.txt", "");
    WriteFile(*root_ / "withindex/index.html", "<html>index</html>");
    fs::create_directories(*root_ / "bare");
    // A fixed modification time with whole seconds for the conditional requests.
    struct timeval times[2] = {{784111777, 0}, {784111777, 0}};
    ::utimes((*root_ / "202312/a.jpg").c_str(), times);
    ::mkfifo((*root_ / "fifo").c_str(), 0644);

    // Port 0 lets the system pick a free port, which the tests then read through port(). The
    // handler captures nothing because root_ is static.
    server_ =
        new platform::http::Server("127.0.0.1:0", [](platform::http::ResponseWriter& w, platform::http::Request& r) {
          platform::http::ServeFile(w, r, root_->string() + r.path);
        });
    // Listen returns a true value on failure. It runs before the thread starts, so the port is
    // settled by the time the first test asks for it.
    ASSERT_FALSE(server_->Listen());
    serving_ = new std::thread([] { server_->Serve(); });
  }

  static void TearDownTestSuite() {
    // Order matters here: Stop lets Serve return, join waits for that, and only then may the
    // server be deleted. root_ goes after the server because the handler reads it.
    server_->Stop();
    serving_->join();
    delete serving_;
    delete server_;
    fs::remove_all(*root_);
    delete root_;
    delete photo_;
  }

  static std::uint16_t port() { return server_->port(); }

  static inline fs::path* root_ = nullptr;
  static inline std::string* photo_ = nullptr;
  static inline platform::http::Server* server_ = nullptr;
  static inline std::thread* serving_ = nullptr;
};

TEST_F(FileServerTest, WholeFileWithTypeTimeAndLength) {
  auto r = Fetch(port(), "/202312/a.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), *photo_);
  EXPECT_EQ(Header(*r, "Content-Type"), "image/jpeg");
  EXPECT_EQ(Header(*r, "Content-Length"), std::to_string(photo_->size()));
  // This is 784111777 seconds after the epoch, the modification time the suite setup gave the
  // photo, written as an HTTP date.
  EXPECT_EQ(Header(*r, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(Header(*r, "Accept-Ranges"), "bytes");
}

TEST_F(FileServerTest, ContentTypeByExtensionElseSniffed) {
  struct Case {
    const char* target;
    const char* type;
  } cases[] = {
      {"/page.html", "text/html; charset=utf-8"},     {"/sniffed/png", "image/png"},
      {"/sniffed/text", "text/plain; charset=utf-8"}, {"/sniffed/binary", "application/octet-stream"},
      {"/empty.txt", "text/plain; charset=utf-8"},
  };
  // page.html and empty.txt are typed by extension, the latter having no bytes to sniff; the other
  // three are typed by content.
  for (const auto& c : cases) {
    auto r = Fetch(port(), c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->result_int(), 200) << c.target;
    EXPECT_EQ(Header(*r, "Content-Type"), c.type) << c.target;
  }
}

TEST_F(FileServerTest, DotDotElementsAreRefusedWhateverTheEncoding) {
  // Each target holds a ".." element once %2e, %2F and %5c are decoded to a dot, a slash and a
  // backslash, with the backslash counting as a separator. The first target would stay inside the
  // root and is refused all the same.
  for (const char* target :
       {"/202312/../202312/a.jpg", "/%2e%2e/a.jpg", "/202312/%2E%2E/x", "/a/..%2F202312/a.jpg", "/..", "/a/..\\b",
        "/a/%2e%2e%5cb", "/..%5c..%5cetc/passwd", "/x/../../../../etc/passwd"}) {
    auto r = Fetch(port(), target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->result_int(), 400) << target;
    EXPECT_EQ(r->body(), "invalid URL path\n") << target;
    EXPECT_EQ(Header(*r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(Header(*r, "X-Content-Type-Options"), "nosniff");
  }
  // Dots that are not a whole element are ordinary names.
  auto r = Fetch(port(), "/202312/..a.jpg");
  ASSERT_TRUE(r);
  // The name passes the path check and fails only because no such file exists, hence 404 and not
  // 400.
  EXPECT_EQ(r->result_int(), 404);
}

TEST_F(FileServerTest, IndexHtmlRedirectsToItsFolder) {
  auto r = Fetch(port(), "/withindex/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 301);
  // Relative to /withindex/index.html, "./" means /withindex/.
  EXPECT_EQ(Header(*r, "Location"), "./");
  // Nothing exists at this path, so the redirect must depend on the name alone and not on opening
  // the file. The query has to survive it.
  r = Fetch(port(), "/nothing/here/index.html?a=1&b=2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 301);
  EXPECT_EQ(Header(*r, "Location"), "./?a=1&b=2");
}

TEST_F(FileServerTest, FoldersRedirectOrServeTheirIndex) {
  auto r = Fetch(port(), "/withindex?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 301);
  // The folder was asked for without its trailing slash. A browser resolves this relative location
  // against /withindex to /withindex/, where relative links in the index work.
  EXPECT_EQ(Header(*r, "Location"), "withindex/?x=1");
  r = Fetch(port(), "/withindex/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "<html>index</html>");
  r = Fetch(port(), "/bare/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 404);  // no listings
}

TEST_F(FileServerTest, OpenFailuresArePlainTextAnswers) {
  struct Case {
    std::string target;
    unsigned status;
    const char* body;
  } cases[] = {
      {"/missing.jpg", 404, "404 page not found\n"},
      {"/202312/a.jpg/below", 404, "404 page not found\n"},                        // a file where a folder should be
      {"/" + std::string(300, 'n') + ".jpg", 500, "500 Internal Server Error\n"},  // name too long
      {"/nul%00.jpg", 500, "500 Internal Server Error\n"},
      {"/fifo", 403, "403 Forbidden\n"},  // special files are not sent, and opening them does not block
  };
  // A path that runs through a regular file counts as missing, while a name the system cannot open
  // at all, too long or holding the NUL decoded from %00, is a server error.
  for (const auto& c : cases) {
    auto r = Fetch(port(), c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->result_int(), c.status) << c.target;
    EXPECT_EQ(r->body(), c.body) << c.target;
    EXPECT_EQ(Header(*r, "X-Content-Type-Options"), "nosniff") << c.target;
  }
}

TEST_F(FileServerTest, SingleRange) {
  const std::string size = std::to_string(photo_->size());
  // Both ends of a range are inclusive, so 0-99 is 100 bytes.
  auto r = Fetch(port(), "/202312/a.jpg", {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 206);
  EXPECT_EQ(r->body(), photo_->substr(0, 100));
  EXPECT_EQ(Header(*r, "Content-Range"), "bytes 0-99/" + size);
  EXPECT_EQ(Header(*r, "Content-Type"), "image/jpeg");
  // A range without a start counts from the end: the last 10 of 102404 bytes are 102394-102403.
  r = Fetch(port(), "/202312/a.jpg", {{"Range", "bytes=-10"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), photo_->substr(photo_->size() - 10));
  EXPECT_EQ(Header(*r, "Content-Range"),
            "bytes " + std::to_string(photo_->size() - 10) + "-" + std::to_string(photo_->size() - 1) + "/" + size);
}

// Splits a multipart/byteranges body into (Content-Range, bytes) pairs, checking its framing.
std::vector<std::pair<std::string, std::string>> Parts(const std::string& body, const std::string& boundary,
                                                       const std::string& type) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  const std::string delim = "--" + boundary;
  while (true) {
    // The first delimiter opens the body directly; later ones follow part bytes and so begin with
    // a line break that is not part of the data.
    std::string expect = (out.empty() ? "" : "\r\n") + delim;
    if (body.compare(pos, expect.size(), expect) != 0) {
      ADD_FAILURE() << "bad delimiter at " << pos;
      return out;
    }
    pos += expect.size();
    // Two dashes after the delimiter mark the closing one, and nothing may follow its line break.
    if (body.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, body.size());
      return out;
    }
    const std::size_t end = body.find("\r\n\r\n", pos);
    // The head starts with the line break that ends the delimiter line, which is why both header
    // prefixes below begin with one. The blank line is left out.
    const std::string head = body.substr(pos, end - pos);
    const std::string range_prefix = "\r\nContent-Range: ";
    const std::string type_line = "\r\nContent-Type: " + type;
    EXPECT_EQ(head.compare(0, range_prefix.size(), range_prefix), 0) << head;
    const std::size_t type_at = head.find(type_line);
    EXPECT_NE(type_at, std::string::npos) << head;
    // Content-Range is expected first, so its value is whatever lies between its prefix and the
    // Content-Type line.
    std::string range = head.substr(range_prefix.size(), type_at - range_prefix.size());
    // "bytes A-B/SIZE"
    const std::size_t dash = range.find('-'), slash = range.find('/');
    // For "bytes 500-599/102404" the dash is at 9 and the slash at 13, so a takes 3 characters
    // from 6 and b takes 3 from 10, giving 500 and 599.
    const std::size_t a = std::stoull(range.substr(6, dash - 6)),
                      b = std::stoull(range.substr(dash + 1, slash - dash - 1));
    pos = end + 4;
    // The length comes from the range and not from a search for the next delimiter, since the
    // photo bytes are binary. With 500-599 it is 100 bytes, and pos then rests on the line break
    // before the next delimiter.
    out.emplace_back(range, body.substr(pos, b - a + 1));
    pos += b - a + 1;
  }
}

TEST_F(FileServerTest, SeveralRangesAsMultipart) {
  const std::string size = std::to_string(photo_->size());
  auto r = Fetch(port(), "/202312/a.jpg", {{"Range", "bytes=0-9, 500-599"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 206);
  const std::string type = Header(*r, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  // The announced length covers the delimiters and part heads as well as the file bytes.
  EXPECT_EQ(Header(*r, "Content-Length"), std::to_string(r->body().size()));
  auto parts = Parts(r->body(), boundary, "image/jpeg");
  // Must be an assertion, as the lines below index both parts.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].first, "bytes 0-9/" + size);
  EXPECT_EQ(parts[0].second, photo_->substr(0, 10));
  EXPECT_EQ(parts[1].first, "bytes 500-599/" + size);
  EXPECT_EQ(parts[1].second, photo_->substr(500, 100));
  // A second answer gets a fresh boundary.
  auto again = Fetch(port(), "/202312/a.jpg", {{"Range", "bytes=0-9, 500-599"}});
  ASSERT_TRUE(again);
  EXPECT_NE(Header(*again, "Content-Type"), type);
}

TEST_F(FileServerTest, ThousandsOfRanges) {
  std::string header = "bytes=";
  // Gives 0-1, 3-4, 6-7 and so on up to 8997-8998: two bytes each with a one-byte gap, so no two
  // touch. The list ends in a comma, and that empty last element must be tolerated.
  for (int i = 0; i < 3000; ++i) header += std::to_string(i * 3) + "-" + std::to_string(i * 3 + 1) + ",";
  auto r = Fetch(port(), "/202312/a.jpg", {{"Range", header}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result_int(), 206);
  const std::string boundary = Header(*r, "Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
  auto parts = Parts(r->body(), boundary, "image/jpeg");
  ASSERT_EQ(parts.size(), 3000u);
  EXPECT_EQ(parts[2999].second, photo_->substr(8997, 2));
  // The same file asked for many times over is sent once, whole.
  std::string greedy = "bytes=0-";
  // The result is 101 ranges that each cover the whole file, adding up to far more than its size.
  for (int i = 0; i < 100; ++i) greedy += ",0-";
  r = Fetch(port(), "/202312/a.jpg", {{"Range", greedy}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), *photo_);
}

TEST_F(FileServerTest, UnsatisfiableAndMalformedRanges) {
  const std::string size = std::to_string(photo_->size());
  struct Case {
    std::string range;
    const char* body;
    std::string content_range;
  } cases[] = {
      {"bytes=" + size + "-", "invalid range: failed to overlap\n", "bytes */" + size},
      {"bytes=999999999-1000000000", "invalid range: failed to overlap\n", "bytes */" + size},
      {"bytes=5-1", "invalid range\n", "<absent>"},
      {"bytes=x", "invalid range\n", "<absent>"},
      {"lines=1-2", "invalid range\n", "<absent>"},
  };
  // The first two ranges are well formed but start past the last byte, 102403, so the answer
  // reports the real size in Content-Range. The others cannot be parsed, or end before they start,
  // and get no such header.
  for (const auto& c : cases) {
    auto r = Fetch(port(), "/202312/a.jpg", {{"Range", c.range}});
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->result_int(), 416) << c.range;
    EXPECT_EQ(r->body(), c.body) << c.range;
    EXPECT_EQ(Header(*r, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(Header(*r, "Content-Type"), "text/plain; charset=utf-8") << c.range;
  }
  // An empty file is sent whole whatever the range.
  auto r = Fetch(port(), "/empty.txt", {{"Range", "bytes=0-10"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  EXPECT_EQ(r->body(), "");
}

TEST_F(FileServerTest, ConditionalRequests) {
  const std::string at = "Sun, 06 Nov 1994 08:49:37 GMT";
  // One second before the file's modification time, the smallest step an HTTP date can express.
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  auto r = Fetch(port(), "/202312/a.jpg", {{"If-Modified-Since", at}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 304);
  EXPECT_EQ(r->body(), "");
  // A 304 has no body, so it must not describe one.
  EXPECT_EQ(Header(*r, "Content-Type"), "<absent>");
  EXPECT_EQ(Header(*r, "Last-Modified"), at);

  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {{{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, 304},
      {{{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304},
      {{{"If-Modified-Since", before}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      {{{"If-Unmodified-Since", before}}, 412},
      {{{"If-Unmodified-Since", at}}, 200},
      {{{"If-Match", "\"abc\""}}, 412},
      {{{"If-Match", "*"}}, 200},
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", at}}, 200},  // no tag, and the date is not consulted
      {{{"If-None-Match", "*"}}, 304},
      {{{"Range", "bytes=0-9"}, {"If-Range", at}}, 206},
      {{{"Range", "bytes=0-9"}, {"If-Range", before}}, 200},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, 200},
  };
  // The older two date spellings must count like the usual one, and an unreadable date is ignored.
  // "*" matches any existing file, while the tag "abc" matches nothing here. When If-Range does
  // not match, the Range is dropped and the whole file comes with 200.
  for (const auto& c : cases) {
    auto got = Fetch(port(), "/202312/a.jpg", c.headers);
    ASSERT_TRUE(got) << c.headers[0].first << ": " << c.headers[0].second;
    EXPECT_EQ(got->result_int(), c.status) << c.headers[0].first << ": " << c.headers[0].second;
  }
}

TEST_F(FileServerTest, HeadGetsTheHeadOnly) {
  auto r = Fetch(port(), "/202312/a.jpg", {}, "HEAD");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200);
  // HEAD announces the length a GET would send, though no body follows.
  EXPECT_EQ(Header(*r, "Content-Length"), std::to_string(photo_->size()));
  EXPECT_EQ(r->body(), "");
  // The connection is still in step: the next answer parses.
  files_test::Connection c(port());
  // Both requests share one connection, so body bytes wrongly sent after the HEAD would be read as
  // the start of the next answer.
  ASSERT_TRUE(c.Fetch("/page.html", {}, "HEAD"));
  auto next = c.Fetch("/page.html");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "<p>hi</p>");
}

TEST_F(FileServerTest, FileTruncatedWhileSent) {
  const fs::path big = *root_ / "big.bin";
  // At 32 MiB the file is far larger than the single 4096-byte read below, so nearly all of the
  // body is still unread when the file shrinks.
  const std::string bytes = RandomBytes(32 << 20, 3);
  WriteFile(big, bytes);
  files_test::Connection c(port());
  const std::string head = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  // Writes to the socket directly because Fetch would wait for the complete answer, leaving no
  // moment to cut the file.
  boost::asio::write(c.socket(), boost::asio::buffer(head));
  // Read the head and a little of the body, then cut the file short under the sender.
  char chunk[4096];
  std::size_t got = c.socket().read_some(boost::asio::buffer(chunk));
  ASSERT_GT(got, 0u);
  fs::resize_file(big, 1000);
  // Plain recv with a time limit, so a sender that stalls fails the test instead of hanging it.
  const int fd = c.socket().native_handle();
  struct timeval limit {
    20, 0
  };
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Counts everything received, response head included.
  std::size_t total = got;
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) total += static_cast<std::size_t>(n);
  // recv returns 0 once the peer has closed and -1 on an error or after 20 seconds of silence, so
  // the value that ended the loop tells a close from a stall.
  EXPECT_EQ(n, 0) << "the connection neither finished nor closed";
  // Either the whole announced length arrived or the connection was closed early; the server lives on.
  EXPECT_LE(total, bytes.size() + 1024);
  // A new connection shows that the server still answers after the interrupted send.
  auto r = Fetch(port(), "/page.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "<p>hi</p>");
}

TEST_F(FileServerTest, ManyClientsAtOnce) {
  std::vector<std::thread> clients;
  // Incremented from 16 threads at once, so it has to be atomic.
  std::atomic<int> good{0};
  for (int t = 0; t < 16; ++t)
    clients.emplace_back([&] {
      // Each thread keeps one connection for its 20 requests, which tests reuse as well as
      // concurrency. A failed fetch or a wrong body simply leaves the count short of 320.
      files_test::Connection c(port());
      for (int i = 0; i < 20; ++i) {
        auto r = c.Fetch("/202312/a.jpg");
        if (r && r->body() == *photo_) ++good;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 16 * 20);
}

}  // namespace

namespace {

// A file the server may not read answers 403. Root reads everything, so the server then runs in
// a child process that has given up root.
TEST(FileServerPermissions, DeniedIs403) {
  const fs::path dir = fs::temp_directory_path() / ("files-perm-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  WriteFile(dir / "secret.txt", "x");
  fs::permissions(dir / "secret.txt", fs::perms::none);
  // The child reports through its exit code: 0 for the expected answer, 1 for a wrong one, 2 when
  // root could not be given up, 3 when listening failed. It leaves by _exit, so it never returns
  // into the test runner it was copied from.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process would no longer have the right
    // to do it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    // Created after root is given up, so the server's thread opens files without root's rights.
    platform::http::Server server("127.0.0.1:0", [&](platform::http::ResponseWriter& w, platform::http::Request& r) {
      platform::http::ServeFile(w, r, dir.string() + r.path);
    });
    if (server.Listen()) ::_exit(3);
    std::thread serving([&] { server.Serve(); });
    auto r = Fetch(server.port(), "/secret.txt");
    const bool ok = r && r->result_int() == 403 && r->body() == "403 Forbidden\n";
    server.Stop();
    serving.join();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Removed before the assertions, so a failing child leaves no files behind. The file's own lack
  // of permissions does not matter, since deleting it needs rights on the folder.
  fs::remove_all(dir);
  // The exit code only has meaning if the child exited and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
