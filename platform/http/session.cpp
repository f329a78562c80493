#include "platform/http/session.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/encoding/ascii.h"
#include "platform/http/path.h"
#include "platform/http/wire.h"
#include "platform/log/log.h"

namespace platform::http {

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
    if (upper && c >= 'a' && c <= 'z')
      out[i] = static_cast<char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z')
      out[i] = static_cast<char>(c + 32);
    upper = c == '-';
  }
}

// Up to 512 bytes from the start of the body (up to its first stream, which is not read twice).
std::string SniffHead(const ResponseWriter& w) {
  std::string out;
  for (const auto& s : w.segments()) {
    if (out.size() >= 512 || s.stream) break;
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

Session::Session(tcp::socket socket, Server::State& state, size_t io)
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

Session::~Session() {
  LeaveIdle();
  EndRequest();
}

void Session::Start() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->SetDeadline(self->state_.options.header_timeout);
    self->AwaitRequest();
  });
}

// ---- time-outs: one timer, re-armed only when a deadline comes nearer ------------------------

void Session::SetDeadline(std::chrono::milliseconds d) {
  if (closed_) return;
  if (d.count() <= 0) return ClearDeadline();
  deadline_ = Clock::now() + d;
  if (timer_waiting_ && timer_at_ <= deadline_) return;
  timer_at_ = deadline_;
  timer_waiting_ = true;
  timer_.expires_at(timer_at_);  // a wait already set ends as cancelled and is ignored
  timer_.async_wait([self = shared_from_this(), gen = ++timer_gen_](error_code ec) { self->OnTimer(ec, gen); });
}

void Session::OnTimer(error_code ec, uint64_t gen) {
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

void Session::EnterIdle() {
  IdleList& l = state_.idle[io_];
  idle_prev_ = l.tail;
  idle_next_ = nullptr;
  if (l.tail)
    l.tail->idle_next_ = this;
  else
    l.head = this;
  l.tail = this;
  idle_ = true;
}

void Session::LeaveIdle() {
  if (!idle_) return;
  IdleList& l = state_.idle[io_];
  if (idle_prev_)
    idle_prev_->idle_next_ = idle_next_;
  else
    l.head = idle_next_;
  if (idle_next_)
    idle_next_->idle_prev_ = idle_prev_;
  else
    l.tail = idle_prev_;
  idle_prev_ = idle_next_ = nullptr;
  idle_ = false;
}

// ---- reading -------------------------------------------------------------------------------

void Session::AwaitRequest() {
  if (buffer_.size() > 0) return StartRequest();
  if (state_.draining.load()) return Close();
  // The buffer a large body grew is not held while the connection idles.
  if (buffer_.capacity() > 16 * 1024) buffer_.shrink_to_fit();
  EnterIdle();
  LimitBuffer();
  // A read, not a wait for readability: asio re-arms the descriptor (one more system call) for
  // every wait, while a read that follows one which emptied the socket goes straight to the
  // reactor and is done when the request comes.
  socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)),
                          [self = shared_from_this()](error_code ec, size_t got) {
                            self->LeaveIdle();
                            if (ec) return self->Close();
                            self->buffer_.commit(got);
                            self->StartRequest();
                          });
}

void Session::LimitBuffer() {
  if (buffer_.size() == 0 && buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
  buffer_.max_size(state_.options.max_header + 64 * 1024);
}

void Session::StartRequest() {
  LimitBuffer();
  parser_.emplace();
  parser_->header_limit(state_.options.max_header);
  parser_->body_limit(state_.options.max_body);
  header_done_ = false;
  // A new connection's first header is due within header_timeout of the accept.
  if (served_ > 0) SetDeadline(state_.options.header_timeout);
  ReadSome();
}

void Session::ReadSome() {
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
    // A body of known length is read in pieces of up to 64 KiB: the buffer's spare room alone (512
    // bytes at the least) took a 136 KB body some 270 reads.
    if (header_done_) {
      if (boost::optional<uint64_t> left = parser_->content_length_remaining()) {
        const size_t limit = buffer_.max_size() - buffer_.size();
        room = std::max(room, static_cast<size_t>(std::min<uint64_t>({*left, 65536, limit})));
      }
    }
    error_code ec;
    size_t got = socket_.read_some(buffer_.prepare(room), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) return Close();  // the client went away (mid-request too)
    buffer_.commit(got);
    if (header_done_) SetDeadline(state_.options.body_timeout);
  }
  socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)),
                          [self = shared_from_this()](error_code ec, size_t got) {
                            if (ec) return self->Close();
                            self->buffer_.commit(got);
                            if (self->header_done_) self->SetDeadline(self->state_.options.body_timeout);
                            self->ReadSome();
                          });
}

void Session::OnReadError(const error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return SendError(431);
  }
  if (ec == bhttp::error::body_limit) return SendError(413);
  if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return SendError(400);
  }
  Close();
}

bool Session::OnHeader() {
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

bool Session::ChargeGrowingBody() {
  size_t have = parser_->get().body().size();
  if (have <= body_charged_) return true;
  uint64_t more = std::max<uint64_t>(have - body_charged_, 64 * 1024);
  if (!state_.bodies->TryTake(more)) return false;
  body_charged_ += more;
  return true;
}

bool Session::BuildRequest() {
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

void Session::Dispatch() {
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

void Session::Run() {
  try {
    state_.handler(writer_, *request_);
  } catch (...) {
    Panic(std::current_exception());
  }
}

void Session::Panic(std::string_view fault) {
  platform::log::Println(platform::log::Level::kError, "http: panic serving ", remote_.address().to_string(), ":",
                         static_cast<int>(remote_.port()), ": ", fault);
  writer_.Abort();
}

void Session::Panic(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    Panic(e.what());
  } catch (...) {
    Panic("unknown fault");
  }
}

void Session::Continue() {
  if (!writer_.deferred() || writer_.aborted() || closed_) return Finish();
  asio::co_spawn(socket_.get_executor(), writer_.TakeDeferred(), [self = shared_from_this()](std::exception_ptr fault) {
    if (fault) self->Panic(fault);
    self->Finish();
  });
}

void Session::Finish() {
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

void Session::BuildHead() {
  if (state_.draining.load()) keep_alive_ = false;
  send_body_ = SerializeHead(writer_, request_->verb, request_->version, keep_alive_, head_);
}

// ---- writing -------------------------------------------------------------------------------

void Session::WriteFrom(size_t i, bool with_head) {
  const auto& segs = writer_.segments();
  buffers_.clear();
  if (with_head) buffers_.emplace_back(head_.data(), head_.size());
  if (send_body_) {
    while (i < segs.size() && segs[i].text_only()) {
      std::string_view bytes = segs[i].Bytes();
      buffers_.emplace_back(bytes.data(), bytes.size());
      ++i;
    }
  } else {
    i = segs.size();
  }
  WriteBuffers(i);
}

void Session::WriteBuffers(size_t i) {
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

bool Session::ChargeAnswer() {
  if (answer_settled_) return true;
  answer_settled_ = true;
  // Fixed bytes and file ranges hold no memory of the answer's own; a stream holds a chunk, and
  // kept bytes are charged, as the answer may hold them past their cache's eviction.
  uint64_t bytes = head_.size();
  for (const auto& seg : writer_.segments()) bytes += seg.text.size() + (seg.kept ? seg.fixed.size() : 0) + seg.held;
  if (!writer_.Settle(bytes)) {
    LogAnswerBudgetSpent();
    return false;
  }
  return true;
}

void Session::LogAnswerBudgetSpent() {
  platform::log::Println(platform::log::Level::kWarn, "http: answer budget spent; closing the connection of ",
                         remote_.address().to_string(), ":", static_cast<int>(remote_.port()));
}

void Session::AfterWrite(size_t i) {
  if (++sync_steps_ > kSyncSteps) {
    // Many segments in a row without waiting: go on from the queue, so the stack stays flat.
    sync_steps_ = 0;
    return asio::post(socket_.get_executor(), [self = shared_from_this(), i] { self->AfterWrite(i); });
  }
  if (i < writer_.segments().size()) {
    if (writer_.segments()[i].stream) return SendStream(i);
    file_pos_ = writer_.segments()[i].offset;
    file_left_ = writer_.segments()[i].length;
    return SendFile(i);
  }
  Done();
}

void Session::SendStream(size_t i) {
  asio::co_spawn(socket_.get_executor(), StreamSegment(i),
                 [self = shared_from_this(), i](std::exception_ptr fault, bool complete) {
                   if (fault) self->Panic(fault);
                   if (fault || !complete || self->closed_) return self->Close();
                   self->WriteFrom(i + 1, false);
                 });
}

asio::awaitable<bool> Session::StreamSegment(size_t i) {
  const auto& seg = writer_.segments()[i];
  uint64_t left = seg.length;
  while (left > 0) {
    SetDeadline(state_.options.write_timeout);
    std::optional<std::string_view> chunk = co_await seg.stream->Next();
    // Fewer or more bytes than announced: the answer cannot be completed.
    if (closed_ || !chunk || chunk->empty() || chunk->size() > left) co_return false;
    left -= chunk->size();
    while (!chunk->empty()) {
      error_code ec;
      size_t sent = socket_.write_some(asio::buffer(chunk->data(), chunk->size()), ec);
      chunk->remove_prefix(sent);
      if (!ec) continue;
      if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
      if (!ChargeAnswer()) co_return false;
      SetDeadline(state_.options.write_timeout);
      co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || closed_) co_return false;
    }
  }
  co_return true;
}

void Session::SendFile(size_t i) {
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

void Session::Done() {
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

void Session::EndRequest() {
  if (body_charged_ + writer_.charged() >= kLargeBuffer) state_.large_freed.store(true, std::memory_order_relaxed);
  if (body_charged_ > 0) state_.bodies->Give(body_charged_);
  writer_.ReleaseBudget();
  body_charged_ = 0;
  answer_settled_ = false;
  if (in_request_) state_.in_flight[io_].n.fetch_sub(1, std::memory_order_relaxed);
  in_request_ = false;
}

void Session::SendError(unsigned status) {
  EndRequest();
  std::string_view text = StatusText(status);
  std::string body = std::to_string(status) + " " + std::string(text);
  head_ = "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n" +
          (status == 503 ? "Retry-After: 1\r\n" : "") + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
          body;
  SetDeadline(state_.options.write_timeout);
  asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](error_code ec, size_t) {
    if (ec) return self->Close();
    self->Linger();
  });
}

void Session::Linger() {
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

void Session::DrainSome() {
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

void Session::CloseAfterAnswer() {
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  Close();
}

void Session::Close() {
  LeaveIdle();
  EndRequest();
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  error_code ec;
  socket_.close(ec);
}

}  // namespace platform::http
