#pragma once
// The insides of a Server: what all its connections share (Server::State) and one connection
// (Session). Only the server's own sources include it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/budget.h"
#include "platform/http/server.h"

namespace platform::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using Clock = std::chrono::steady_clock;
class Session;

// Open connections, shared with the places handed to connections taken over, which may end
// after the server's insides.
struct OpenCount {
  std::atomic<size_t> n{0};
};
struct Place {
  explicit Place(std::shared_ptr<OpenCount> c) : count(std::move(c)) { count->n.fetch_add(1); }
  ~Place() { count->n.fetch_sub(1); }
  std::shared_ptr<OpenCount> count;
};

// The connections of one I/O thread that wait for a request, longest waiting first. Touched only
// on that thread.
struct IdleList {
  Session* head = nullptr;
  Session* tail = nullptr;
};

struct Server::State {
  std::string address;
  Handler handler;
  ServerOptions options;
  std::shared_ptr<OpenCount> open = std::make_shared<OpenCount>();
  // Requests in flight, counted apart for each I/O thread so that its connections do not contend
  // for one cache line; InFlight sums them.
  struct alignas(64) InFlightCount {
    std::atomic<size_t> n{0};
  };
  std::vector<InFlightCount> in_flight;  // one per I/O context
  std::atomic<bool> draining{false};
  std::atomic<bool> large_freed{false};  // a large buffer was freed since the last trim
  std::unique_ptr<ByteBudget> bodies;
  std::unique_ptr<ByteBudget> answers;
  size_t max_connections = 0;
  std::vector<std::function<void()>> shutdown_hooks;
  std::vector<IdleList> idle;  // one per I/O context; outlives the connections in the contexts
  // Declared so that the acceptor, then the pool, then the I/O contexts are destroyed.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::unique_ptr<asio::thread_pool> pool;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> retry;
  std::unique_ptr<asio::steady_timer> trim;
  std::chrono::milliseconds backoff{0};
  Clock::time_point full_logged{};
  std::atomic<size_t> next{0};
  uint16_t port = 0;

  // Guards the end of serving: set by a listener failure or Stop, waited for by Serve.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool stopping = false;
  MaybeError failure;

  void End(MaybeError err) {
    std::lock_guard lock(mu);
    if (ended) return;
    ended = true;
    failure = std::move(err);
    cv.notify_all();
  }
  void Accept();
  void CloseIdle(size_t io, size_t count);  // on that I/O thread
  void TrimLater();
};

// One connection. It lives on one I/O context (one thread), so its members need no lock; while
// its handler runs on the pool, the connection does no I/O and touches nothing else.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::State& state, size_t io);
  ~Session();

  void Start();

  // Closes the connection if it still waits for a request (idle lists, shutdown).
  void CloseIdle() { Close(); }

  Session* idle_prev_ = nullptr;
  Session* idle_next_ = nullptr;

 private:
  // ---- time-outs: one timer, re-armed only when a deadline comes nearer ------------------------

  void SetDeadline(std::chrono::milliseconds d);
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  void OnTimer(error_code ec, uint64_t gen);

  // ---- idle list -----------------------------------------------------------------------------

  void EnterIdle();
  void LeaveIdle();

  // ---- reading -------------------------------------------------------------------------------

  // Waits for the client's next bytes with a read of its own: a connection between requests holds
  // no parser.
  void AwaitRequest();
  // Gives back a large buffer left by an earlier request and bounds the next request's.
  void LimitBuffer();
  void StartRequest();

  // Parses what is buffered and what the socket holds now, with plain non-blocking calls (a
  // request that arrived whole needs no asynchronous operation), then waits for more.
  void ReadSome();

  // Answers read errors: parse faults get a status, lost connections just end.
  void OnReadError(const error_code& ec);

  // The header is in: decides about the body before reading it. Returns whether reading goes on.
  bool OnHeader();

  // A body without a declared length is charged as it grows, a chunk at a time.
  bool ChargeGrowingBody();
  bool BuildRequest();
  void Dispatch();
  void Run();
  void Panic(std::string_view fault);
  // A fault a coroutine of the answer ended with, as Panic.
  void Panic(std::exception_ptr fault);

  // On the I/O thread once the handler has returned: what it deferred runs here as a coroutine,
  // and the answer goes out when that completes.
  void Continue();
  void Finish();
  void BuildHead();

  // ---- writing -------------------------------------------------------------------------------

  // Writes the head (when with_head) and the text segments from index i up to the next file
  // segment in one gathered write, then goes on with that file segment.
  void WriteFrom(size_t i, bool with_head);

  // Most answers fit the socket's buffer: plain non-blocking sends, then waits for room, each
  // bounded by write_timeout.
  void WriteBuffers(size_t i);

  // The answer was charged while it was built; one that must wait for the client is charged
  // exactly what it holds (its head too) until it is sent.
  bool ChargeAnswer();
  void LogAnswerBudgetSpent();
  void AfterWrite(size_t i);
  void SendFile(size_t i);
  // A stream segment: each chunk is written before the next is asked for. The stream bounds its
  // own waits; write_timeout bounds the client's, and the wait for a chunk too (the connection is
  // closed then, and the stream's end is awaited).
  void SendStream(size_t i);
  boost::asio::awaitable<bool> StreamSegment(size_t i);
  void Done();

  // The request's end: it leaves the in-flight count and gives back what it was charged.
  void EndRequest();

  // Answers a request that never reached a handler and ends the connection.
  void SendError(unsigned status);

  // Stops sending and drops what the client still sends, then closes: a client that sends its
  // whole body before it reads gets the answer, which closing at once would lose to a reset. One
  // that goes on past a body's worth, or for longer than kLingerTime, is cut off.
  void Linger();

  // Reads with plain non-blocking calls into one scratch buffer per I/O thread, as what is read
  // is dropped.
  void DrainSome();
  void CloseAfterAnswer();
  void Close();

  tcp::socket socket_;
  Server::State& state_;
  size_t io_;
  std::shared_ptr<const Place> place_;
  tcp::endpoint remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<Request> request_;
  ResponseWriter writer_;
  std::string head_;
  std::vector<asio::const_buffer> buffers_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_at_{};
  uint64_t timer_gen_ = 0;
  bool timer_waiting_ = false;
  bool idle_ = false;
  bool closed_ = false;
  bool header_done_ = false;
  bool in_request_ = false;
  bool without_body_ = false;
  uint64_t served_ = 0;
  uint64_t body_charged_ = 0;
  bool answer_settled_ = false;  // the answer waits for the client and is charged all it holds
  bool keep_alive_ = true;
  bool send_body_ = false;
  int sync_steps_ = 0;  // writes finished without waiting since the last wait
  uint64_t file_pos_ = 0;
  uint64_t file_left_ = 0;
  uint64_t linger_left_ = 0;  // what is still dropped before closing
};

}  // namespace platform::http
