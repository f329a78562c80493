/*
 * Runs object-store operations as coroutines over pooled HTTP connections. Client::Open turns the
 * options into a Target that stays const inside a shared Core. An operation describes its request
 * as a Call; Send finds the pool of the running event loop, signs and writes the request, and
 * returns an Exchange once the answer's head is in. The operation then turns a refusal into an
 * Error, reads a small answer whole, or hands connection and parser to a Body that streams the
 * object. A connection goes back for reuse only after its answer was read to the end; otherwise it
 * is discarded.
 */
#include "platform/s3/client.h"

// GCC 12 pairs the coroutine frame's inlined aligned_alloc with the frame's own operator delete
// and warns; asio allocates and frees the frame through matching calls.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <mutex>

#include "platform/s3/conn.h"
#include "platform/s3/pool.h"
#include "platform/s3/s3_metrics.h"
#include "platform/s3/sigv4.h"
#include "platform/s3/xml.h"

namespace platform::s3 {

using detail::Conn;
using detail::Failure;
using detail::Io;
using detail::Op;
using detail::Parser;
using detail::Pool;
using detail::Request;
using detail::Target;
namespace http = detail::http;
using Clock = std::chrono::steady_clock;

namespace {

// Payload hash of calls without a body, so nothing is hashed for them. Put replaces it with the
// hash of its bytes.
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Declared ahead because Core holds pointers to it while the class itself needs Core complete.
class PoolService;

}  // namespace

// What a Client shares with the loops it runs on. The raw pointers own nothing: a PoolService
// entry owns the pool and also holds this Core, so shared ownership in both directions would be a
// cycle that never frees.
struct Client::Core {
  std::shared_ptr<const Target> target;
  mutable std::mutex mu;  // guards pools: which loop has which pool
  std::vector<std::pair<PoolService*, Pool*>> pools;
};

namespace {

// The pools of one event loop, one per Client, living as long as the loop or the Client,
// whichever ends first (and as long as a Body still reading through one).
class PoolService : public asio::execution_context::service {
 public:
  using key_type = PoolService;
  // use_service finds the service in a context by this id, so one context has at most one
  // PoolService.
  static inline asio::execution_context::id id;

  explicit PoolService(asio::execution_context& ctx) : service(ctx) {}

  // Only the loop's own thread calls this.
  const std::shared_ptr<Pool>& For(const std::shared_ptr<Client::Core>& core, const asio::any_io_executor& ex) {
    // A linear search, since a loop has one entry per Client that has used it.
    for (auto& e : entries_) {
      if (e.core.get() == core.get()) return e.pool;
    }
    auto pool = std::make_shared<Pool>(core->target, ex);
    // The order is the core's mutex first, then mu_, the same as when ~Client calls Remove. Taking
    // them the other way round could deadlock with a Client ending on another thread. Both are
    // held over the two insertions, so an ending Client finds the pool in both lists or in
    // neither.
    std::lock_guard lock(core->mu);
    core->pools.emplace_back(this, pool.get());
    std::lock_guard own(mu_);
    entries_.push_back(Entry{core, std::move(pool)});
    return entries_.back().pool;
  }

  // The Client ends (its core's mutex held): its pool goes.
  void Remove(const Client::Core* core) {
    // Declared before the lock, so it is destroyed after mu_ is released: closing connections does
    // not happen under that mutex.
    std::shared_ptr<Pool> gone;
    std::lock_guard own(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->core.get() == core) {
        gone = std::move(it->pool);
        entries_.erase(it);
        break;
      }
    }
    // The pool closes its idle connections here, or when a Body still reading through it ends.
  }

 private:
  struct Entry {
    std::shared_ptr<Client::Core> core;
    std::shared_ptr<Pool> pool;
  };

  // The loop ends: its pools go.
  void shutdown() override {
    // The entries are swapped out first so that mu_ is free again before a core's mutex is taken;
    // holding both here would reverse the order used by For and Remove. The local vector keeps
    // pools and cores alive until the loop below has removed the raw pointers to them.
    std::vector<Entry> entries;
    {
      std::lock_guard own(mu_);
      entries.swap(entries_);
    }
    for (Entry& e : entries) {
      e.pool->Shutdown();
      std::lock_guard lock(e.core->mu);
      auto& pools = e.core->pools;
      pools.erase(std::remove_if(pools.begin(), pools.end(), [this](auto& p) { return p.first == this; }), pools.end());
    }
  }

  std::mutex mu_;  // guards changes to entries_ against the other thread that may end a Client
  std::vector<Entry> entries_;
};

// For returns a reference into entries_, which a later insertion or removal can invalidate.
// Returning by value copies the shared_ptr, so a request keeps its pool while it is suspended.
std::shared_ptr<Pool> PoolOfLoop(const std::shared_ptr<Client::Core>& core, const asio::any_io_executor& ex) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  return asio::use_service<PoolService>(ctx).For(core, ex);
}

std::string_view MethodName(http::verb v) { return http::to_string(v); }

// Refuses bytes that would end a header line early or cut it short. The explicit length 3 is
// needed: without it the view would stop before the NUL. An empty value passes.
bool HeaderValueOk(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Accepts 1 to 1024 bytes without control characters and without a path segment that is "." or
// "..", since URL handling may fold such segments and so name another object. Empty segments pass,
// so "a//b" and "a/" are valid. Open applies the same test to the bucket name.
bool KeyOk(std::string_view key) {
  if (key.empty() || key.size() > 1024) return false;
  for (char ch : key) {
    // Where char is signed, bytes of UTF-8 text from 0x80 up are negative and would count as
    // control characters without this cast.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
  }
  size_t start = 0;
  // With <= the empty segment after a trailing slash is visited too. The last segment sets end to
  // key.size(), so start becomes size + 1 and the loop ends: for "a/b" start goes 0, 2, 4.
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view segment = key.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// One request as the operations describe it; Send signs and sends it.
struct Call {
  Op op;
  http::verb method;
  std::string path;  // encoded
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // sent and signed beside the standard ones
  std::string_view body;
  std::string_view payload_hash = kEmptySha256;
  // Empty for calls on the bucket itself, which also makes a 404 read as NoSuchBucket instead of
  // NoSuchKey.
  std::string_view key;  // for messages
  // Whether the request may be sent again although the store may already have acted on it.
  bool repeatable = true;
};

// A request whose answer's head has arrived (or the error that ended it).
struct Exchange {
  std::shared_ptr<Pool> pool;
  std::shared_ptr<Conn> conn;
  std::unique_ptr<Parser> parser;
  std::optional<Error> error;
  unsigned status() const { return parser ? parser->get().result_int() : 0; }
};

std::string Prefix(std::string_view method, std::string_view key) {
  std::string m = "s3: ";
  m.append(method);
  if (!key.empty()) m.append(" ").append(key);
  m.append(": ");
  return m;
}

Error Refused(std::string_view code, std::string message) {
  Error e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

// Describes a failure of the connection, as opposed to an answer in which the store refuses. The
// text names the endpoint's display form and, except for a time-out, the system's reason.
Error FromIo(std::string_view method, std::string_view key, const Target& t, const Io& io) {
  Error e;
  e.message = Prefix(method, key);
  switch (io.failure) {
    case Failure::kTimedOut:
      e.code = kTimedOut;
      e.message.append("no answer from ").append(t.display).append(" within ");
      e.message.append(std::to_string(t.options.timeout.count())).append(" ms");
      break;
    case Failure::kUnreachable:
      e.code = kUnreachable;
      e.message.append("cannot connect to ").append(t.display).append(": ").append(io.ec.message());
      break;
    case Failure::kBadAnswer:
      e.code = kBadAnswer;
      e.message.append("bad answer from ").append(t.display).append(": ").append(io.ec.message());
      break;
    case Failure::kBroken:
    case Failure::kNone:
      e.code = kBroken;
      e.message.append("connection to ").append(t.display).append(" broken: ").append(io.ec.message());
      break;
  }
  return e;
}

// The connection back for reuse when its answer is complete and it may stay open; else closed.
void Release(Exchange& ex) {
  if (!ex.conn) return;
  if (ex.parser && ex.parser->is_done() && ex.parser->keep_alive())
    ex.pool->Put(std::move(ex.conn));
  else
    ex.pool->Discard(std::move(ex.conn));
}

// Reads the rest of the answer into out; more than max bytes fails as kTooLarge.
asio::awaitable<std::optional<Error>> ReadWhole(Exchange& ex, const Target& t, std::string_view method,
                                                std::string_view key, std::string& out, size_t max) {
  // Callers pass an empty out, and anything already in it would count towards max. With max 100
  // the first room is 101: a body of 100 bytes leaves out at 100 and passes, one of 150 fills 101
  // and is refused without reading the rest.
  while (!ex.parser->is_done()) {
    // One byte beyond max tells a body of exactly max bytes from a longer one.
    size_t room = std::min<size_t>(max + 1 - out.size(), 64 << 10);
    size_t before = out.size();
    out.resize(before + room);
    auto& body = ex.parser->get().body();
    body.data = out.data() + before;
    body.size = room;
    body.more = true;
    // The time limit starts anew for each read, so a long answer that keeps arriving is not cut
    // off.
    Io io = co_await ex.conn->ReadBody(*ex.parser, Clock::now() + t.options.timeout);
    // The parser lowers body.size by what it wrote, so it now holds the unused room. Cutting that
    // off leaves just the received bytes, also when the read failed.
    out.resize(before + room - body.size);
    if (io.failure != Failure::kNone) {
      ex.pool->Discard(std::move(ex.conn));
      co_return FromIo(method, key, t, io);
    }
    if (out.size() > max) {
      ex.pool->Discard(std::move(ex.conn));
      co_return Refused(kTooLarge, Prefix(method, key) + "answer over " + std::to_string(max) + " bytes");
    }
  }
  co_return std::nullopt;
}

// Stands in when there is no usable error body, as with HEAD. A status not listed gives an empty
// code, and callers then have the status alone.
std::string_view CodeOfStatus(unsigned status, bool bucket) {
  switch (status) {
    case 404: return bucket ? "NoSuchBucket" : "NoSuchKey";
    case 412: return "PreconditionFailed";
    case 403: return "AccessDenied";
    default: return "";
  }
}

// The store refused: its status with the code and message of its error body (or, for answers
// without one, a code from the status). The connection is released.
asio::awaitable<Error> StoreError(Exchange& ex, const Target& t, const Call& call) {
  Error e;
  e.status = ex.status();
  std::string body;
  std::optional<detail::ErrorBody> parsed;
  // An answer to HEAD has no body, so parsed stays empty and the code comes from the status.
  if (call.method != http::verb::head) {
    if (auto err = co_await ReadWhole(ex, t, MethodName(call.method), call.key, body, t.options.max_held_body)) {
      // The status stands; the body was lost.
      err->status = e.status;
      if (err->code != kTooLarge) err->code = std::string(CodeOfStatus(e.status, call.key.empty()));
      co_return *err;
    }
    parsed = detail::ParseErrorBody(body);
  }
  Release(ex);
  // Builds for example "s3: HEAD a.txt: 404 NoSuchKey"; the store's own message and request id
  // follow when the error body has them.
  e.message = Prefix(MethodName(call.method), call.key);
  e.message.append(std::to_string(e.status));
  if (parsed && !parsed->code.empty()) {
    e.code = std::move(parsed->code);
  } else {
    e.code = std::string(CodeOfStatus(e.status, call.key.empty()));
  }
  if (!e.code.empty()) e.message.append(" ").append(e.code);
  if (parsed && !parsed->message.empty()) e.message.append(": ").append(parsed->message);
  if (parsed && !parsed->request_id.empty()) e.message.append(" (request ").append(parsed->request_id).append(")");
  co_return e;
}

std::string HeaderText(const http::response_header<>& h, http::field f) {
  auto it = h.find(f);
  return it == h.end() ? std::string() : std::string(it->value());
}

ObjectInfo InfoOf(const Parser& parser, bool head) {
  const auto& h = parser.get().base();
  ObjectInfo info;
  info.status = h.result_int();
  if (head) {
    // HEAD's Content-Length is the object's (the answer itself has no body).
    std::string length = HeaderText(h, http::field::content_length);
    // A missing, malformed or too large number leaves content_length at its initial value.
    std::from_chars(length.data(), length.data() + length.size(), info.content_length);
  } else {
    // For a 206 this is the length of the part sent; the size of the whole object is in
    // content_range.
    info.content_length = parser.content_length().value_or(0);
  }
  info.content_type = HeaderText(h, http::field::content_type);
  info.content_range = HeaderText(h, http::field::content_range);
  info.last_modified = HeaderText(h, http::field::last_modified);
  info.etag = HeaderText(h, http::field::etag);
  return info;
}

// A 304 answers a condition the caller set, so it is passed on as a result. Other 3xx answers are
// failures: redirects are not followed.
bool Failed(unsigned status) { return status >= 300 && status != 304; }

// Signs and sends the request and reads its answer's head, trying once more on a fresh connection
// where that is safe (see client.h).
asio::awaitable<Exchange> Send(const std::shared_ptr<Client::Core>& core, const Call& call) {
  const Target& t = *core->target;
  Exchange ex;
  ex.pool = PoolOfLoop(core, co_await asio::this_coro::executor);
  std::string target = call.path;
  if (!call.query.empty()) target.append("?").append(CanonicalQuery(call.query));
  std::string_view method = MethodName(call.method);
  // One deadline covers both attempts: waiting for a connection, writing and reading the head.
  // With a time-out of 1000 ms, a first attempt that breaks after 700 ms leaves 300 ms for the
  // second.
  const auto deadline = Clock::now() + t.options.timeout;
  // The second attempt is reached only when the first used a connection that had served before,
  // because such a connection may have been closed by the other side while it was idle.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Pool::Lease lease = co_await ex.pool->Acquire(attempt > 0, deadline);
    if (lease.busy) {
      ex.error = Refused(kBusy, Prefix(method, call.key) + "no free connection to " + t.display + " within " +
                                    std::to_string(t.options.timeout.count()) + " ms");
      co_return ex;
    }
    if (!lease.conn) {
      ex.error = FromIo(method, call.key, t, lease.io);
      co_return ex;
    }
    ex.conn = std::move(lease.conn);

    // Built anew for each attempt, because the signature covers the time and a repeated request
    // needs a current one.
    Request req;
    req.method(call.method);
    req.target(target);
    req.version(11);
    // One reading for the header and the signature: two could fall on both sides of a second,
    // and the store then refuses the signature (SignatureDoesNotMatch).
    const auto now = std::chrono::system_clock::now();
    const std::string amz_date = AmzDate(now);
    SignRequest sign;
    sign.method = method;
    sign.path = call.path;
    sign.query = call.query;
    sign.headers.reserve(call.headers.size() + 3);
    sign.headers.emplace_back("host", t.host_header);
    sign.headers.emplace_back("x-amz-content-sha256", std::string(call.payload_hash));
    sign.headers.emplace_back("x-amz-date", amz_date);
    for (const auto& h : call.headers) sign.headers.push_back(h);
    sign.payload_hash = call.payload_hash;
    sign.time = now;
    sign.region = t.options.region;
    Signature sig = Sign(sign, Credentials{t.options.access_key, t.options.secret_key});
    // Sends the same list that was signed. A header changed or dropped between signing and sending
    // would make the signature fail.
    for (const auto& [name, value] : sign.headers) req.set(name, value);
    req.set(http::field::authorization, sig.authorization);
    // The body is a view of the caller's bytes, not a copy, so they must stay unchanged until the
    // write ends.
    req.body() = http::span_body<const char>::value_type(call.body.data(), call.body.size());
    // A PUT of an empty object still states a length of 0; other calls without a body send no
    // Content-Length.
    if (call.method == http::verb::put || !call.body.empty()) req.content_length(call.body.size());

    Io io = co_await ex.conn->Write(req, deadline);
    // After a failed write on a reused connection a repeatable call goes again. A Put, which is
    // not repeatable, does so only when io.bytes is 0: once part of it has left, the error is
    // returned.
    if (io.failure != Failure::kNone) {
      ex.pool->Discard(std::move(ex.conn));
      // A dead kept-alive connection refuses the first bytes; none of the request arrived.
      if (io.failure != Failure::kTimedOut && lease.reused && (call.repeatable || io.bytes == 0)) continue;
      ex.error = FromIo(method, call.key, t, io);
      co_return ex;
    }
    detail::CountSent(call.body.size());
    ex.parser = std::make_unique<Parser>();
    ex.parser->body_limit(boost::none);  // object bodies are streamed, never held
    // Without this the parser would wait for as many bytes as Content-Length says, which an answer
    // to HEAD never sends.
    if (call.method == http::verb::head) ex.parser->skip(true);
    io = co_await ex.conn->ReadHead(*ex.parser, deadline);
    if (io.failure != Failure::kNone) {
      ex.pool->Discard(std::move(ex.conn));
      ex.parser.reset();
      // Here the whole request was written, so the store may have carried it out, and only a
      // repeatable call goes again. A time-out has used up the deadline, and a bad answer shows
      // that the other side was alive, so neither is retried.
      if (io.failure != Failure::kTimedOut && io.failure != Failure::kBadAnswer && lease.reused && call.repeatable) {
        continue;
      }
      ex.error = FromIo(method, call.key, t, io);
      co_return ex;
    }
    co_return ex;
  }
  co_return ex;  // not reached: the second attempt returns
}

// With the prefix "/photos" and the key "cat.jpg" this gives "/photos/cat.jpg"; with an empty
// prefix, where the host names the bucket, "/cat.jpg".
std::string ObjectPath(const Target& t, std::string_view key) {
  std::string path = t.path_prefix;
  path.push_back('/');
  path.append(UriEncode(key, true));
  return path;
}

// The key is left out of the message, so control bytes or great length in it do not travel into
// the error text.
std::optional<Error> CheckKey(std::string_view method, std::string_view key) {
  if (KeyOk(key)) return std::nullopt;
  return Refused(kInvalidKey, Prefix(method, "") + "invalid object key");
}

// Appends a header for each condition that is set. After an error, headers may hold those added
// before the bad one, so the caller must give up the call.
std::optional<Error> AddConditions(const Conditions& c, std::vector<std::pair<std::string, std::string>>& headers,
                                   std::string_view method) {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"range", c.range},
      {"if-match", c.if_match},
      {"if-none-match", c.if_none_match},
      {"if-modified-since", c.if_modified_since},
      {"if-unmodified-since", c.if_unmodified_since},
      {"if-range", c.if_range},
  };
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    if (!HeaderValueOk(value)) {
      return Refused(kInvalidArgument, Prefix(method, "") + "line break in the " + std::string(name) + " header");
    }
    headers.emplace_back(name, value);
  }
  return std::nullopt;
}

// Whether an If-Range value names the answer's validator: the same strong entity tag, or the
// same Last-Modified date (as text: stores write one form).
bool IfRangeHolds(std::string_view value, const Parser& parser) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const auto& h = parser.get().base();
  // A weak tag does not promise equal bytes, so parts of two versions could be joined; it never
  // holds. A weak tag in the answer fails the next test too, as its text starts with W/ and not
  // with a quote.
  if (value.starts_with("W/")) return false;
  if (value.starts_with("\"")) return HeaderText(h, http::field::etag) == value;
  return HeaderText(h, http::field::last_modified) == value;
}

// The operations call this once a request was tried. Arguments refused before Send return earlier
// and are not counted.
void Count(Op op, Clock::time_point start, const std::optional<Error>& error, unsigned status) {
  detail::CountRequest(op, detail::OutcomeOf(error, status), Clock::now() - start);
}

}  // namespace

// ---- Body

struct Body::State {
  std::shared_ptr<const Target> target;
  std::shared_ptr<Pool> pool;
  std::shared_ptr<Conn> conn;
  std::unique_ptr<Parser> parser;
  std::unique_ptr<char[]> chunk;
  std::string key;  // for messages
  bool done = false;

  // Moves the parts into an Exchange so that Release decides between reuse and closing. Afterwards
  // pool, conn, parser and chunk are empty, and done keeps the other methods from using them.
  void Finish() {
    done = true;
    Exchange ex{std::move(pool), std::move(conn), std::move(parser), std::nullopt};
    Release(ex);
    chunk.reset();
  }
};

Body::Body(Body&&) noexcept = default;
Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    // Moving the old state into a local runs ~Body on it, which discards a connection that is
    // still being read. Assigning state_ directly would free the state without telling the pool.
    Body gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

// The rest of the object is unread, so the connection cannot be reused. Nothing is left to do when
// Finish or an error has already given it up.
Body::~Body() {
  if (state_ && !state_->done && state_->conn) state_->pool->Discard(std::move(state_->conn));
}

// A Body without state counts as read to the end: one moved from, or one from an answer that had
// no body.
bool Body::done() const { return !state_ || state_->done; }

// Returns the next piece as a view into chunk, valid until the next Read or the end of the Body.
// An empty view without an error means the end. After an error the Body is done, so a further Read
// looks like a normal end; the error must be checked when it is returned.
asio::awaitable<std::pair<std::string_view, std::optional<Error>>> Body::Read() {
  using Out = std::pair<std::string_view, std::optional<Error>>;
  if (done()) co_return Out{};
  State& s = *state_;
  const Options& o = s.target->options;
  while (!s.parser->is_done()) {
    auto& body = s.parser->get().body();
    body.data = s.chunk.get();
    body.size = o.read_chunk;
    body.more = true;
    Io io = co_await s.conn->ReadBody(*s.parser, Clock::now() + o.timeout);
    size_t n = o.read_chunk - body.size;
    if (io.failure != Failure::kNone) {
      s.done = true;
      s.pool->Discard(std::move(s.conn));
      co_return Out{std::string_view(), FromIo("GET", s.key, *s.target, io)};
    }
    // A read may take in bytes that carry no content. Returning an empty view here would tell the
    // caller that the object has ended.
    if (n == 0) continue;
    detail::CountReceived(n);
    // The chunk stays valid after Finish: only the connection goes back.
    std::unique_ptr<char[]> keep;
    if (s.parser->is_done()) {
      keep = std::move(s.chunk);
      s.Finish();
      s.chunk = std::move(keep);
    }
    co_return Out{std::string_view(s.chunk.get(), n), std::nullopt};
  }
  s.Finish();
  co_return Out{};
}

asio::awaitable<std::optional<Error>> Body::ReadAll(std::string& out, size_t max) {
  // max applies to what this call adds, not to what out held before.
  size_t start = out.size();
  while (!done()) {
    auto [chunk, err] = co_await Read();
    if (err) co_return err;
    // Tested before appending, so out never grows past the limit. With max 10 and 8 bytes added, a
    // chunk of 4 makes 12 and is refused; out keeps the 8.
    if (out.size() - start + chunk.size() > max) {
      std::string key = state_ ? state_->key : std::string();
      // When the chunk over the limit was the last one, Read has already given the connection
      // back.
      if (state_ && !state_->done) {
        state_->done = true;
        state_->pool->Discard(std::move(state_->conn));
      }
      co_return Refused(kTooLarge, Prefix("GET", key) + "object over " + std::to_string(max) + " bytes");
    }
    out.append(chunk);
  }
  co_return std::nullopt;
}

// ---- Client

Client::Client(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Operations in progress refer to core_ by reference, so they must have ended before the Client
// does. The core's mutex is held across the Remove calls, so a loop shutting down at the same time
// waits before it changes the list.
Client::~Client() {
  std::lock_guard lock(core_->mu);
  for (auto& [service, pool] : core_->pools) service->Remove(core_.get());
  core_->pools.clear();
}

platform::Result<Client> Client::Open(Options o) {
  using R = platform::Result<Client>;
  auto bad = [&](std::string why) { return R::Fail("s3: " + why); };
  auto url = boost::urls::parse_uri(o.endpoint);
  if (!url) return bad("endpoint is not a URL (http://host:port)");
  auto target = std::make_shared<Target>();
  std::string scheme(url->scheme());
  // URL schemes ignore case, so "HTTPS" is accepted as https.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return bad("endpoint must start with http:// or https://");
  target->tls = scheme == "https";
  if (url->has_userinfo()) return bad("endpoint must not hold credentials");
  // The path belongs to bucket and key, and the query to the operations, so an endpoint with
  // either would be ambiguous. A lone "/" is accepted.
  if (url->has_query() || url->has_fragment() || !(url->path().empty() || url->path() == "/")) {
    return bad("endpoint must be only scheme, host and port");
  }
  // An IPv6 host is stored without its brackets; display and the Host header keep them, because a
  // port follows there.
  if (url->host_type() == boost::urls::host_type::ipv6)
    target->host = url->host_ipv6_address().to_string();
  else
    target->host = url->host();
  if (target->host.empty()) return bad("endpoint has no host");
  if (url->has_port()) {
    // The URL parser also gives 0 for a number too large for a port.
    if (url->port_number() == 0) return bad("endpoint's port must be 1 to 65535");
    target->port = std::to_string(url->port_number());
  } else {
    target->port = target->tls ? "443" : "80";
  }
  // Keeps the port as written, so a default port is not added to the Host header, which is signed.
  // For an https endpoint "store" the header is "store" while display is "store:443".
  std::string authority(url->encoded_host_and_port());
  target->display = std::string(url->encoded_host()) + ":" + target->port;
  // The bucket becomes a part of the host name or one path segment, so characters that would end
  // either are refused.
  if (o.bucket.empty() || o.bucket.size() > 255 || !KeyOk(o.bucket) ||
      o.bucket.find_first_of("/?# ") != std::string::npos) {
    return bad("bucket name missing or invalid");
  }
  if (o.access_key.empty() || o.secret_key.empty()) return bad("access key and secret key are required");
  // Access key and region are both part of the Authorization header that the signature produces.
  if (!HeaderValueOk(o.access_key) || !HeaderValueOk(o.region) || o.region.empty()) {
    return bad("access key or region holds a line break");
  }
  if (o.timeout <= std::chrono::milliseconds::zero()) return bad("time-out must be positive");
  if (o.max_open == 0) return bad("max_open must be at least 1");
  // Out-of-range sizes are adjusted, not refused: a read_chunk of 100 becomes 1024, and a max_idle
  // of 50 with max_open 8 becomes 8. A read_chunk of 0 would leave Body::Read without room to make
  // progress.
  o.max_idle = std::min(o.max_idle, o.max_open);
  o.read_chunk = std::clamp<size_t>(o.read_chunk, 1024, 16u << 20);
  o.max_held_body = std::max<size_t>(o.max_held_body, 64 << 10);
  // For bucket "photos" on host "store", port 9000: path style keeps "store:9000" as Host header
  // and puts "/photos" before the key. Otherwise the header is "photos.store:9000", the host
  // "photos.store", and path_prefix stays empty.
  if (o.path_style) {
    target->host_header = authority;
    target->path_prefix = "/" + UriEncode(o.bucket, false);
  } else {
    target->host_header = o.bucket + "." + authority;
    target->host = o.bucket + "." + target->host;
  }
  if (target->tls) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    ctx->set_verify_mode(asio::ssl::verify_peer, ec);
    // A given ca_file is used in place of the system's authorities, not beside them. Loading here
    // makes a bad file fail Open instead of the first request.
    if (o.ca_file.empty())
      ctx->set_default_verify_paths(ec);
    else
      ctx->load_verify_file(o.ca_file, ec);
    if (ec) return bad("cannot load the certificate authorities: " + ec.message());
    target->tls_context = std::move(ctx);
  }
  // Must stay after the last use of o, which is empty-handed from here on. Once in the Core the
  // target is const, so loops on different threads read it without a lock.
  target->options = std::move(o);
  auto core = std::make_shared<Core>();
  core->target = std::move(target);
  return R::Ok(std::unique_ptr<Client>(new Client(std::move(core))));
}

asio::awaitable<std::pair<ObjectInfo, std::optional<Error>>> Client::Head(std::string_view key,
                                                                          const Conditions& conditions) {
  using Out = std::pair<ObjectInfo, std::optional<Error>>;
  const auto start = Clock::now();
  // Marked repeatable because a HEAD changes nothing in the store.
  Call call{Op::kHead, http::verb::head, {}, {}, {}, {}, kEmptySha256, key, true};
  if (auto err = CheckKey("HEAD", key)) co_return Out{{}, std::move(err)};
  if (auto err = AddConditions(conditions, call.headers, "HEAD")) co_return Out{{}, std::move(err)};
  call.path = ObjectPath(*core_->target, key);
  Exchange ex = co_await Send(core_, call);
  Out out;
  if (ex.error) {
    out.second = std::move(ex.error);
  } else if (Failed(ex.status())) {
    out.second = co_await StoreError(ex, *core_->target, call);
  } else {
    out.first = InfoOf(*ex.parser, true);
    Release(ex);
  }
  Count(Op::kHead, start, out.second, out.first.status);
  co_return out;
}

asio::awaitable<GetResult> Client::Get(std::string_view key, const Conditions& conditions) {
  const auto start = Clock::now();
  GetResult out;
  Call call{Op::kGet, http::verb::get, {}, {}, {}, {}, kEmptySha256, key, true};
  if (auto err = CheckKey("GET", key)) {
    out.error = std::move(err);
    co_return out;
  }
  call.path = ObjectPath(*core_->target, key);
  // If-Range is decided here (the store may ignore it): the range is asked for, and when the
  // answer's validator is not the one named, the whole object instead.
  Conditions sent = conditions;
  sent.if_range = {};
  Exchange ex;
  // Asks twice only when a 206 comes from another version than if_range names. With if_range "v1"
  // in quotes and the object now at "v2", the first answer is dropped and the second request,
  // without a range, gets the whole object. The other conditions are sent both times.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // AddConditions appends, so the headers of the first round would otherwise be sent again, the
    // range among them.
    call.headers.clear();
    if (attempt > 0) sent.range = {};
    if (auto err = AddConditions(sent, call.headers, "GET")) {
      out.error = std::move(err);
      co_return out;
    }
    ex = co_await Send(core_, call);
    if (ex.error || ex.status() != 206 || conditions.if_range.empty() ||
        IfRangeHolds(conditions.if_range, *ex.parser)) {
      break;
    }
    ex.pool->Discard(std::move(ex.conn));  // the range is not wanted
  }
  if (ex.error) {
    out.error = std::move(ex.error);
  } else if (Failed(ex.status())) {
    out.error = co_await StoreError(ex, *core_->target, call);
  } else if (ex.status() != 304 && !ex.parser->content_length()) {
    // Without a length InfoOf would report 0 for an object that has bytes, so such an answer is
    // refused before the caller sees it.
    ex.pool->Discard(std::move(ex.conn));
    out.error = Refused(kBadAnswer, Prefix("GET", key) + "answer without Content-Length");
  } else {
    out.info = InfoOf(*ex.parser, false);
    // A 304 or an empty object is complete with its head. The connection goes back at once and the
    // body stays without state, which reads as done.
    if (ex.parser->is_done()) {
      Release(ex);
    } else {
      // From here the connection belongs to the Body and is not free for other requests until the
      // object is read to its end or the Body is destroyed.
      auto state = std::make_unique<Body::State>();
      state->target = core_->target;
      state->pool = std::move(ex.pool);
      state->conn = std::move(ex.conn);
      state->parser = std::move(ex.parser);
      // Body::Read offers the parser read_chunk bytes of this buffer, so both must take the size
      // from the same options.
      state->chunk = std::make_unique<char[]>(core_->target->options.read_chunk);
      state->key = std::string(key);
      out.body.state_ = std::move(state);
    }
  }
  // The parser may have moved into the Body, so the status is taken from out.info and not from ex.
  Count(Op::kGet, start, out.error, out.info.status);
  co_return out;
}

asio::awaitable<PutResult> Client::Put(std::string_view key, std::string_view bytes, const PutOptions& options) {
  const auto start = Clock::now();
  PutResult out;
  const Options& o = core_->target->options;
  // Not repeatable: if the answer was lost after the store wrote the object, a second Put with
  // if_none_match_star would meet that object and fail with 412.
  Call call{Op::kPut, http::verb::put, {}, {}, {}, bytes, kEmptySha256, key, false};
  if (auto err = CheckKey("PUT", key)) {
    out.error = std::move(err);
    co_return out;
  }
  if (!HeaderValueOk(options.content_type)) {
    out.error = Refused(kInvalidArgument, Prefix("PUT", key) + "line break in the content type");
    co_return out;
  }
  call.path = ObjectPath(*core_->target, key);
  // Must live until Send returns, because the call keeps only a view of it.
  const std::string hash = Sha256Hex(bytes);
  call.payload_hash = hash;
  if (!options.content_type.empty()) call.headers.emplace_back("content-type", options.content_type);
  if (o.content_md5) call.headers.emplace_back("content-md5", Md5Base64(bytes));
  if (options.if_none_match_star) call.headers.emplace_back("if-none-match", "*");
  Exchange ex = co_await Send(core_, call);
  if (ex.error) {
    out.error = std::move(ex.error);
  } else if (Failed(ex.status())) {
    out.error = co_await StoreError(ex, *core_->target, call);
  } else {
    out.etag = HeaderText(ex.parser->get().base(), http::field::etag);
    std::string ignored;
    // The text is not used, but the connection can be reused only once it is read. If this read
    // fails, Put returns the error together with the etag from the head.
    out.error = co_await ReadWhole(ex, *core_->target, "PUT", key, ignored, o.max_held_body);
    if (!out.error) Release(ex);
  }
  Count(Op::kPut, start, out.error, ex.status());
  co_return out;
}

asio::awaitable<std::optional<Error>> Client::Delete(std::string_view key) {
  const auto start = Clock::now();
  std::optional<Error> out;
  // Repeatable, since deleting a key twice leaves the store as deleting it once does.
  Call call{Op::kDelete, http::verb::delete_, {}, {}, {}, {}, kEmptySha256, key, true};
  if (auto err = CheckKey("DELETE", key)) co_return err;
  call.path = ObjectPath(*core_->target, key);
  Exchange ex = co_await Send(core_, call);
  if (ex.error) {
    out = std::move(ex.error);
  } else if (Failed(ex.status())) {
    out = co_await StoreError(ex, *core_->target, call);
  } else {
    std::string ignored;
    out = co_await ReadWhole(ex, *core_->target, "DELETE", key, ignored, core_->target->options.max_held_body);
    if (!out) Release(ex);
  }
  Count(Op::kDelete, start, out, ex.status());
  co_return out;
}

asio::awaitable<ListResult> Client::List(std::string_view prefix, std::string_view continuation, unsigned max_keys) {
  const auto start = Clock::now();
  const Target& t = *core_->target;
  ListResult out;
  // The key stays empty because the call is on the bucket; without a path prefix the path must
  // still be "/".
  Call call{Op::kList, http::verb::get, t.path_prefix.empty() ? "/" : t.path_prefix, {}, {}, {}, kEmptySha256, {},
            true};
  call.query.emplace_back("list-type", "2");
  // A max_keys of 0 asks for 1 key, and 5000 asks for 1000.
  call.query.emplace_back("max-keys", std::to_string(std::clamp(max_keys, 1u, 1000u)));
  if (!prefix.empty()) call.query.emplace_back("prefix", std::string(prefix));
  if (!continuation.empty()) call.query.emplace_back("continuation-token", std::string(continuation));
  Exchange ex = co_await Send(core_, call);
  if (ex.error) {
    out.error = std::move(ex.error);
  } else if (Failed(ex.status())) {
    out.error = co_await StoreError(ex, t, call);
  } else {
    std::string body;
    // A page is held in memory whole, so one larger than max_held_body fails as kTooLarge.
    out.error = co_await ReadWhole(ex, t, "LIST", prefix, body, t.options.max_held_body);
    if (!out.error) {
      Release(ex);
      if (auto page = detail::ParseListBody(body)) {
        out.objects = std::move(page->objects);
        // next is filled only when more pages follow; the caller passes it as continuation to get
        // the next one.
        if (page->truncated) out.next = std::move(page->next);
      } else {
        out.error = Refused(kBadAnswer, Prefix("LIST", prefix) + "answer is not a list of objects");
      }
    }
  }
  Count(Op::kList, start, out.error, ex.status());
  co_return out;
}

// A signed HEAD on the bucket tests connection, credentials and bucket together without reading an
// object.
asio::awaitable<std::optional<Error>> Client::Probe() {
  const auto start = Clock::now();
  const Target& t = *core_->target;
  std::optional<Error> out;
  Call call{Op::kProbe, http::verb::head, t.path_prefix.empty() ? "/" : t.path_prefix, {}, {}, {}, kEmptySha256, {},
            true};
  Exchange ex = co_await Send(core_, call);
  if (ex.error) {
    out = std::move(ex.error);
  } else if (Failed(ex.status())) {
    out = co_await StoreError(ex, t, call);
  } else {
    Release(ex);
  }
  Count(Op::kProbe, start, out, ex.status());
  co_return out;
}

Client::Stats Client::GetStats() const {
  Stats s;
  // The pools are reached by raw pointer. Both ~Client and the service's shutdown take this mutex
  // to remove those pointers before they let the pools go, so holding it keeps them valid during
  // the loop.
  std::lock_guard lock(core_->mu);
  for (auto& [service, pool] : core_->pools) {
    s.open += pool->open();
    s.idle += pool->idle();
    ++s.loops;
  }
  return s;
}

const Options& Client::options() const { return core_->target->options; }

}  // namespace platform::s3
