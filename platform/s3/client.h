#pragma once
// A client of one bucket in an S3 object store, for coroutines on event loops (asio::io_context,
// one thread each). Requests are HTTP/1.1 over keep-alive connections kept per event loop and
// capped, signed with Signature Version 4 (sigv4.h); they never park a thread.
//
// Every wait is bounded by Options::timeout: a request until its answer's head has arrived
// (waiting for a free connection, connecting, writing, reading the head: all of it, retry
// included), then each read of a body chunk. A request on a kept-alive connection that breaks
// before its answer's head arrives is tried once more on a fresh connection when it is safe to
// repeat (GET, HEAD, DELETE, List); a PUT is tried again only when none of it was sent. A time-out
// is not tried again: the store is not answering, and another attempt would wait as long.
//
// Thread safety: the Client's settings are read-only after Open; a loop's connections are touched
// only by that loop's thread (no lock on the request path); the list of loops with connections is
// guarded by a mutex. Destroy the Client only once no loop runs its requests any more.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::s3 {

namespace asio = boost::asio;

struct Options {
  // "http://host:port" or "https://host[:port]"; a path after the authority is not allowed.
  std::string endpoint = {};
  std::string region = "us-east-1";
  std::string bucket = {};
  std::string access_key = {};
  std::string secret_key = {};  // never logged, never part of an error text
  // Path style: http://host/bucket/key; otherwise virtual-hosted: http://bucket.host/key.
  bool path_style = true;
  // A request's time until its answer's head, then the time for each body chunk.
  std::chrono::milliseconds timeout{10000};
  // Connections per event loop, idle and in use; a request that finds them all busy waits in line
  // (within its `timeout`). Idle connections beyond max_idle are closed, and so is one left idle
  // longer than idle_timeout (stores close idle connections on their side too).
  size_t max_open = 64;
  size_t max_idle = 16;
  std::chrono::milliseconds idle_timeout{20000};
  // The largest body the client holds whole: error answers and List answers (a larger one is
  // refused as kTooLarge). Object bodies are never held whole: Get streams them in chunks of at
  // most read_chunk bytes.
  size_t max_held_body = 4u << 20;
  size_t read_chunk = 64u << 10;
  // Also send Content-MD5 on PUT. The signed x-amz-content-sha256 is always sent, and the
  // gateway tested here refuses a body that does not match it; MD5 costs twice the SHA-256's
  // CPU, so it is for stores that check Content-MD5 alone.
  bool content_md5 = false;
  // For an https endpoint: a CA bundle (PEM) to trust instead of the system's.
  std::string ca_file = {};
};

// Codes of failures without an answer from the store (Error::status 0).
inline constexpr std::string_view kTimedOut = "TimedOut";        // a wait passed Options::timeout
inline constexpr std::string_view kUnreachable = "Unreachable";  // no connection could be made
inline constexpr std::string_view kBroken = "ConnectionBroken";  // the connection failed mid-request
inline constexpr std::string_view kBadAnswer = "BadAnswer";      // the answer was not valid HTTP/S3
inline constexpr std::string_view kTooLarge = "TooLarge";        // a body over Options::max_held_body
inline constexpr std::string_view kBusy = "Busy";                // no free connection within the time-out
// Refused before sending: a key that is empty, over 1024 bytes, holds a control character or a
// "." or ".." segment (which servers and proxies on the way may resolve to another name).
inline constexpr std::string_view kInvalidKey = "InvalidKey";
// Refused before sending: a header value (Conditions, content type) with a line break or NUL.
inline constexpr std::string_view kInvalidArgument = "InvalidArgument";

// A failed request: the store's refusal (status and code) or no answer at all (status 0).
struct Error {
  unsigned status = 0;  // the store's HTTP status; 0 when no answer came
  // The store's error code ("NoSuchKey", "PreconditionFailed", "SignatureDoesNotMatch",
  // "BadDigest", "InvalidRange", "AccessDenied", …), or one of the k… codes above. Answers
  // without a body (HEAD) get one from their status: 404 "NoSuchKey" ("NoSuchBucket" for
  // Probe), 412 "PreconditionFailed", 403 "AccessDenied", other statuses "" .
  std::string code = {};
  // One line for the log: operation, key, status or cause, the store's message and request id.
  std::string message = {};

  bool answered() const { return status != 0; }
  // The store's names and texts are the server's own business (see platform::Error::internal).
  platform::Error ToError() const { return platform::InternalError(message); }
};

// What the store said about an object (HEAD and GET). Header texts are as the store sent them,
// "" when absent.
struct ObjectInfo {
  unsigned status = 0;          // 200, 206 (a range) or 304 (not modified)
  uint64_t content_length = 0;  // of this answer's body (of the range with 206; 0 with 304)
  std::string content_type = {};
  std::string content_range = {};  // with 206: "bytes 0-9/1234"
  std::string last_modified = {};  // an HTTP date
  std::string etag = {};           // with its quotes, as sent
};

// Range and precondition headers of a GET or HEAD, passed to the store as they are ("" = absent;
// the texts must outlive the call). The store answers 304 (If-None-Match, If-Modified-Since: a
// success, ObjectInfo::status 304), 412 (If-Match, If-Unmodified-Since: Error
// "PreconditionFailed"), 206 or 416 for the range (Error "InvalidRange"). If-Range is decided by
// the client (the store may ignore it): when the answer's strong entity tag or Last-Modified
// is not the one named, the whole object comes instead (200). Views only, so that a braced temporary in an awaited call
// is safe (GCC 12 destroys such temporaries twice when they own memory).
struct Conditions {
  std::string_view range = {};
  std::string_view if_match = {};
  std::string_view if_none_match = {};
  std::string_view if_modified_since = {};
  std::string_view if_unmodified_since = {};
  std::string_view if_range = {};
};

namespace detail {
class Conn;
class Pool;
}  // namespace detail

// The rest of a GET answer, read chunk by chunk on the loop that started the GET. Dropped before
// its end, it closes its connection (which cannot serve another request); read to the end, the
// connection goes back for reuse.
class Body {
 public:
  Body() = default;
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  ~Body();

  // The next chunk (at most Options::read_chunk bytes), valid until the next call or the Body's
  // end; empty once the body is complete (done() is then true). A failure ends the body.
  asio::awaitable<std::pair<std::string_view, std::optional<Error>>> Read();
  // Appends the whole rest to out; more than max bytes in all fails as kTooLarge.
  asio::awaitable<std::optional<Error>> ReadAll(std::string& out, size_t max);
  bool done() const;

 private:
  friend class Client;
  struct State;
  std::unique_ptr<State> state_;
};

struct GetResult {
  ObjectInfo info;
  std::optional<Error> error;
  Body body;  // empty and done with an error, with HEAD-like answers (304) and empty objects
};

// Views only, as Conditions.
struct PutOptions {
  std::string_view content_type = "application/octet-stream";
  // Only if no object of that key exists (If-None-Match: *): one there gives 412
  // "PreconditionFailed" from a store that honours it.
  bool if_none_match_star = false;
};

struct PutResult {
  std::string etag = {};  // with its quotes, as sent (MD5 hex of the body for a simple PUT)
  std::optional<Error> error;
};

struct ListEntry {
  std::string key = {};
  uint64_t size = 0;
  std::string etag = {};
  std::string last_modified = {};  // ISO 8601, as List gives it
};

struct ListResult {
  std::vector<ListEntry> objects;  // in key order
  std::string next = {};           // continuation for the next page; "" after the last
  std::optional<Error> error;
};

class Client {
 public:
  // Checks the settings (endpoint URL, bucket, keys) without connecting.
  static platform::Result<Client> Open(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Keys are object names as they are (UTF-8, "/" separating folders); the client encodes them.
  // Their bytes must outlive the call: await at once.

  // HEAD of an object: its length, type, date and entity tag, or an Error (404 "NoSuchKey").
  asio::awaitable<std::pair<ObjectInfo, std::optional<Error>>> Head(std::string_view key,
                                                                    const Conditions& conditions = {});
  // GET of an object: the head once it arrives (info), the body to be read from `body`.
  asio::awaitable<GetResult> Get(std::string_view key, const Conditions& conditions = {});
  // PUT of a whole object, its SHA-256 (and with Options::content_md5 its MD5) sent along, so
  // that the store refuses a body that arrives altered. The bytes must outlive the call.
  asio::awaitable<PutResult> Put(std::string_view key, std::string_view bytes, const PutOptions& options = {});
  // DELETE of an object; deleting a missing one succeeds (the store answers 204 either way).
  asio::awaitable<std::optional<Error>> Delete(std::string_view key);
  // One page (at most max_keys, 1 to 1000) of the keys under prefix, in key order, continuing
  // after `continuation` (the `next` of the page before; "" for the first).
  asio::awaitable<ListResult> List(std::string_view prefix, std::string_view continuation = {},
                                   unsigned max_keys = 1000);
  // HEAD of the bucket: whether the store answers and lets these keys in (for readiness).
  asio::awaitable<std::optional<Error>> Probe();

  struct Stats {
    size_t open = 0;  // connections open (idle, in use and being made), all loops
    size_t idle = 0;
    size_t loops = 0;  // event loops with connections
  };
  Stats GetStats() const;
  const Options& options() const;

  struct Core;

 private:
  explicit Client(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace platform::s3
