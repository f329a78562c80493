#include "pkg/photostore/serve.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "pkg/photostore/store_metrics.h"
#include "platform/http/content.h"
#include "platform/http/httpdate.h"
#include "platform/http/mime.h"
#include "platform/http/sniff.h"

namespace pkg::photostore {

namespace {

namespace http = platform::http;
namespace s3 = platform::s3;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using detail::Count;
using detail::OutcomeOf;

// The validators and size of an object, as a HEAD or GET gave them.
struct Validators {
  uint64_t size = 0;
  int64_t modified = 0;
  std::string etag;
};

Validators ValidatorsOf(const s3::ObjectInfo& info) {
  return {info.content_length, http::ParseHttpDate(info.last_modified).value_or(0), info.etag};
}

// One piece of an object as a body stream: a GET already answered (its body read on), or a range
// fetched when first asked for, with If-Match on the tag, so that a replaced object fails the
// stream instead of mixing two. Bytes read ahead for sniffing go out first.
class ObjectStream : public http::BodyStream {
 public:
  ObjectStream(s3::Client& bucket, std::string key, s3::Body body, std::string ahead)
      : bucket_(bucket), key_(std::move(key)), body_(std::move(body)), ahead_(std::move(ahead)), started_(true) {}
  ObjectStream(s3::Client& bucket, std::string key, std::string etag, uint64_t offset, uint64_t length)
      : bucket_(bucket), key_(std::move(key)), etag_(std::move(etag)), offset_(offset), length_(length) {}

  boost::asio::awaitable<std::optional<std::string_view>> Next() override {
    if (!ahead_.empty()) {
      sent_ahead_ = std::move(ahead_);
      ahead_.clear();
      co_return std::string_view(sent_ahead_);
    }
    if (!started_) {
      started_ = true;
      s3::Conditions c;
      const std::string range = "bytes=" + std::to_string(offset_) + "-" + std::to_string(offset_ + length_ - 1);
      c.if_match = etag_;
      c.range = range;
      const auto start = Clock::now();
      s3::GetResult got = co_await bucket_.Get(key_, c);
      Count("get", OutcomeOf(got.error), start);
      if (got.error || got.info.content_length != length_) co_return std::nullopt;
      body_.emplace(std::move(got.body));
    }
    auto [chunk, err] = co_await body_->Read();
    if (err) co_return std::nullopt;
    co_return chunk;
  }

 private:
  s3::Client& bucket_;
  std::string key_;
  std::string etag_;
  uint64_t offset_ = 0, length_ = 0;
  std::optional<s3::Body> body_;  // not default-constructed: GCC 12 then wants Body's insides
  std::string ahead_, sent_ahead_;
  bool started_ = false;
};

bool Conditional(const http::Request& r) {
  for (std::string_view name :
       {"Range", "If-Match", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since", "If-Range"}) {
    if (!r.Header(name).empty()) return true;
  }
  return false;
}

// The headers every answer about the object carries, before the preconditions are evaluated.
void SetValidators(http::ResponseWriter& w, const Validators& v) {
  if (!v.etag.empty()) w.Header().set(bhttp::field::etag, v.etag);
}

// One GET: its head gives the validators, its body the answer's.
boost::asio::awaitable<std::optional<s3::Error>> ServeWhole(http::ResponseWriter& w, const http::Request& r,
                                                            s3::Client& bucket, std::string key, std::string type) {
  auto start = Clock::now();
  s3::GetResult got = co_await bucket.Get(key);
  Count("get", OutcomeOf(got.error), start);
  if (got.error) co_return got.error;
  if (got.info.status != 200) {
    co_return s3::Error{got.info.status, "", "s3: GET " + key + ": answered " + std::to_string(got.info.status)};
  }
  const Validators v = ValidatorsOf(got.info);
  std::string ahead;
  if (type.empty()) {
    // Sniffed from the first bytes, which then go out first.
    while (ahead.size() < http::kSniffLen && !got.body.done()) {
      auto [chunk, err] = co_await got.body.Read();
      if (err) co_return err;
      ahead.append(chunk);
    }
    type = http::DetectContentType(std::string_view(ahead).substr(0, http::kSniffLen));
  }
  SetValidators(w, v);
  // No preconditions were sent: this only sets Last-Modified.
  const std::optional<bool> range_allowed = http::AnswerPreconditions(w, r, v.modified);
  w.Header().set(bhttp::field::content_type, type);
  const size_t chunk = bucket.options().read_chunk;
  http::AnswerContent(w, r, range_allowed.value_or(true), v.size, [&](uint64_t, uint64_t length) {
    if (got.body.done()) return w.AddText(std::move(ahead));  // all of it was read ahead
    w.AddStream(std::make_shared<ObjectStream>(bucket, key, std::move(got.body), std::move(ahead)), length,
                chunk + http::kSniffLen);
  });
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<s3::Error>> ServeObject(http::ResponseWriter& w, const http::Request& r,
                                                             s3::Client& bucket, std::string key) {
  std::string type(http::TypeByExtension(http::Extension(key)));
  if (!Conditional(r)) co_return co_await ServeWhole(w, r, bucket, std::move(key), std::move(type));

  auto start = Clock::now();
  auto [info, missing] = co_await bucket.Head(key);
  Count("head", OutcomeOf(missing), start);
  if (missing) co_return missing;
  const Validators v = ValidatorsOf(info);
  if (type.empty() && v.size > 0) {
    const std::string range = "bytes=0-" + std::to_string(std::min<uint64_t>(v.size, http::kSniffLen) - 1);
    s3::Conditions first;
    first.range = range;
    first.if_match = v.etag;
    start = Clock::now();
    s3::GetResult got = co_await bucket.Get(key, first);
    Count("get", OutcomeOf(got.error), start);
    if (got.error) co_return got.error;
    std::string head;
    // Named: GCC 12 lays out a frame wrongly for a co_await inside an if's condition.
    const std::optional<s3::Error> cut = co_await got.body.ReadAll(head, http::kSniffLen);
    if (cut) co_return cut;
    type = http::DetectContentType(head);
  } else if (type.empty()) {
    type = http::DetectContentType({});
  }
  SetValidators(w, v);
  const std::optional<bool> range_allowed = http::AnswerPreconditions(w, r, v.modified);
  if (!range_allowed) co_return std::nullopt;
  w.Header().set(bhttp::field::content_type, type);
  const size_t chunk = bucket.options().read_chunk;
  http::AnswerContent(w, r, *range_allowed, v.size, [&](uint64_t offset, uint64_t length) {
    w.AddStream(std::make_shared<ObjectStream>(bucket, key, v.etag, offset, length), length, chunk);
  });
  co_return std::nullopt;
}

}  // namespace pkg::photostore
