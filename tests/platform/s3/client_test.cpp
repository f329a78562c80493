// The client against the run's real object store (skipped without TEST_S3_ENDPOINT): objects
// written, read whole, in ranges and under conditions, listed and deleted; refusals the store
// gives (wrong keys, corrupted uploads, If-None-Match: *); a large object streamed with bounded
// memory; and, on gateways of the test's own, a store that is stopped or frozen.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <fstream>

#include "platform/metrics/registry.h"
#include "platform/s3/client.h"
#include "platform/s3/sigv4.h"
#include "platform/s3/xml.h"
#include "tests/platform/s3/store.h"
#include "tests/support/run_until_done.h"

// ASSERT_* returns, which a coroutine cannot: this ends the coroutine instead.
#define CO_ASSERT(cond)                       \
  if (!(cond)) {                              \
    ADD_FAILURE() << "expected true: " #cond; \
    co_return;                                \
  } else                                      \
    (void)0

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using platform::s3::Client;
using platform::s3::Conditions;
using platform::s3::Options;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string Md5Hex(std::string_view data) {
  unsigned char md[16];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Resident memory of this process in bytes.
size_t Resident() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

template <class T>
T ValueOr(std::optional<T> v) {
  return v ? *v : T{};
}

std::string Message(const std::optional<platform::s3::Error>& e) { return e ? e->message : "no error"; }

class S3 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = tests::s3::StoreOptions();
    if (!o) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
    options_ = *o;
    prefix_ = tests::s3::UniquePrefix(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::unique_ptr<Client> Open(const Options& o) {
    auto r = Client::Open(o);
    EXPECT_FALSE(r.error) << r.error->message;
    return std::move(r.value);
  }

  template <class T>
  T Run(asio::awaitable<T> a) {
    return tests::support::RunUntilDone(io_, std::move(a));
  }

  asio::io_context io_{1};
  Options options_;
  std::string prefix_;
};

TEST_F(S3, WriteReadListDelete) {
  auto client = Open(options_);
  // Keys as the photo store names them, and with every kind of character that needs encoding.
  const std::vector<std::string> keys = {
      prefix_ + "selfie_attachment/202401/a.jpg",
      prefix_ + "odd name+%&=?#\xC3\xA9~!'()*;:@,$[].jpg",
      prefix_ + "deep/a/b/c/d.bin",
  };
  const std::string body = "\xff\xd8\xff\xe0" + Pattern(20000);
  Run([&]() -> asio::awaitable<void> {
    for (const auto& key : keys) {
      auto put = co_await client->Put(key, body, {.content_type = "image/jpeg"});
      EXPECT_FALSE(put.error) << Message(put.error);
      EXPECT_EQ(put.etag, "\"" + Md5Hex(body) + "\"");
    }
    for (const auto& key : keys) {
      auto [info, err] = co_await client->Head(key);
      EXPECT_FALSE(err) << Message(err);
      EXPECT_EQ(info.status, 200u);
      EXPECT_EQ(info.content_length, body.size());
      EXPECT_EQ(info.content_type, "image/jpeg");
      EXPECT_EQ(info.etag, "\"" + Md5Hex(body) + "\"");
      EXPECT_TRUE(info.last_modified.ends_with(" GMT")) << info.last_modified;

      auto get = co_await client->Get(key);
      EXPECT_FALSE(get.error) << Message(get.error);
      EXPECT_EQ(get.info.status, 200u);
      EXPECT_EQ(get.info.content_length, body.size());
      EXPECT_EQ(get.info.content_type, "image/jpeg");
      EXPECT_EQ(get.info.etag, info.etag);
      EXPECT_EQ(get.info.last_modified, info.last_modified);
      std::string got;
      auto err2 = co_await get.body.ReadAll(got, 1 << 20);
      EXPECT_FALSE(err2) << Message(err2);
      EXPECT_TRUE(get.body.done());
      EXPECT_TRUE(got == body) << key;
    }

    // Pages in key order, continued with the token.
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    auto first = co_await client->List(prefix_, {}, 2);
    EXPECT_FALSE(first.error) << Message(first.error);
    EXPECT_FALSE(first.next.empty());
    auto second = co_await client->List(prefix_, first.next, 2);
    EXPECT_FALSE(second.error) << Message(second.error);
    EXPECT_TRUE(second.next.empty());
    std::vector<std::string> listed;
    for (const auto* page : {&first, &second}) {
      for (const auto& o : page->objects) {
        listed.push_back(o.key);
        EXPECT_EQ(o.size, body.size());
        EXPECT_EQ(o.etag, "\"" + Md5Hex(body) + "\"");
      }
    }
    EXPECT_EQ(listed, sorted);

    for (const auto& key : keys) {
      auto err = co_await client->Delete(key);
      EXPECT_FALSE(err) << Message(err);
    }
    auto [info, head_err] = co_await client->Head(keys[0]);
    CO_ASSERT(head_err);
    EXPECT_EQ(head_err->status, 404u);
    EXPECT_EQ(head_err->code, "NoSuchKey");
    auto get = co_await client->Get(keys[1]);
    CO_ASSERT(get.error);
    EXPECT_EQ(get.error->status, 404u);
    EXPECT_EQ(get.error->code, "NoSuchKey");
    EXPECT_NE(get.error->message.find(keys[1]), std::string::npos) << get.error->message;
    EXPECT_TRUE(get.body.done());
    // Deleting what is gone succeeds; the listing is empty.
    auto again = co_await client->Delete(keys[0]);
    EXPECT_FALSE(again) << Message(again);
    auto none = co_await client->List(prefix_);
    EXPECT_FALSE(none.error) << Message(none.error);
    EXPECT_TRUE(none.objects.empty());
    EXPECT_FALSE(co_await client->Probe());
  }());
  // Every request above went over one kept-alive connection.
  EXPECT_EQ(client->GetStats().open, 1u);
}

TEST_F(S3, RangesAndConditions) {
  auto client = Open(options_);
  const std::string key = prefix_ + "photo.jpg";
  const std::string body = Pattern(1000);
  const std::string kLongAgo = "Sun, 06 Nov 1994 08:49:37 GMT";
  Run([&]() -> asio::awaitable<void> {
    auto put = co_await client->Put(key, body, {.content_type = "image/jpeg"});
    EXPECT_FALSE(put.error) << Message(put.error);
    auto [info, err] = co_await client->Head(key);
    EXPECT_FALSE(err) << Message(err);
    const std::string etag = info.etag, modified = info.last_modified, weak = "W/" + info.etag;

    struct Case {
      const char* name;
      Conditions c;
      unsigned status;  // the answer's, or the error's
      std::string code;
      std::string body;
      std::string content_range;
    } cases[] = {
        {"first ten bytes", {.range = "bytes=0-9"}, 206, "", body.substr(0, 10), "bytes 0-9/1000"},
        {"suffix", {.range = "bytes=-5"}, 206, "", body.substr(995), "bytes 995-999/1000"},
        {"open end", {.range = "bytes=990-"}, 206, "", body.substr(990), "bytes 990-999/1000"},
        {"past the end", {.range = "bytes=2000-3000"}, 416, "InvalidRange", "", ""},
        {"If-None-Match: its tag", {.if_none_match = etag}, 304, "", "", ""},
        {"If-None-Match: another tag", {.if_none_match = "\"0123\""}, 200, "", body, ""},
        {"If-Modified-Since: its date", {.if_modified_since = modified}, 304, "", "", ""},
        {"If-Modified-Since: long ago", {.if_modified_since = kLongAgo}, 200, "", body, ""},
        {"If-Match: another tag", {.if_match = "\"0123\""}, 412, "PreconditionFailed", "", ""},
        {"If-Match: its tag", {.if_match = etag}, 200, "", body, ""},
        {"If-Unmodified-Since: long ago", {.if_unmodified_since = kLongAgo}, 412, "PreconditionFailed", "", ""},
        {"If-Range: its tag", {.range = "bytes=0-9", .if_range = etag}, 206, "", body.substr(0, 10), "bytes 0-9/1000"},
        {"If-Range: another tag", {.range = "bytes=0-9", .if_range = "\"0123\""}, 200, "", body, ""},
        {"If-Range: its tag made weak", {.range = "bytes=0-9", .if_range = weak}, 200, "", body, ""},
        {"If-Range: its date",
         {.range = "bytes=0-9", .if_range = modified},
         206,
         "",
         body.substr(0, 10),
         "bytes 0-9/1000"},
        {"If-Range: another date", {.range = "bytes=0-9", .if_range = kLongAgo}, 200, "", body, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto get = co_await client->Get(key, c.c);
      unsigned status = get.error ? get.error->status : get.info.status;
      EXPECT_EQ(status, c.status) << Message(get.error);
      EXPECT_EQ(get.error ? get.error->code : "", c.code);
      EXPECT_EQ(get.info.content_range, c.content_range);
      std::string got;
      auto read_err = co_await get.body.ReadAll(got, 1 << 20);
      EXPECT_FALSE(read_err) << Message(read_err);
      EXPECT_EQ(got, c.body);
      if (!get.error) {
        EXPECT_EQ(get.info.content_length, c.body.size());
      }
      if (c.c.range.empty()) {
        // HEAD answers the preconditions alike.
        auto [head, head_err] = co_await client->Head(key, c.c);
        EXPECT_EQ(head_err ? head_err->status : head.status, c.status) << Message(head_err);
        EXPECT_EQ(head_err ? head_err->code : "", c.code);
      }
    }
    EXPECT_FALSE(co_await client->Delete(key));
  }());
  EXPECT_EQ(client->GetStats().open, 1u) << "a refused request left its connection unusable";
}

// What the store does with If-None-Match: * on a PUT: 412 when the key exists, if it honours it.
TEST_F(S3, PutOnlyIfAbsent) {
  Options o = options_;
  o.content_md5 = true;  // accepted beside the SHA-256
  auto client = Open(o);
  const std::string key = prefix_ + "taken.jpg";
  Run([&]() -> asio::awaitable<void> {
    auto first = co_await client->Put(key, "first", {.if_none_match_star = true});
    EXPECT_FALSE(first.error) << Message(first.error);
    auto second = co_await client->Put(key, "second", {.if_none_match_star = true});
    CO_ASSERT(second.error);  // else the store overwrote it
    EXPECT_EQ(second.error->status, 412u);
    EXPECT_EQ(second.error->code, "PreconditionFailed");
    auto get = co_await client->Get(key);
    std::string got;
    co_await get.body.ReadAll(got, 100);
    EXPECT_EQ(got, "first");
    EXPECT_FALSE(co_await client->Delete(key));
  }());
}

TEST_F(S3, WrongCredentials) {
  struct Case {
    const char* name;
    std::string access_key, secret_key;
    std::string code;  // of a GET (a body tells it)
  } cases[] = {
      {"wrong secret", options_.access_key, options_.secret_key + "x", "SignatureDoesNotMatch"},
      {"unknown access key", "AKIANOSUCHKEY0000000", options_.secret_key, "InvalidAccessKeyId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = options_;
    o.access_key = c.access_key;
    o.secret_key = c.secret_key;
    auto client = Open(o);
    Run([&]() -> asio::awaitable<void> {
      auto get = co_await client->Get(prefix_ + "any.jpg");
      CO_ASSERT(get.error);
      EXPECT_EQ(get.error->status, 403u);
      EXPECT_EQ(get.error->code, c.code);
      auto put = co_await client->Put(prefix_ + "any.jpg", "x");
      CO_ASSERT(put.error);
      EXPECT_EQ(put.error->status, 403u);
      EXPECT_EQ(put.error->code, c.code);
      EXPECT_EQ(put.error->message.find(options_.secret_key), std::string::npos);
      auto probe = co_await client->Probe();
      CO_ASSERT(probe);
      EXPECT_EQ(probe->status, 403u);
    }());
  }
}

// A body that arrives altered is refused when the hashes sent along no longer match. Sent by hand
// (the client always hashes what it sends), with the headers and signature the client uses.
TEST_F(S3, CorruptedUploadRefused) {
  const std::string original = Pattern(5000);
  std::string corrupted = original;
  corrupted[2500] ^= 1;
  const std::string hash = platform::s3::Sha256Hex(original), md5 = platform::s3::Md5Base64(original);
  struct Case {
    const char* name;
    std::string sha256, md5;
  } cases[] = {
      {"both hashes of the original", hash, md5},
      {"SHA-256 of the original alone", hash, ""},
      {"MD5 of the original, payload unsigned", "UNSIGNED-PAYLOAD", md5},
  };
  std::string authority = options_.endpoint.substr(options_.endpoint.find("//") + 2);
  std::string host = authority.substr(0, authority.rfind(':'));
  std::string port = authority.substr(authority.rfind(':') + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = prefix_ + "corrupted.jpg";
    std::string path = "/" + options_.bucket + "/" + platform::s3::UriEncode(key, true);
    const auto now = std::chrono::system_clock::now();
    platform::s3::SignRequest sign{"PUT", path, {}, {}, c.sha256, now, options_.region};
    sign.headers = {
        {"host", authority}, {"x-amz-date", platform::s3::AmzDate(now)}, {"x-amz-content-sha256", c.sha256}};
    if (!c.md5.empty()) sign.headers.emplace_back("content-md5", c.md5);
    auto sig = platform::s3::Sign(sign, {options_.access_key, options_.secret_key});

    http::request<http::string_body> req(http::verb::put, path, 11);
    for (const auto& [k, v] : sign.headers) req.set(k, v);
    req.set(http::field::authorization, sig.authorization);
    req.body() = corrupted;
    req.prepare_payload();
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(std::stoi(port))));
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    auto body = platform::s3::detail::ParseErrorBody(res.body());
    EXPECT_EQ(res.result_int(), 400u) << res.body();
    ASSERT_TRUE(body) << res.body();
    EXPECT_TRUE(body->code == "BadDigest" || body->code == "XAmzContentSHA256Mismatch") << body->code;
    std::printf("  %s: %u %s\n", c.name, res.result_int(), body->code.c_str());

    auto client = Open(options_);
    Run([&]() -> asio::awaitable<void> {
      auto [info, err] = co_await client->Head(key);
      CO_ASSERT(err);  // else the corrupted object was stored
      EXPECT_EQ(err->status, 404u);
    }());
  }
}

// 50 MB through Get: in chunks of at most read_chunk, the bytes intact, and the process's memory
// growing by far less than the object.
TEST_F(S3, LargeObjectStreamsInBoundedMemory) {
  const size_t size = 50u << 20;
  const std::string key = prefix_ + "large.bin";
  Options o = options_;
  o.read_chunk = 64 << 10;
  auto client = Open(o);
  std::string want_md5;
  {
    std::string body = Pattern(size);
    want_md5 = Md5Hex(body);
    Run([&]() -> asio::awaitable<void> {
      auto put = co_await client->Put(key, body);
      EXPECT_FALSE(put.error) << Message(put.error);
    }());
  }
  const size_t before = Resident();
  size_t peak = before, total = 0, largest = 0, chunks = 0;
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  Run([&]() -> asio::awaitable<void> {
    auto get = co_await client->Get(key);
    EXPECT_FALSE(get.error) << Message(get.error);
    EXPECT_EQ(get.info.content_length, size);
    while (!get.body.done()) {
      auto [chunk, err] = co_await get.body.Read();
      EXPECT_FALSE(err) << Message(err);
      if (err) break;
      total += chunk.size();
      largest = std::max(largest, chunk.size());
      ++chunks;
      EVP_DigestUpdate(md5, chunk.data(), chunk.size());
      if (chunks % 64 == 0) peak = std::max(peak, Resident());
    }
    EXPECT_FALSE(co_await client->Delete(key));
  }());
  unsigned char md[16];
  unsigned len = 0;
  EVP_DigestFinal_ex(md5, md, &len);
  EVP_MD_CTX_free(md5);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string got_md5;
  for (unsigned char c : md) got_md5 += {kDigits[c >> 4], kDigits[c & 15]};
  EXPECT_EQ(total, size);
  EXPECT_LE(largest, o.read_chunk);
  EXPECT_EQ(got_md5, want_md5);
  EXPECT_LT(peak - before, 8u << 20) << "resident memory grew by " << (peak - before) << " bytes";
}

TEST_F(S3, ConnectionsPerLoopAreCapped) {
  Options o = options_;
  o.max_open = 2;
  auto client = Open(o);
  const std::string key = prefix_ + "shared.jpg";
  const std::string body = Pattern(30000);
  int ok = 0;
  Run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE((co_await client->Put(key, body)).error);
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 16; ++i) {
      asio::co_spawn(
          ex,
          [&]() -> asio::awaitable<void> {
            auto get = co_await client->Get(key);
            std::string got;
            if (!get.error && !(co_await get.body.ReadAll(got, 1 << 20)) && got == body) ++ok;
            EXPECT_LE(client->GetStats().open, 2u);
          },
          asio::detached);
    }
  }());
  EXPECT_EQ(ok, 16);
  EXPECT_EQ(client->GetStats().open, 2u);
  Run([&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await client->Delete(key)); }());
}

TEST_F(S3, Metrics) {
  auto client = Open(options_);
  const std::string key = prefix_ + "counted.jpg";
  Run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE((co_await client->Put(key, Pattern(1234))).error);
    auto get = co_await client->Get(key);
    std::string got;
    co_await get.body.ReadAll(got, 1 << 20);
    EXPECT_FALSE(co_await client->Delete(key));
    co_await client->Head(key);
  }());
  std::string text = platform::metrics::Default().Expose("absensi");
  for (const char* line : {
           "absensi_s3_requests_total{operation=\"put\",outcome=\"ok\"}",
           "absensi_s3_requests_total{operation=\"get\",outcome=\"ok\"}",
           "absensi_s3_requests_total{operation=\"head\",outcome=\"not_found\"}",
           "absensi_s3_request_duration_seconds_bucket{operation=\"get\",le=",
           "absensi_s3_sent_bytes_total ",
           "absensi_s3_received_bytes_total ",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// A gateway that goes away: every call fails at once, and the next after its return succeeds
// (the connections kept alive to the old process are not used).
TEST_F(S3, StoreStoppedAndBack) {
  tests::s3::Gateway gw;
  if (!gw.ok()) GTEST_SKIP() << "no gateway of our own (TEST_S3_DIR unset?): " << gw.failure();
  Options o = options_;
  o.endpoint = gw.endpoint();
  o.timeout = milliseconds(3000);
  auto client = Open(o);
  const std::string key = prefix_ + "a.jpg";
  Run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE((co_await client->Put(key, "x")).error);
    gw.Stop();
    const auto start = steady_clock::now();
    auto get = co_await client->Get(key);
    auto put = co_await client->Put(key, "y");
    auto [info, head_err] = co_await client->Head(key);
    auto probe = co_await client->Probe();
    const auto elapsed = steady_clock::now() - start;
    for (const auto* err : {&get.error, &put.error, &head_err, &probe}) {
      CO_ASSERT(*err);
      EXPECT_EQ((*err)->status, 0u);
      EXPECT_EQ((*err)->code, platform::s3::kUnreachable) << (*err)->message;
    }
    EXPECT_LT(elapsed, milliseconds(1000));
    EXPECT_TRUE(gw.Start());
    get = co_await client->Get(key);
    EXPECT_FALSE(get.error) << Message(get.error);
    std::string got;
    co_await get.body.ReadAll(got, 10);
    EXPECT_EQ(got, "x");
    // Restarted under a kept-alive connection: the next request goes over a new one.
    gw.Stop();
    EXPECT_TRUE(gw.Start());
    auto [info2, err2] = co_await client->Head(key);
    EXPECT_FALSE(err2) << Message(err2);
    EXPECT_FALSE(co_await client->Delete(key));
  }());
}

// A gateway that stops answering (SIGSTOP): each call fails within the time-out, a body being
// read too, and service resumes once it answers again.
TEST_F(S3, FrozenStoreTimesOut) {
  tests::s3::Gateway gw;
  if (!gw.ok()) GTEST_SKIP() << "no gateway of our own (TEST_S3_DIR unset?): " << gw.failure();
  Options o = options_;
  o.endpoint = gw.endpoint();
  o.timeout = milliseconds(1000);
  auto client = Open(o);
  const std::string small = prefix_ + "small.jpg", large = prefix_ + "large.bin";
  const std::string large_body = Pattern(32u << 20);
  Run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE((co_await client->Put(small, "x")).error);
    EXPECT_FALSE((co_await client->Put(large, large_body)).error);
    auto reading = co_await client->Get(large);
    EXPECT_FALSE(reading.error) << Message(reading.error);
    auto [first, first_err] = co_await reading.body.Read();
    EXPECT_FALSE(first_err);
    EXPECT_FALSE(first.empty());

    EXPECT_TRUE(gw.Freeze());
    auto timed = [&](auto&& call, const char* what) -> asio::awaitable<void> {
      const auto start = steady_clock::now();
      std::optional<platform::s3::Error> err = co_await call();
      const auto elapsed = steady_clock::now() - start;
      CO_ASSERT(err);
      EXPECT_EQ(err->code, platform::s3::kTimedOut) << what << ": " << err->message;
      EXPECT_GE(elapsed, milliseconds(900)) << what;
      EXPECT_LT(elapsed, milliseconds(2500)) << what;
    };
    // The body stream: what the kernel holds is read first, then the wait times out.
    co_await timed(
        [&]() -> asio::awaitable<std::optional<platform::s3::Error>> {
          while (true) {
            auto [chunk, err] = co_await reading.body.Read();
            if (err || chunk.empty()) co_return err;
          }
        },
        "body");
    co_await timed(
        [&]() -> asio::awaitable<std::optional<platform::s3::Error>> { co_return (co_await client->Get(small)).error; },
        "GET");
    co_await timed(
        [&]() -> asio::awaitable<std::optional<platform::s3::Error>> {
          co_return (co_await client->Put(small, "y")).error;
        },
        "PUT");
    co_await timed([&]() -> asio::awaitable<std::optional<platform::s3::Error>> { co_return co_await client->Probe(); },
                   "probe");
    // Waiting in line for the one connection counts within the same time-out.
    Options one = o;
    one.max_open = 1;
    auto single = Open(one);
    std::vector<std::string> codes;
    const auto start = steady_clock::now();
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 2; ++i) {
      asio::co_spawn(
          ex,
          [&]() -> asio::awaitable<void> {
            auto get = co_await single->Get(small);
            codes.push_back(get.error ? get.error->code : "ok");
          },
          asio::detached);
    }
    asio::steady_timer wait(ex);
    for (int i = 0; i < 300 && codes.size() < 2; ++i) {
      wait.expires_after(milliseconds(10));
      co_await wait.async_wait(asio::use_awaitable);
    }
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
    EXPECT_EQ(codes.size(), 2u);
    for (const auto& code : codes) EXPECT_TRUE(code == platform::s3::kBusy || code == platform::s3::kTimedOut) << code;
    gw.Thaw();
    auto get = co_await client->Get(small);
    EXPECT_FALSE(get.error) << Message(get.error);
    EXPECT_FALSE(co_await client->Delete(small));
    EXPECT_FALSE(co_await client->Delete(large));
  }());
}

// The same gateway over TLS: trusted through the CA file given, refused without it.
TEST_F(S3, OverTls) {
  Options o = options_;
  o.endpoint = tests::s3::Env("TEST_S3_TLS_ENDPOINT");
  o.ca_file = tests::s3::Env("TEST_S3_CA_FILE");
  if (o.endpoint.empty()) GTEST_SKIP() << "no TLS endpoint (TEST_S3_TLS_ENDPOINT unset)";
  auto client = Open(o);
  o.ca_file.clear();
  auto untrusting = Open(o);
  const std::string key = prefix_ + "secret.jpg";
  Run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE((co_await client->Put(key, Pattern(100000))).error);
    auto get = co_await client->Get(key);
    EXPECT_FALSE(get.error) << Message(get.error);
    std::string got;
    EXPECT_FALSE(co_await get.body.ReadAll(got, 1 << 20));
    EXPECT_EQ(got, Pattern(100000));
    EXPECT_FALSE(co_await client->Delete(key));
    auto refused = co_await untrusting->Get(key);
    CO_ASSERT(refused.error);
    EXPECT_EQ(refused.error->code, platform::s3::kUnreachable);
    EXPECT_NE(refused.error->message.find("certificate"), std::string::npos) << refused.error->message;
  }());
}

// Refused before anything is sent: bad settings, keys and header values.
TEST(S3Refusals, BeforeSending) {
  struct {
    const char* endpoint;
    bool ok;
  } endpoints[] = {
      {"http://127.0.0.1:7480", true},    {"https://s3.example.com", true},
      {"http://[::1]:7480/", true},       {"ftp://127.0.0.1", false},
      {"127.0.0.1:7480", false},          {"http://user:pw@127.0.0.1", false},
      {"http://127.0.0.1/prefix", false}, {"http://127.0.0.1/?x=1", false},
      {"http://127.0.0.1:0", false},      {"http://:80", false},
  };
  for (const auto& e : endpoints) {
    Options o{.endpoint = e.endpoint, .bucket = "b", .access_key = "k", .secret_key = "s"};
    auto r = Client::Open(o);
    EXPECT_EQ(!r.error, e.ok) << e.endpoint << ": " << (r.error ? r.error->message : "");
  }
  EXPECT_TRUE(Client::Open({.endpoint = "http://127.0.0.1", .bucket = "", .access_key = "k", .secret_key = "s"}).error);
  EXPECT_TRUE(Client::Open({.endpoint = "http://127.0.0.1", .bucket = "b", .access_key = "k", .secret_key = ""}).error);

  // Port 1 on loopback: were anything sent, the error would be Unreachable.
  auto client = std::move(
      Client::Open({.endpoint = "http://127.0.0.1:1", .bucket = "b", .access_key = "k", .secret_key = "s"}).value);
  asio::io_context io;
  tests::support::RunUntilDone(io, [&]() -> asio::awaitable<void> {
    for (std::string key : {std::string(), std::string(".."), std::string("a/../b"), std::string("./a"),
                            std::string("a/."), std::string("a\nb"), std::string("a\x7f"), std::string(1025, 'k')}) {
      auto get = co_await client->Get(key);
      EXPECT_EQ(ValueOr(get.error).code, platform::s3::kInvalidKey) << key;
      auto put = co_await client->Put(key, "x");
      EXPECT_EQ(ValueOr(put.error).code, platform::s3::kInvalidKey) << key;
    }
    auto get = co_await client->Get("a.jpg", {.if_none_match = "\"x\"\r\nX-Injected: 1"});
    EXPECT_EQ(ValueOr(get.error).code, platform::s3::kInvalidArgument);
    auto put = co_await client->Put("a.jpg", "x", {.content_type = "image/jpeg\r\nX-Injected: 1"});
    EXPECT_EQ(ValueOr(put.error).code, platform::s3::kInvalidArgument);
    get = co_await client->Get("a/b..c/.d.jpg");
    EXPECT_EQ(ValueOr(get.error).code, platform::s3::kUnreachable) << Message(get.error);
  }());
}

}  // namespace
