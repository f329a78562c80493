#pragma once
// What a handler answers: status, header fields and a body of text pieces and file ranges.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/budget.h"
#include "platform/http/file.h"

namespace platform::http {

using HijackCallback =
    std::function<void(boost::asio::ip::tcp::socket, boost::beast::http::request<boost::beast::http::string_body>)>;

// A piece of a body made while it is sent (an object read from a store): asked for chunk after
// chunk on the connection's I/O thread, each chunk written before the next is asked for, so one
// chunk at a time is held. Its waits must be bounded by the stream itself.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next bytes, valid until the next call; nullopt when the stream failed. An empty chunk
  // before the announced length is reached counts as a failure.
  virtual boost::asio::awaitable<std::optional<std::string_view>> Next() = 0;
};

// The answer is collected while the handler (and what it deferred) runs and sent once that is
// done: the head first, then each body segment in order (text from memory, file ranges with
// sendfile, streams chunk by chunk). Content-Length is the sum of the segments. One handler call
// at a time uses it, so it takes no lock.
class ResponseWriter {
 public:
  struct Segment {
    std::string text;                    // used when file and stream are null and fixed is empty
    std::shared_ptr<File> file;          // a range of an open file
    std::shared_ptr<BodyStream> stream;  // `length` bytes made while sent
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t held = 0;                        // a stream's largest chunk, charged to the answer budget while it waits
    std::string_view fixed;                   // bytes that outlive every answer (AddFixed), or kept's, not copied
    std::shared_ptr<const std::string> kept;  // bytes shared with others (AddKept)

    // Text, fixed bytes: no file range and no stream.
    bool text_only() const { return !file && !stream; }
    // The bytes of a text-only segment.
    std::string_view Bytes() const { return fixed.empty() ? std::string_view(text) : fixed; }
  };

  boost::beast::http::fields& Header() { return header_; }
  const boost::beast::http::fields& Header() const { return header_; }
  // Sets the status; the first call wins. Without a call the status is 200.
  void WriteHeader(unsigned status);
  // Appends bytes to the body (sets the status to 200 if none was set). When the handler set no
  // Content-Type, one is detected from the first 512 bytes of the body when it is sent.
  void Write(std::string_view bytes);
  void AddText(std::string bytes);
  // Appends bytes that live as long as the process (data built into the binary), without a copy.
  void AddFixed(std::string_view bytes);
  // Appends bytes shared with others (a cache's), without a copy; charged as text.
  void AddKept(std::shared_ptr<const std::string> bytes);
  void AddFileRange(std::shared_ptr<File> file, uint64_t offset, uint64_t length);
  // A stream asked for exactly `length` bytes, in chunks of at most `held` bytes (charged to the
  // budget while the answer waits for its client); a stream that ends before, or a chunk that
  // runs past, ends the connection, as the announced length cannot be met. The body's type is
  // not sniffed past a stream: set Content-Type.
  void AddStream(std::shared_ptr<BodyStream> stream, uint64_t length, uint64_t held);

  // The memory an answer holds counts against a budget shared with the server's other answers
  // (the server sets it): text is charged as Write and AddText add it, and a handler that builds
  // a large body elsewhere charges it with Reserve as it grows. An answer over the budget is given
  // up: the text is dropped and the connection ends without an answer. The first 64 KiB of each
  // answer go uncharged, so that small answers never touch the shared counter. Unset: nothing
  // is counted.
  void SetBudget(ByteBudget* budget) { budget_ = budget; }
  // Counts `bytes` as held for the answer in all (what is charged already included); false, and
  // the answer given up, when the budget refuses.
  bool Reserve(uint64_t bytes) {
    if (!over_budget_ && (budget_ == nullptr || bytes <= charged_ + kUncharged)) return true;
    return ReserveMore(bytes);
  }
  // Charges exactly `bytes` (more or less than before), for an answer that waits for its client.
  bool Settle(uint64_t bytes);
  // Gives back what was charged (the server, once the answer is sent or dropped).
  void ReleaseBudget();
  uint64_t charged() const { return charged_; }
  bool over_budget() const { return over_budget_; }

  // After the handler returns, hands the connection over to callback (on the connection's I/O
  // thread; blocking work belongs on Request::workers). Nothing collected here is sent.
  void Hijack(HijackCallback callback);
  // Ends the connection without an answer once the handler returns (a handler that failed half way).
  void Abort() { aborted_ = true; }
  // Finishes the answer asynchronously: once the handler returns, `rest` runs as a coroutine on
  // the connection's I/O thread (it must not block), and the answer is sent when it completes.
  // The writer and the request stay valid until then. A fault it throws is treated as one the
  // handler threw.
  void Defer(boost::asio::awaitable<void> rest) { deferred_.emplace(std::move(rest)); }
  bool deferred() const { return deferred_.has_value(); }
  boost::asio::awaitable<void> TakeDeferred();

  unsigned status() const { return status_ == 0 ? 200 : status_; }
  bool status_written() const { return status_ != 0; }
  uint64_t body_size() const { return body_size_; }
  const std::vector<Segment>& segments() const { return segments_; }
  bool hijacked() const { return static_cast<bool>(hijack_); }
  bool aborted() const { return aborted_ || over_budget_; }
  HijackCallback TakeHijack() { return std::move(hijack_); }
  void Reset();  // ready for the connection's next request; what was charged stays charged

 private:
  static constexpr uint64_t kUncharged = uint64_t{64} << 10;
  bool ReserveMore(uint64_t bytes);

  boost::beast::http::fields header_;
  unsigned status_ = 0;
  std::vector<Segment> segments_;
  uint64_t body_size_ = 0;
  uint64_t text_size_ = 0;  // of the text segments
  ByteBudget* budget_ = nullptr;
  uint64_t charged_ = 0;
  bool over_budget_ = false;
  HijackCallback hijack_;
  bool aborted_ = false;
  std::optional<boost::asio::awaitable<void>> deferred_;
};

// Runs what the handler deferred, if anything, to its end on a private event loop: for callers
// without an HTTP server (tests, benchmarks, fuzz targets).
void CompleteBlocking(ResponseWriter& w);

// Plain-text error answer: Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", the status, and text followed by a line end.
void Error(ResponseWriter& w, std::string_view text, unsigned status);

// Content type of a body from its first 512 bytes (WHATWG sniffing).
std::string ContentTypeOf(std::string_view head);

// The standard text of a status code ("Not Found"), or "" for an unknown code.
std::string_view StatusText(unsigned status);

}  // namespace platform::http
