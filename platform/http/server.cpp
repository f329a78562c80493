#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/encoding/ascii.h"
#include "platform/http/budget.h"
#include "platform/http/path.h"
#include "platform/http/wire.h"
#include "platform/log/log.h"

namespace platform::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr uint64_t kSendfileChunk = 1 << 20;  // per sendfile call
constexpr int kSendfileRounds = 8;            // chunks before yielding the I/O thread
constexpr int kSyncSteps = 16;                // body segments written in a row before yielding
// After an answer that came before the body: the most time for the client to stop sending, and
// the bytes dropped before the connection is closed all the same (max_body when that is more).
constexpr std::chrono::milliseconds kLingerTime{5000};
constexpr uint64_t kLingerBytes = 1 << 20;
constexpr size_t kLingerRound = 1 << 20;  // dropped per wake, so that one client does not hold the loop

// "Mon, 02 Jan 2006 15:04:05 GMT" for now, formatted once a second per thread.
std::string_view HttpDate() {
  thread_local time_t cached = 0;
  thread_local char text[40];
  thread_local size_t len = 0;
  time_t now = std::time(nullptr);
  if (now != cached) {
    struct tm tm {};
    gmtime_r(&now, &tm);
    len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached = now;
  }
  return {text, len};
}

void AppendCanonical(std::string& out, std::string_view name) {
  size_t start = out.size();
  out.append(name);
  bool upper = true;
  for (size_t i = start; i < out.size(); ++i) {
    char c = out[i];
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) {
      out.resize(start);
      out.append(name);
      return;
    }
    if (upper && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
    upper = c == '-';
  }
}

// Up to 512 bytes from the start of the body.
std::string SniffHead(const ResponseWriter& w) {
  std::string out;
  for (const auto& s : w.segments()) {
    if (out.size() >= 512) break;
    size_t want = 512 - out.size();
    if (!s.file) {
      std::string_view bytes = s.Bytes();
      out.append(bytes.substr(0, std::min(want, bytes.size())));
    } else {
      size_t n = static_cast<size_t>(std::min<uint64_t>(want, s.length));
      size_t old = out.size();
      out.resize(old + n);
      ssize_t got = s.file->ReadAt(out.data() + old, n, s.offset);
      out.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
      if (got < static_cast<ssize_t>(n)) break;
    }
  }
  return out;
}

bool TemporaryAcceptError(const error_code& ec) {
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR: case EAGAIN:
    case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH: case ECONNRESET:
      return true;
    default:
      return false;
  }
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

}  // namespace

namespace {

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name);
  head.append(": ");
  head.append(value);
  head.append("\r\n");
}

}  // namespace

// The fields the server adds are written after the handler's, as if each had been set on the
// header (replacing the handler's fields of its name) in turn, without building them there.
bool SerializeHead(const ResponseWriter& w, bhttp::verb verb, unsigned version, bool& keep_alive, std::string& head) {
  unsigned status = w.status();
  const auto& h = w.Header();
  bool head_request = verb == bhttp::verb::head;
  bool body_allowed = !(status >= 100 && status < 200) && status != 204 && status != 304;

  // One look over the handler's few fields instead of a search for each name.
  bool has_type = false, has_length = false, has_date = false, has_connection = false;
  for (const auto& f : h) {
    switch (f.name()) {
      case bhttp::field::content_type: has_type = true; break;
      case bhttp::field::content_length: has_length = true; break;
      case bhttp::field::date: has_date = true; break;
      case bhttp::field::connection:
        // The first Connection field decides, as a search by name would find it.
        if (!has_connection && encoding::EqualFold(f.value(), "close")) keep_alive = false;
        has_connection = true;
        break;
      default: break;
    }
  }
  bool add_type = body_allowed && w.body_size() > 0 && !has_type;
  bool add_length = body_allowed && (!head_request || (w.body_size() > 0 && !has_length));
  bool add_date = !has_date;
  std::string_view connection = !keep_alive ? "close" : version < 11 ? "keep-alive" : "";

  head.clear();
  head.append(version < 11 ? "HTTP/1.0 " : "HTTP/1.1 ");
  char digits[24];
  auto number = [&digits](uint64_t n) {
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    return std::string_view(digits, static_cast<size_t>(end - digits));
  };
  head.append(number(status));
  head.push_back(' ');
  std::string_view text = StatusText(status);
  if (text.empty()) {
    head.append("status code ");
    head.append(number(status));
  } else {
    head.append(text);
  }
  head.append("\r\n");
  for (const auto& f : h) {
    if (f.name() == bhttp::field::content_length && add_length) continue;
    if (f.name() == bhttp::field::connection && !connection.empty()) continue;
    if (f.name() != bhttp::field::unknown) {
      head.append(bhttp::to_string(f.name()));  // the canonical spelling
    } else {
      AppendCanonical(head, f.name_string());
    }
    head.append(": ");
    head.append(f.value());
    head.append("\r\n");
  }
  if (add_type) AppendField(head, "Content-Type", ContentTypeOf(SniffHead(w)));
  if (add_length) AppendField(head, "Content-Length", number(w.body_size()));
  if (add_date) AppendField(head, "Date", HttpDate());
  if (!connection.empty()) AppendField(head, "Connection", connection);
  head.append("\r\n");
  return body_allowed && !head_request && w.body_size() > 0;
}

size_t ParseSome(bhttp::request_parser<bhttp::string_body>& parser, asio::const_buffer bytes, error_code& ec) {
  try {
    return parser.put(bytes, ec);
  } catch (const std::length_error&) {
    ec = bhttp::error::header_limit;
    return 0;
  }
}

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
  Session(tcp::socket socket, Server::State& state, size_t io)
      : socket_(std::move(socket)),
        state_(state),
        io_(io),
        place_(std::make_shared<const Place>(state.open)),
        timer_(socket_.get_executor()) {
    error_code ec;
    remote_ = socket_.remote_endpoint(ec);
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);  // plain calls return would_block, never wait
    writer_.SetBudget(state.answers.get());
  }
  ~Session() {
    LeaveIdle();
    EndRequest();
  }

  void Start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->SetDeadline(self->state_.options.header_timeout);
      self->AwaitRequest();
    });
  }

  // Closes the connection if it still waits for a request (idle lists, shutdown).
  void CloseIdle() { Close(); }

  Session* idle_prev_ = nullptr;
  Session* idle_next_ = nullptr;

 private:
  // ---- time-outs: one timer, re-armed only when a deadline comes nearer ------------------------

  void SetDeadline(std::chrono::milliseconds d) {
    if (closed_) return;
    if (d.count() <= 0) return ClearDeadline();
    deadline_ = Clock::now() + d;
    if (timer_waiting_ && timer_at_ <= deadline_) return;
    timer_at_ = deadline_;
    timer_waiting_ = true;
    timer_.expires_at(timer_at_);  // a wait already set ends as cancelled and is ignored
    timer_.async_wait([self = shared_from_this(), gen = ++timer_gen_](error_code ec) { self->OnTimer(ec, gen); });
  }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  void OnTimer(error_code ec, uint64_t gen) {
    if (gen != timer_gen_) return;
    timer_waiting_ = false;
    if (ec || closed_ || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_) return Close();  // the client took too long: the wait ends with an error
    timer_at_ = deadline_;
    timer_waiting_ = true;
    timer_.expires_at(timer_at_);
    timer_.async_wait([self = shared_from_this(), gen = ++timer_gen_](error_code ec) { self->OnTimer(ec, gen); });
  }

  // ---- idle list -----------------------------------------------------------------------------

  void EnterIdle() {
    IdleList& l = state_.idle[io_];
    idle_prev_ = l.tail;
    idle_next_ = nullptr;
    if (l.tail) l.tail->idle_next_ = this;
    else l.head = this;
    l.tail = this;
    idle_ = true;
  }
  void LeaveIdle() {
    if (!idle_) return;
    IdleList& l = state_.idle[io_];
    if (idle_prev_) idle_prev_->idle_next_ = idle_next_;
    else l.head = idle_next_;
    if (idle_next_) idle_next_->idle_prev_ = idle_prev_;
    else l.tail = idle_prev_;
    idle_prev_ = idle_next_ = nullptr;
    idle_ = false;
  }

  // ---- reading -------------------------------------------------------------------------------

  // Waits until the client sends before reading: a connection between requests holds no parser,
  // and no read is tried that would only find nothing yet.
  void AwaitRequest() {
    if (buffer_.size() > 0) return StartRequest();
    if (state_.draining.load()) return Close();
    EnterIdle();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      self->LeaveIdle();
      if (ec) return self->Close();
      self->StartRequest();
    });
  }

  void StartRequest() {
    if (buffer_.size() == 0 && buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
    buffer_.max_size(state_.options.max_header + 64 * 1024);
    parser_.emplace();
    parser_->header_limit(state_.options.max_header);
    parser_->body_limit(state_.options.max_body);
    header_done_ = false;
    // A new connection's first header is due within header_timeout of the accept.
    if (served_ > 0) SetDeadline(state_.options.header_timeout);
    ReadSome();
  }

  // Parses what is buffered and what the socket holds now, with plain non-blocking calls (a
  // request that arrived whole needs no asynchronous operation), then waits for more.
  void ReadSome() {
    for (;;) {
      if (buffer_.size() > 0) {
        error_code ec;
        size_t used = ParseSome(*parser_, buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != bhttp::error::need_more) return OnReadError(ec);
        if (!header_done_ && parser_->is_header_done()) {
          header_done_ = true;
          if (!OnHeader()) return;
        }
        if (header_done_ && !ChargeGrowingBody()) return SendError(503);
        if (parser_->is_done()) return Dispatch();
        if (used > 0 && buffer_.size() > 0) continue;
      }
      size_t room = beast::read_size(buffer_, 65536);
      if (room == 0) return SendError(431);
      error_code ec;
      size_t got = socket_.read_some(buffer_.prepare(room), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) return Close();  // the client went away (mid-request too)
      buffer_.commit(got);
      if (header_done_) SetDeadline(state_.options.body_timeout);
    }
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return self->Close();
      self->ReadSome();
    });
  }

  // Answers read errors: parse faults get a status, lost connections just end.
  void OnReadError(const error_code& ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      return SendError(431);
    }
    if (ec == bhttp::error::body_limit) return SendError(413);
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      return SendError(400);
    }
    Close();
  }

  // The header is in: decides about the body before reading it. Returns whether reading goes on.
  bool OnHeader() {
    in_request_ = true;
    state_.in_flight[io_].n.fetch_add(1, std::memory_order_relaxed);
    // What the parser let through but would frame the body (and so the next request) otherwise
    // than a proxy in front might: refused before anything else, and the connection ends.
    if (unsigned fault = FramingFault(parser_->get(), parser_->get().version())) return SendError(fault), false;
    auto declared = parser_->content_length();
    if (declared && *declared > state_.options.max_body) return SendError(413), false;
    if (!BuildRequest()) return SendError(400), false;
    if (!parser_->is_done() && state_.options.answer_without_body && state_.options.answer_without_body(*request_)) {
      without_body_ = true;
      keep_alive_ = false;
      Dispatch();
      return false;
    }
    if (declared && *declared > 0) {
      if (!state_.bodies->TryTake(*declared)) return SendError(503), false;
      body_charged_ = *declared;
    }
    if (parser_->is_done()) return true;
    SetDeadline(state_.options.body_timeout);
    auto& msg = parser_->get();
    auto expect = msg.find(bhttp::field::expect);
    if (expect != msg.end() && encoding::EqualFold(expect->value(), "100-continue") && msg.version() >= 11) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      SetDeadline(state_.options.write_timeout);
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->SetDeadline(self->state_.options.body_timeout);
                          self->ReadSome();
                        });
      return false;
    }
    return true;
  }

  // A body without a declared length is charged as it grows, a chunk at a time.
  bool ChargeGrowingBody() {
    size_t have = parser_->get().body().size();
    if (have <= body_charged_) return true;
    uint64_t more = std::max<uint64_t>(have - body_charged_, 64 * 1024);
    if (!state_.bodies->TryTake(more)) return false;
    body_charged_ += more;
    return true;
  }

  bool BuildRequest() {
    auto& msg = parser_->get();
    request_.emplace(static_cast<const bhttp::fields&>(msg));
    Request& r = *request_;
    r.method = msg.method_string();
    r.verb = msg.method();
    r.version = msg.version();
    r.target.assign(msg.target());
    if (SplitTarget(r.target, r.raw_path, r.path, r.raw_query, r.verb == bhttp::verb::connect)) return false;
    r.remote = remote_;
    r.workers = state_.pool->get_executor();
    r.connection = place_;
    keep_alive_ = msg.keep_alive();
    return true;
  }

  void Dispatch() {
    ClearDeadline();
    Request& r = *request_;
    if (!without_body_) r.body = std::move(parser_->get().body());
    if (r.target == "*" && r.verb == bhttp::verb::options) {
      // A question about the server as a whole, not about a resource: answered here.
      writer_.WriteHeader(200);
      return Finish();
    }
    if (state_.options.run_inline && state_.options.run_inline(r)) {
      Run();
      return Continue();
    }
    asio::post(*state_.pool, [self = shared_from_this()] {
      self->Run();
      asio::post(self->socket_.get_executor(), [self] { self->Continue(); });
    });
  }

  void Run() {
    try {
      state_.handler(writer_, *request_);
    } catch (const std::exception& e) {
      Panic(e.what());
    } catch (...) {
      Panic("unknown fault");
    }
  }

  void Panic(std::string_view fault) {
    platform::log::Println(platform::log::Level::kError, "http: panic serving ", remote_.address().to_string(), ":",
                           static_cast<int>(remote_.port()), ": ", fault);
    writer_.Abort();
  }

  // On the I/O thread once the handler has returned: what it deferred runs here as a coroutine,
  // and the answer goes out when that completes.
  void Continue() {
    if (!writer_.deferred() || writer_.aborted() || closed_) return Finish();
    asio::co_spawn(socket_.get_executor(), writer_.TakeDeferred(),
                   [self = shared_from_this()](std::exception_ptr fault) {
                     if (fault) {
                       try {
                         std::rethrow_exception(fault);
                       } catch (const std::exception& e) {
                         self->Panic(e.what());
                       } catch (...) {
                         self->Panic("unknown fault");
                       }
                     }
                     self->Finish();
                   });
  }

  void Finish() {
    if (writer_.over_budget()) LogAnswerBudgetSpent();
    if (writer_.aborted() || closed_) return Close();
    if (writer_.hijacked()) {
      HijackCallback callback = writer_.TakeHijack();
      std::string body = std::move(request_->body);
      request_.reset();
      parser_->get().body() = std::move(body);
      auto message = parser_->release();
      parser_.reset();
      EndRequest();
      closed_ = true;  // the socket is no longer this connection's
      timer_.cancel();
      error_code ec;
      socket_.non_blocking(false, ec);
      callback(std::move(socket_), std::move(message));
      return;
    }
    // The body has served its purpose: its memory and its share of the budget go back now, not
    // after a slow client has taken the answer.
    if (body_charged_ >= kLargeBuffer) state_.large_freed.store(true, std::memory_order_relaxed);
    std::string().swap(request_->body);
    if (body_charged_ > 0) state_.bodies->Give(body_charged_);
    body_charged_ = 0;
    BuildHead();
    WriteFrom(0, true);
  }

  void BuildHead() {
    if (state_.draining.load()) keep_alive_ = false;
    send_body_ = SerializeHead(writer_, request_->verb, request_->version, keep_alive_, head_);
  }

  // ---- writing -------------------------------------------------------------------------------

  // Writes the head (when with_head) and the text segments from index i up to the next file
  // segment in one gathered write, then goes on with that file segment.
  void WriteFrom(size_t i, bool with_head) {
    const auto& segs = writer_.segments();
    buffers_.clear();
    if (with_head) buffers_.emplace_back(head_.data(), head_.size());
    if (send_body_) {
      while (i < segs.size() && !segs[i].file) {
        std::string_view bytes = segs[i].Bytes();
        buffers_.emplace_back(bytes.data(), bytes.size());
        ++i;
      }
    } else {
      i = segs.size();
    }
    WriteBuffers(i);
  }

  // Most answers fit the socket's buffer: plain non-blocking sends, then waits for room, each
  // bounded by write_timeout.
  void WriteBuffers(size_t i) {
    while (!buffers_.empty()) {
      error_code ec;
      size_t sent = socket_.write_some(buffers_, ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return Close();
      size_t k = 0;
      while (k < buffers_.size() && sent >= buffers_[k].size()) sent -= buffers_[k++].size();
      buffers_.erase(buffers_.begin(), buffers_.begin() + static_cast<std::ptrdiff_t>(k));
      if (!buffers_.empty()) buffers_[0] += sent;
      if (ec) break;
    }
    if (buffers_.empty()) return AfterWrite(i);
    if (!ChargeAnswer()) return Close();
    SetDeadline(state_.options.write_timeout);
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), i](error_code ec) {
      if (ec) return self->Close();
      self->WriteBuffers(i);
    });
  }

  // The answer was charged while it was built; one that must wait for the client is charged
  // exactly what it holds (its head too) until it is sent.
  bool ChargeAnswer() {
    if (answer_settled_) return true;
    answer_settled_ = true;
    // Fixed bytes and file ranges hold no memory of the answer's own.
    uint64_t bytes = head_.size();
    for (const auto& seg : writer_.segments()) bytes += seg.text.size();
    if (!writer_.Settle(bytes)) {
      LogAnswerBudgetSpent();
      return false;
    }
    return true;
  }

  void LogAnswerBudgetSpent() {
    platform::log::Println(platform::log::Level::kWarn, "http: answer budget spent; closing the connection of ",
                           remote_.address().to_string(), ":", static_cast<int>(remote_.port()));
  }

  void AfterWrite(size_t i) {
    if (++sync_steps_ > kSyncSteps) {
      // Many segments in a row without waiting: go on from the queue, so the stack stays flat.
      sync_steps_ = 0;
      return asio::post(socket_.get_executor(), [self = shared_from_this(), i] { self->AfterWrite(i); });
    }
    if (i < writer_.segments().size()) {
      file_pos_ = writer_.segments()[i].offset;
      file_left_ = writer_.segments()[i].length;
      return SendFile(i);
    }
    Done();
  }

  void SendFile(size_t i) {
    if (closed_) return;
    const auto& seg = writer_.segments()[i];
    for (int round = 0; file_left_ > 0; ++round) {
      if (round == kSendfileRounds) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), i] { self->SendFile(i); });
        return;
      }
      off_t off = static_cast<off_t>(file_pos_);
      ssize_t n = ::sendfile(socket_.native_handle(), seg.file->fd(), &off,
                             static_cast<size_t>(std::min(file_left_, kSendfileChunk)));
      if (n > 0) {
        file_pos_ = static_cast<uint64_t>(off);
        file_left_ -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        SetDeadline(state_.options.write_timeout);
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), i](error_code ec) {
          if (ec) return self->Close();
          self->SendFile(i);
        });
        return;
      }
      // The file shrank or failed: the announced length cannot be met, so the connection ends.
      return Close();
    }
    WriteFrom(i + 1, false);
  }

  void Done() {
    ClearDeadline();
    EndRequest();
    ++served_;
    if (without_body_) return Linger();
    if (!keep_alive_) return CloseAfterAnswer();
    writer_.Reset();
    request_.reset();
    parser_.reset();
    sync_steps_ = 0;
    SetDeadline(state_.options.idle_timeout);
    if (buffer_.size() > 0) {
      // A pipelined request is waiting: take it from the queue, so the stack stays flat.
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->StartRequest(); });
      return;
    }
    AwaitRequest();
  }

  // The request's end: it leaves the in-flight count and gives back what it was charged.
  void EndRequest() {
    if (body_charged_ + writer_.charged() >= kLargeBuffer) state_.large_freed.store(true, std::memory_order_relaxed);
    if (body_charged_ > 0) state_.bodies->Give(body_charged_);
    writer_.ReleaseBudget();
    body_charged_ = 0;
    answer_settled_ = false;
    if (in_request_) state_.in_flight[io_].n.fetch_sub(1, std::memory_order_relaxed);
    in_request_ = false;
  }

  // Answers a request that never reached a handler and ends the connection.
  void SendError(unsigned status) {
    EndRequest();
    std::string_view text = StatusText(status);
    std::string body = std::to_string(status) + " " + std::string(text);
    head_ = "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n" +
            (status == 503 ? "Retry-After: 1\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
    SetDeadline(state_.options.write_timeout);
    asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // Stops sending and drops what the client still sends, then closes: a client that sends its
  // whole body before it reads gets the answer, which closing at once would lose to a reset. One
  // that goes on past a body's worth, or for longer than kLingerTime, is cut off.
  void Linger() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    // Nothing of the request is needed any more.
    request_.reset();
    parser_.reset();
    writer_.Reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    linger_left_ = std::max<uint64_t>(state_.options.max_body, kLingerBytes);
    SetDeadline(kLingerTime);
    DrainSome();
  }

  // Reads with plain non-blocking calls into one scratch buffer per I/O thread, as what is read
  // is dropped.
  void DrainSome() {
    if (closed_) return;
    thread_local char scratch[64 * 1024];
    for (size_t round = 0; round < kLingerRound;) {
      error_code ec;
      size_t n = socket_.read_some(asio::buffer(scratch, std::min<uint64_t>(sizeof scratch, linger_left_)), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code wec) {
          if (wec) return self->Close();
          self->DrainSome();
        });
        return;
      }
      linger_left_ -= n;
      if (ec || linger_left_ == 0) return Close();  // the client is done (or went on too long)
      round += n;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->DrainSome(); });
  }

  void CloseAfterAnswer() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    Close();
  }

  void Close() {
    LeaveIdle();
    EndRequest();
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    error_code ec;
    socket_.close(ec);
  }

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

void Server::State::CloseIdle(size_t io, size_t count) {
  IdleList& l = idle[io];
  while (count-- > 0 && l.head) l.head->CloseIdle();  // Close takes it off the list
}

void Server::State::Accept() {
  if (open->n.load() >= max_connections) {
    // Full: once a client waits in the listen queue, make room by closing the longest-idle
    // connection of each I/O thread, then look again.
    acceptor->async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
      if (ec) return;
      auto now = Clock::now();
      if (now - full_logged > std::chrono::seconds(10)) {
        full_logged = now;
        platform::log::Println(platform::log::Level::kWarn, "http: ", static_cast<int64_t>(max_connections),
                               " connections open, the limit; closing idle ones");
      }
      for (size_t i = 0; i < ios.size(); ++i) asio::post(*ios[i], [this, i] { CloseIdle(i, 1); });
      retry->expires_after(std::chrono::milliseconds(5));
      retry->async_wait([this](error_code wec) {
        if (!wec && !draining.load()) Accept();
      });
    });
    return;
  }
  size_t io = next++ % ios.size();
  acceptor->async_accept(*ios[io], [this, io](error_code ec, tcp::socket socket) {
    if (!ec) {
      backoff = std::chrono::milliseconds(0);
      try {
        std::make_shared<Session>(std::move(socket), *this, io)->Start();
      } catch (const std::exception& e) {
        platform::log::Println(platform::log::Level::kError, "http: dropping a new connection: ", e.what());
      }
      return Accept();
    }
    {
      std::lock_guard lock(mu);
      if (stopping || draining.load()) return;
    }
    if (TemporaryAcceptError(ec)) {
      // Out of descriptors and the like: wait a little, as the condition usually passes.
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
      platform::log::Println(platform::log::Level::kError, "http: Accept error: ", ec.message(), "; retrying in ",
                             static_cast<int64_t>(backoff.count()), "ms");
      retry->expires_after(backoff);
      retry->async_wait([this](error_code wec) {
        if (!wec) Accept();
      });
      return;
    }
    End(platform::Error{"accept tcp " + address + ": " + LowerFirst(ec.message())});
  });
}

// Once a second: if large buffers were freed since the last look, the heap's free pages go back
// to the system (on the pool, as trimming walks every arena).
void Server::State::TrimLater() {
  trim->expires_after(std::chrono::seconds(1));
  trim->async_wait([this](error_code ec) {
    if (ec) return;
    if (large_freed.exchange(false, std::memory_order_relaxed)) asio::post(*pool, [] { ReleaseFreeMemory(); });
    TrimLater();
  });
}

Server::Server(std::string address, Handler handler, ServerOptions options) : state_(std::make_unique<State>()) {
  state_->address = std::move(address);
  state_->handler = std::move(handler);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (options.io_threads == 0) options.io_threads = cores;
  // Waiting work runs as coroutines on the I/O threads; the pool is left with handlers that block on
  // the disk, which a few threads serve.
  if (options.workers == 0) options.workers = std::max(4u, cores / 2);
  state_->bodies = std::make_unique<ByteBudget>(options.body_budget);
  state_->answers = std::make_unique<ByteBudget>(options.answer_budget);
  state_->options = std::move(options);
}

Server::~Server() {
  Stop();
  // Serve may not have run; make sure no thread is left and nothing outlives the contexts.
  if (state_->pool) state_->pool->join();
}

namespace {

// Opens, binds (with SO_REUSEADDR) and listens on address; `in_use` tells an address another
// socket holds from the other failures, whose texts name the step that failed.
MaybeError OpenAcceptor(asio::io_context& io, const std::string& address, tcp::acceptor& acceptor, bool& in_use) {
  in_use = false;
  std::string_view addr = address;
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return platform::Error{"listen tcp: address " + address + ": missing port in address"};
  std::string host(addr.substr(0, colon));
  std::string port_text(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  bool digits = true;
  for (char c : port_text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    // A service name such as "http".
    struct servent entry {}, *found = nullptr;
    char scratch[1024];
    if (getservbyname_r(port_text.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found) {
      return platform::Error{"listen tcp: lookup tcp/" + port_text + ": unknown port"};
    }
    port = ntohs(static_cast<uint16_t>(found->s_port));
  } else if (port_text.size() > 5 || (!port_text.empty() && (port = std::stoul(port_text)) > 65535)) {
    return platform::Error{"listen tcp: address " + port_text + ": invalid port"};
  }

  error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    // Every interface: IPv6 and IPv4 on one socket where the system allows, else IPv4 alone.
    endpoint = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      acceptor.close(ec);
      ec.clear();
      endpoint = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));
      acceptor.open(tcp::v4(), ec);
    }
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(io);
      auto results = resolver.resolve(host, port_text, ec);
      if (ec || results.empty()) return platform::Error{"listen tcp " + address + ": lookup " + host + ": no such host"};
      endpoint = *results.begin();
    } else {
      endpoint = tcp::endpoint(ip, static_cast<uint16_t>(port));
    }
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return platform::Error{"listen tcp " + address + ": socket: " + LowerFirst(ec.message())};
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  in_use = ec == asio::error::address_in_use;
  if (ec) return platform::Error{"listen tcp " + address + ": bind: " + LowerFirst(ec.message())};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  in_use = ec == asio::error::address_in_use;
  if (ec) return platform::Error{"listen tcp " + address + ": listen: " + LowerFirst(ec.message())};
  return std::nullopt;
}

}  // namespace

ListenProbe ProbeListen(const std::string& address) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  ListenProbe probe;
  probe.error = OpenAcceptor(io, address, acceptor, probe.in_use);
  return probe;  // the acceptor closes here
}

MaybeError Server::Listen() {
  State& s = *state_;
  for (unsigned i = 0; i < s.options.io_threads; ++i) s.ios.push_back(std::make_unique<asio::io_context>(1));
  auto acceptor = std::make_unique<tcp::acceptor>(*s.ios[0]);
  bool in_use = false;
  if (MaybeError err = OpenAcceptor(*s.ios[0], s.address, *acceptor, in_use)) return err;
  s.port = acceptor->local_endpoint().port();
  s.retry = std::make_unique<asio::steady_timer>(*s.ios[0]);
  s.trim = std::make_unique<asio::steady_timer>(*s.ios[0]);
  s.idle.resize(s.ios.size());
  s.in_flight = std::vector<State::InFlightCount>(s.ios.size());
  s.max_connections = s.options.max_connections;
  if (s.max_connections == 0) {
    // Room below the descriptor limit for files, the database and the listener itself.
    struct rlimit lim {};
    uint64_t fds = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 1u << 20;
    s.max_connections = static_cast<size_t>(std::max<uint64_t>(fds - std::max<uint64_t>(fds / 8, 64), 16));
  }
  s.acceptor = std::move(acceptor);
  return std::nullopt;
}

uint16_t Server::port() const { return state_->port; }

MaybeError Server::Serve() {
  State& s = *state_;
  if (!s.acceptor) return platform::Error{"http: Serve called before Listen"};
  s.pool = std::make_unique<asio::thread_pool>(s.options.workers);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& io : s.ios) guards.push_back(asio::make_work_guard(*io));
  asio::post(*s.ios[0], [&s] {
    s.Accept();
    s.TrimLater();
  });
  std::vector<std::thread> threads;
  for (auto& io : s.ios) {
    threads.emplace_back([io = io.get()] {
      platform::log::BatchThisThread();
      // Connections catch their own faults; this is the last guard, so that a fault nobody
      // foresaw ends the one connection whose step threw (its handler is gone) and not the process.
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          platform::log::Println(platform::log::Level::kError, "http: panic on an I/O thread: ", e.what());
        } catch (...) {
          platform::log::Println(platform::log::Level::kError, "http: panic on an I/O thread: unknown fault");
        }
      }
    });
  }
  MaybeError failure;
  {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.ended; });
    failure = s.failure;
  }
  asio::post(*s.ios[0], [&s] {
    error_code ec;
    s.acceptor->close(ec);
    s.retry->cancel();
    s.trim->cancel();
  });
  guards.clear();
  for (auto& io : s.ios) io->stop();
  for (auto& t : threads) t.join();
  s.pool->join();
  return failure;
}

MaybeError Server::ListenAndServe() {
  if (auto err = Listen()) return err;
  return Serve();
}

bool Server::Shutdown(std::chrono::milliseconds timeout) {
  State& s = *state_;
  auto until = Clock::now() + timeout;
  if (!s.draining.exchange(true) && s.acceptor) {
    std::promise<void> closed;
    asio::post(*s.ios[0], [&s, &closed] {
      error_code ec;
      s.acceptor->close(ec);
      s.retry->cancel();
      closed.set_value();
    });
    if (closed.get_future().wait_until(until) == std::future_status::ready) {
      for (size_t i = 0; i < s.ios.size(); ++i) {
        asio::post(*s.ios[i], [&s, i] { s.CloseIdle(i, SIZE_MAX); });
      }
      for (auto& hook : s.shutdown_hooks) hook();
    }
  }
  while (s.open->n.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool drained = s.open->n.load() == 0;
  Stop();
  return drained;
}

void Server::OnShutdown(std::function<void()> hook) { state_->shutdown_hooks.push_back(std::move(hook)); }

size_t Server::InFlight() const {
  size_t n = 0;
  for (const auto& c : state_->in_flight) n += c.n.load(std::memory_order_relaxed);
  return n;
}

size_t Server::Connections() const { return state_->open->n.load(); }

void Server::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->End(std::nullopt);
}

}  // namespace platform::http
