/*
 * Carries GraphQL operations over websocket connections, as graphql-ws or graphql-transport-ws.
 * Upgrade checks the handshake, picks the subprotocol and takes the socket over from the HTTP
 * server; a Connection then reads one message at a time, runs each operation as a coroutine and
 * writes through one bounded queue. Its handlers run on one strand, so its state needs no lock,
 * while the registry of open connections has its own. Pending handlers and coroutines share
 * ownership of the connection, which is destroyed when the last of them lets go. RunAtEndpoint
 * links an operation to the Server: prepare, execute, count, send.
 */
#include "platform/graphql/transport/websocket.h"

#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include "platform/encoding/ascii.h"
#include "platform/graphql/execution/executor.h"
#include "platform/graphql/transport/transport_metrics.h"
#include "platform/http/request_id.h"
#include "platform/log/log.h"

namespace platform::graphql::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using ws::MessageType;
using ws::Protocol;

namespace {

// The type name of the HTTP connection object, as the refusal log line names it.
constexpr std::string_view kConnectionTypeName = "*http.ResponseWriter";
// Read buffer capacity kept between messages; after a message that needed more, the buffer is
// shrunk, so one large message does not hold memory for the connection's life.
constexpr size_t kKeptReadBuffer = 64 * 1024;

using platform::encoding::EqualFold;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether any value of the header, read as a comma-separated list, holds token.
bool HeaderHasToken(const bhttp::fields& headers, bhttp::field name, std::string_view token) {
  auto [from, to] = headers.equal_range(name);
  for (auto it = from; it != to; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      size_t comma = list.find(',');
      // Without a comma, substr(0, npos) takes the whole rest. "keep-alive, Upgrade" is tested as
      // "keep-alive" and, once trimmed, "Upgrade", which matches "upgrade" with letters folded.
      if (EqualFold(Trim(list.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A key is the standard base64 form of 16 bytes: 22 digits and "==".
bool ValidKey(std::string_view key) {
  key = Trim(key);
  // 16 bytes are 128 bits: 21 full digits give 126, and the 22nd supplies the last 2.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i) {
    if (Base64Digit(key[i]) < 0) return false;
  }
  // The last digit carries 2 bits of data; the other 4 must be zero.
  return (Base64Digit(key[21]) & 0x0f) == 0;
}

// No Origin passes; otherwise its host (and port) must be the request's Host, letters folded.
bool SameOrigin(const http::Request& r) {
  auto it = r.headers.find(bhttp::field::origin);
  if (it == r.headers.end()) return true;
  auto url = boost::urls::parse_uri(it->value());
  // An Origin that is no URI with an authority, such as the literal "null", is refused.
  if (!url || !url->has_authority()) return false;
  // Compared as text, so an Origin that spells out its default port does not match a Host without
  // it.
  return EqualFold(url->encoded_host_and_port(), r.Host());
}

std::string ErrorArray(std::string_view message) {
  std::string out = "[";
  AppendJson(out, GraphQLError(std::string(message)));
  out += ']';
  return out;
}

std::string ErrorObject(std::string_view message) { return ToJson(GraphQLError(std::string(message))); }

using StrandSocket = tcp::socket;

// Moves an accepted socket onto a strand of its own executor, so that every handler of the
// connection runs serialised whatever the I/O context's thread count.
StrandSocket OnStrand(tcp::socket socket) {
  StrandSocket out(asio::any_io_executor(asio::make_strand(socket.get_executor())));
  error_code ec;
  // The endpoint is needed only for its protocol (IPv4 or IPv6), which assign has to be told. On
  // an error the socket returned is not open, and the handshake on it fails.
  tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return out;
  auto fd = socket.release(ec);
  if (ec) return out;
  out.assign(local.protocol(), fd, ec);
  return out;
}

// One running operation. `cancelled` is set on the strand; the task reads it anywhere.
struct Operation {
  std::string id;
  std::atomic<bool> cancelled{false};
  RawParams params;
};

// Lives as long as a handler, a coroutine or a timer wait holds a reference to it. Closing goes in
// two stages: Close queues a close frame behind the waiting messages, Abort shuts the socket at
// once.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, bhttp::request<bhttp::string_body> request, http::Context values,
             std::string subprotocol, std::shared_ptr<const WebsocketRunner> runner, const WebsocketOptions& options,
             std::shared_ptr<WebsocketRegistry> registry, std::shared_ptr<const void> place)
      : ws_(OnStrand(std::move(socket))),
        request_(std::move(request)),
        values_(std::move(values)),
        subprotocol_(std::move(subprotocol)),
        protocol_(subprotocol_ == ws::kGraphqlTransportWs ? Protocol::kGraphqlTransportWs : Protocol::kGraphqlWs),
        runner_(std::move(runner)),
        options_(options),
        keep_alive_(ws_.get_executor()),
        write_timer_(ws_.get_executor()),
        registry_(std::move(registry)),
        place_(std::move(place)) {
    CountWebsocketConnection(1);
  }

  ~Connection() {
    CountWebsocketConnection(-1);
    if (registry_) registry_->Remove(registry_id_);
  }

  // Separate from the constructor because weak_from_this and shared_from_this work only once a
  // shared_ptr owns the object.
  void Start() {
    if (registry_) {
      // The registry keeps a weak reference, so it does not prolong the connection. CloseAll may
      // run on any thread, hence the post to the strand.
      registry_id_ = registry_->Add([weak = weak_from_this()](uint16_t code, const std::string& reason) {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->ws_.get_executor(), [self, code, reason] { self->Close(code, reason); });
      });
    }
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->Accept(); });
  }

 private:
  // Operations run on the connection's strand, so their messages go straight to the queue.
  class Sink final : public WebsocketSink {
   public:
    Sink(std::shared_ptr<Connection> c, std::shared_ptr<Operation> op) : c_(std::move(c)), op_(std::move(op)) {}
    void Next(std::string response_json) override {
      Post(c_->protocol_ == Protocol::kGraphqlWs ? MessageType::kData : MessageType::kNext, std::move(response_json));
    }
    void Errors(std::string errors_json) override { Post(MessageType::kError, std::move(errors_json)); }

   private:
    void Post(MessageType type, const std::string& payload) {
      // Drops output that arrives after a cancel. When an id has been reused, this keeps the
      // earlier operation's results from appearing under the new one's.
      if (!op_->cancelled.load()) c_->Send(type, op_->id, payload);
    }
    std::shared_ptr<Connection> c_;
    std::shared_ptr<Operation> op_;
  };

  // A queue entry: either a text message or, with close set and the text empty, the close frame.
  struct Outgoing {
    std::string text;
    std::optional<websocket::close_reason> close;
  };

  void Accept() {
    websocket::stream_base::timeout timeout{};
    // Beast applies this limit to the closing handshake as well as to the accept.
    timeout.handshake_timeout = options_.close_timeout;
    // No idle limit, so a quiet subscription is not ended for lack of traffic.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator([proto = subprotocol_](websocket::response_type& res) {
      // The header is left out when no subprotocol was chosen, as a client must fail the
      // connection on one it did not offer.
      if (!proto.empty()) res.set(bhttp::field::sec_websocket_protocol, proto);
    }));
    ws_.read_message_max(options_.max_message);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept(request_, [self = shared_from_this()](error_code ec) {
      if (ec) return self->Abort();
      // The upgrade request's body is of no further use; its headers stay for the operations.
      self->request_.body().clear();
      self->request_.body().shrink_to_fit();
      self->ArmInitTimeout();
      self->Read();
    });
  }

  // A client that never sends connection_init is cut off.
  void ArmInitTimeout() {
    keep_alive_.expires_after(options_.init_timeout);
    keep_alive_.async_wait([self = shared_from_this()](error_code ec) {
      // The wait may have expired just before it was cancelled and then reports no error, so the
      // flags are tested too.
      if (ec || self->initialised_ || self->closing_) return;
      if (self->protocol_ == Protocol::kGraphqlWs) {
        self->Send(MessageType::kConnectionError, {}, ErrorObject("Connection initialisation timeout"));
      }
      self->Close(4408, "Connection initialisation timeout");
    });
  }

  // ---- reading ------------------------------------------------------------------------------

  void Read() {
    // Beast allows one read at a time. Read is called from several places whenever something may
    // have unblocked it, and reading_ makes the surplus calls harmless.
    if (closing_ || reading_) return;
    // Back pressure: the next message is read once an operation ends, or once the client has
    // taken enough of what waits for it. Meanwhile its messages wait in the kernel's buffers and
    // then in its own.
    if (ops_.size() >= options_.max_operations) return;
    // Reading stops at half the limits at which Send aborts. With a limit of 100 messages it
    // pauses at 50, which leaves the other half for operations already running.
    if (queue_.size() >= options_.max_queued_messages / 2 || queued_bytes_ >= options_.max_queued_bytes / 2) return;
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    reading_ = false;
    if (ec) {
      if (closing_) return;
      // The client closed, the connection broke, or the frames broke the protocol (Beast has
      // then sent the close frame). 1006 stands for "no close frame" and may not be sent in one.
      return Abort();
    }
    if (!ws_.got_text()) {
      buffer_.consume(buffer_.size());
      return Close(websocket::close_code::unknown_data, "binary messages are not supported");
    }
    bool go_on = false;
    try {
      auto data = buffer_.data();
      ws::Decoded decoded =
          ws::DecodeMessage(protocol_, std::string_view(static_cast<const char*>(data.data()), data.size()));
      // Only after decoding, which reads straight from the buffer, and before Handle, which may
      // start the next read into the same buffer through CancelOperation.
      buffer_.consume(buffer_.size());
      if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
      go_on = Handle(decoded);
    } catch (const std::exception& e) {
      // A fault in one message ends this connection only.
      platform::log::Println(platform::log::Level::kError, "websocket: fault handling a message: ", e.what());
      buffer_.consume(buffer_.size());
      return Close(websocket::close_code::internal_error, "internal error");
    }
    // Does nothing if Handle already started a read or closed the connection.
    if (go_on) Read();
  }

  // Returns whether the reading loop goes on.
  bool Handle(ws::Decoded& d) {
    bool classic = protocol_ == Protocol::kGraphqlWs;
    // Until connection_init arrives, only that message and connection_terminate are accepted.
    if (!initialised_) {
      if (d.status == ws::DecodeStatus::kInvalidJson) {
        if (classic) Send(MessageType::kConnectionError, {}, ErrorObject("invalid json"));
        Close(websocket::close_code::protocol_error, "decoding error");
        return false;
      }
      if (d.status != ws::DecodeStatus::kOk) {
        Close(websocket::close_code::protocol_error, "decoding error");
        return false;
      }
      ws::Message& m = d.message;
      if (m.type == MessageType::kConnectionTerminate) {
        Close(websocket::close_code::normal, "terminated");
        return false;
      }
      if (m.type != MessageType::kConnectionInit) return Unexpected(m.type);
      // A null payload counts as none, and init_payload_ stays null.
      if (m.payload && !m.payload->IsNull()) {
        JsonObject* object = m.payload->AsObject();
        if (object == nullptr) {
          // The payload must be an object to reach the operations; anything else is refused.
          if (classic) Send(MessageType::kConnectionError, {}, ErrorObject("invalid json"));
          Close(websocket::close_code::protocol_error, "decoding error");
          return false;
        }
        init_payload_ = std::make_shared<const JsonObject>(std::move(*object));
      }
      initialised_ = true;
      // In graphql-transport-ws nothing arms the timer again until the close, so the wait has to
      // be cancelled here.
      keep_alive_.cancel();  // the init time-out
      Send(MessageType::kConnectionAck);
      if (classic) {
        Send(MessageType::kKeepAlive);
        ArmKeepAlive();
      }
      return true;
    }
    // After the init, a message that cannot be decoded ends the connection at once, without the
    // error message and close code used before it.
    if (d.status != ws::DecodeStatus::kOk) {
      // Ended without a close frame, which the client reports as 1006 "abnormal closure".
      Abort();
      return false;
    }
    ws::Message& m = d.message;
    switch (m.type) {
      case MessageType::kStart:
      // True even if StartOperation closed the connection, since Read then returns at once.
      case MessageType::kSubscribe: StartOperation(m); return true;
      case MessageType::kStop: CancelOperation(m.id); return true;
      case MessageType::kComplete:
        // Only graphql-transport-ws clients may send complete; there it cancels, as stop does.
        if (classic) return Unexpected(m.type);
        CancelOperation(m.id);
        return true;
      case MessageType::kConnectionTerminate: Close(websocket::close_code::normal, "terminated"); return false;
      case MessageType::kPing: {
        std::string payload;
        // The pong carries the ping's payload back.
        if (m.payload) AppendJson(payload, *m.payload);
        Send(MessageType::kPong, {}, payload);
        return true;
      }
      case MessageType::kPong: return true;
      // A second connection_init ends here too, as do messages that only a server sends.
      default: return Unexpected(m.type);
    }
  }

  bool Unexpected(MessageType type) {
    if (protocol_ == Protocol::kGraphqlWs) {
      Send(MessageType::kConnectionError, {}, ErrorObject("unexpected message " + std::string(ws::TypeName(type))));
    }
    Close(websocket::close_code::protocol_error, "unexpected message");
    return false;
  }

  // ---- operations ---------------------------------------------------------------------------

  void StartOperation(ws::Message& m) {
    auto op = std::make_shared<Operation>();
    op->id = std::move(m.id);
    // ParamsFromJson yields a true value on failure. The client gets an error and a complete for
    // this id; the connection and a running operation with the same id are left alone.
    if (!m.payload || ParamsFromJson(std::move(*m.payload), op->params)) {
      Send(MessageType::kError, op->id, ErrorArray("invalid json"));
      Send(MessageType::kComplete, op->id);
      return;
    }
    auto running = ops_.find(op->id);
    if (running != ops_.end()) {
      // graphql-transport-ws refuses a running operation's id; in graphql-ws the new operation
      // replaces the earlier one, which is cancelled.
      if (protocol_ == Protocol::kGraphqlTransportWs) {
        return Close(4409, "Subscriber for " + op->id + " already exists");
      }
      // The flag silences the earlier operation: neither further results nor its complete are
      // sent, so the client sees only the new one under this id.
      running->second->cancelled.store(true);
      ops_.erase(running);
    }
    ops_.emplace(op->id, op);
    // Finish runs however the coroutine ends. The exception pointer is ignored because
    // RunOperation catches what the runner throws.
    asio::co_spawn(ws_.get_executor(), RunOperation(shared_from_this(), op),
                   [self = shared_from_this(), op](std::exception_ptr) { self->Finish(op); });
  }

  void CancelOperation(const std::string& id) {
    auto it = ops_.find(id);
    // An unknown id is no error: the operation may have ended while the client's message was on
    // its way.
    if (it == ops_.end()) return;
    it->second->cancelled.store(true);
    ops_.erase(it);
    // The place freed in ops_ may be what the reading loop was waiting for.
    Read();
  }

  // A coroutine on the connection's strand: the sink sends straight to the queue.
  static asio::awaitable<void> RunOperation(std::shared_ptr<Connection> self, std::shared_ptr<Operation> op) {
    // Nothing is run, and nothing sent, if the cancel came before the coroutine's turn.
    if (op->cancelled.load()) co_return;
    Sink sink(self, op);
    // The pointers lead into self and op, which the coroutine's parameters keep alive until the
    // run ends.
    WebsocketOperation request{std::move(op->params), &self->values_, self->init_payload_.get(), &op->cancelled};
    std::string fault;
    bool faulted = false;
    try {
      co_await self->runner_->run(request, sink);
    } catch (const std::exception& e) {
      fault = e.what();
      faulted = true;
    } catch (...) {
      fault = "unknown fault";
      faulted = true;
    }
    if (faulted) {
      const WebsocketOptions& options = self->options_;
      GraphQLError err = options.recover ? options.recover(fault)
                                         : execution::DefaultRecover(fault, http::RequestIdOf(&self->values_));
      // The fault concerns the operation as a whole, so the error names no field.
      err.path.clear();
      std::string errors = "[";
      AppendJson(errors, err);
      errors += ']';
      // The complete that follows comes from Finish.
      sink.Errors(std::move(errors));
    }
  }

  void Finish(const std::shared_ptr<Operation>& op) {
    auto it = ops_.find(op->id);
    // Compares the object, not just the id. If "1" was replaced by a new "1", the earlier one's
    // end must not remove the entry of the new.
    if (it != ops_.end() && it->second == op) ops_.erase(it);
    // A cancelled operation gets no complete, whether it was stopped, replaced or ended with the
    // connection.
    if (!op->cancelled.load()) Send(MessageType::kComplete, op->id);
    Read();
  }

  void CancelAll() {
    // Only sets the flags; the coroutines hold their own references and end by themselves.
    for (auto& [id, op] : ops_) op->cancelled.store(true);
    ops_.clear();
  }

  // ---- keep-alive ---------------------------------------------------------------------------

  void ArmKeepAlive() {
    keep_alive_.expires_after(options_.keep_alive);
    keep_alive_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closing_) return;
      self->Send(MessageType::kKeepAlive);
      self->ArmKeepAlive();
    });
  }

  // ---- writing ------------------------------------------------------------------------------

  void Send(MessageType type, std::string_view id = {}, std::string_view payload = {}) {
    // Nothing may follow the close frame, which Close has queued by then.
    if (closing_) return;
    Outgoing out{ws::EncodeMessage(type, id, payload), std::nullopt};
    // The message being written still counts, as it leaves the queue only when done. With a limit
    // of 1000 bytes and 900 queued, a 200-byte message ends the connection.
    if (queued_bytes_ + out.text.size() > options_.max_queued_bytes || queue_.size() >= options_.max_queued_messages) {
      // The client does not read what it is sent.
      return Abort();
    }
    queued_bytes_ += out.text.size();
    queue_.push_back(std::move(out));
    // One write at a time: while one is under way, its handler goes on to the new entry.
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (queue_.empty() || aborted_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The write refers to this entry's text, so it must stay in the queue until the handler runs.
    // A deque's push_back does not move existing elements.
    Outgoing& front = queue_.front();
    if (front.close) {
      // A close may be asked for before the handshake is done or after the stream has ended; no
      // frame can be sent then.
      if (!ws_.is_open()) return Abort();
      // writing_ stays true, so no other write starts beside the close. The socket is shut
      // whatever the result.
      ws_.async_close(*front.close, [self = shared_from_this()](error_code) { self->Abort(); });
      return;
    }
    WatchWrites();
    ws_.async_write(asio::buffer(front.text), [self = shared_from_this()](error_code ec, size_t) {
      // The front is still the message written, since only this handler pops.
      self->queued_bytes_ -= self->queue_.front().text.size();
      self->queue_.pop_front();
      ++self->writes_done_;
      if (ec) return self->Abort();
      self->WriteNext();
      self->Read();  // if it waited for the queue to drain
    });
  }

  // While writes are under way, checks once per write_timeout that at least one completed. One
  // timer for a run of writes, not one per message.
  void WatchWrites() {
    // A time-out of zero or less turns the check off.
    if (watching_writes_ || options_.write_timeout <= std::chrono::milliseconds::zero()) return;
    watching_writes_ = true;
    writes_seen_ = writes_done_;
    write_timer_.expires_after(options_.write_timeout);
    write_timer_.async_wait([self = shared_from_this()](error_code ec) {
      self->watching_writes_ = false;
      // With no write under way the watch lapses; the next WriteNext starts it again.
      if (ec || self->aborted_ || !self->writing_) return;
      // The client took nothing for a whole period: it does not read.
      if (self->writes_done_ == self->writes_seen_) return self->Abort();
      self->WatchWrites();
    });
  }

  // Queues a close frame after what is already queued; closing twice does nothing.
  void Close(uint16_t code, std::string_view reason) {
    if (closing_) return;
    closing_ = true;
    // Before the frame is queued, so that running operations stop producing for a connection that
    // is ending.
    CancelAll();
    // The keep-alive timer now bounds the close: a client that reads nothing more is cut off.
    keep_alive_.expires_after(options_.close_timeout);
    keep_alive_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->Abort();
    });
    websocket::close_reason cr(code);
    // A close frame holds at most 123 bytes of reason; a longer one is cut on a character
    // boundary, as it must stay UTF-8.
    if (reason.size() > cr.reason.max_size()) {
      // cut is the first byte dropped. If a two-byte character fills bytes 122 and 123, cut starts
      // at 123, a continuation byte, and steps back to 122, so the whole character goes.
      size_t cut = cr.reason.max_size();
      while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xc0) == 0x80) --cut;
      reason = reason.substr(0, cut);
    }
    cr.reason.assign(reason.data(), reason.size());
    // Not measured against the queue limits, so a close frame is queued even when the queue is
    // full.
    queue_.push_back(Outgoing{{}, cr});
    if (!writing_) WriteNext();
  }

  // Ends the connection at once, without a close frame.
  void Abort() {
    // Set even on a repeated call, so an aborted connection counts as closing everywhere.
    closing_ = true;
    if (aborted_) return;
    aborted_ = true;
    CancelAll();
    keep_alive_.cancel();
    write_timer_.cancel();
    error_code ec;
    // Pending reads and writes now end with an error, and their handlers release the connection.
    // The queue is not cleared, as a write may still refer to its front.
    beast::get_lowest_layer(ws_).close(ec);
  }

  // Must be declared before the timers, which are built from its executor.
  websocket::stream<StrandSocket> ws_;
  bhttp::request<bhttp::string_body> request_;
  http::Context values_;
  std::string subprotocol_;
  Protocol protocol_;
  std::shared_ptr<const WebsocketRunner> runner_;
  WebsocketOptions options_;
  // Serves in turn as init time-out, keep-alive interval and limit on the close. Setting a new
  // expiry cancels the earlier wait, whose handler then gets an error and returns.
  asio::steady_timer keep_alive_;
  asio::steady_timer write_timer_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const JsonObject> init_payload_;  // set once, before any operation starts
  // Operations not cancelled, by id; the number of entries is what max_operations limits.
  std::unordered_map<std::string, std::shared_ptr<Operation>> ops_;
  std::deque<Outgoing> queue_;
  std::shared_ptr<WebsocketRegistry> registry_;
  std::shared_ptr<const void> place_;  // the connection's place under the HTTP server's cap
  // 0 stands for not registered, as the registry numbers from 1.
  uint64_t registry_id_ = 0;
  // Text bytes in queue_, including the message being written.
  size_t queued_bytes_ = 0;
  uint64_t writes_done_ = 0;
  uint64_t writes_seen_ = 0;  // writes_done_ when the write timer was armed
  bool watching_writes_ = false;
  bool initialised_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool aborted_ = false;
};

}  // namespace

// The first failed test decides the status: a POST without upgrade headers gets 400, not 405.
std::optional<HandshakeRefusal> CheckHandshake(const http::Request& r) {
  if (!HeaderHasToken(r.headers, bhttp::field::connection, "upgrade")) {
    return HandshakeRefusal{400, "the Connection header has no upgrade token"};
  }
  if (!HeaderHasToken(r.headers, bhttp::field::upgrade, "websocket")) {
    return HandshakeRefusal{400, "the Upgrade header has no websocket token"};
  }
  if (r.verb != bhttp::verb::get) return HandshakeRefusal{405, "the request method is not GET"};
  if (r.version < 11) return HandshakeRefusal{400, "the request is older than HTTP/1.1"};
  if (Trim(r.Header("Sec-WebSocket-Version")) != "13") {
    return HandshakeRefusal{400, "the Sec-WebSocket-Version header is not 13"};
  }
  if (!SameOrigin(r)) return HandshakeRefusal{403, "the Origin header does not match the Host header"};
  if (!ValidKey(r.Header("Sec-WebSocket-Key"))) {
    return HandshakeRefusal{400, "the Sec-WebSocket-Key header is missing or malformed"};
  }
  return std::nullopt;
}

// graphql-ws wins if the client offers both, whatever their order. With neither offered the result
// is empty, and the connection speaks graphql-ws without naming it in the response.
std::string_view ChooseSubprotocol(const http::Request& r) {
  if (HeaderHasToken(r.headers, bhttp::field::sec_websocket_protocol, ws::kGraphqlWs)) return ws::kGraphqlWs;
  if (HeaderHasToken(r.headers, bhttp::field::sec_websocket_protocol, ws::kGraphqlTransportWs)) {
    return ws::kGraphqlTransportWs;
  }
  return {};
}

void RefuseUpgrade(http::ResponseWriter& w, const HandshakeRefusal& refusal) {
  // The precise reason goes to the log only; the client gets the status and a general message.
  platform::log::Println(platform::log::Level::kWarn, "unable to upgrade ", kConnectionTypeName, " to websocket ",
                         refusal.reason, ": ");
  w.Header().set("Sec-Websocket-Version", "13");
  http::Error(w, http::StatusText(refusal.status), refusal.status);
  w.Write(Server::ErrorResponse("unable to upgrade"));
}

void WebsocketRegistry::CloseAll(uint16_t code, std::string reason) {
  // Copied under the lock and called outside it: a call may drop the last reference to a
  // connection, whose destructor calls Remove and takes the same mutex.
  std::vector<std::function<void(uint16_t, const std::string&)>> closers;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, close] : closers_) closers.push_back(close);
  }
  for (auto& close : closers) close(code, reason);
}

size_t WebsocketRegistry::size() const {
  std::lock_guard lock(mu_);
  return closers_.size();
}

uint64_t WebsocketRegistry::Add(std::function<void(uint16_t, const std::string&)> close) {
  std::lock_guard lock(mu_);
  uint64_t id = ++next_;
  closers_.emplace(id, std::move(close));
  return id;
}

void WebsocketRegistry::Remove(uint64_t id) {
  std::lock_guard lock(mu_);
  closers_.erase(id);
}

void Upgrade(http::ResponseWriter& w, http::Request& r, std::shared_ptr<const WebsocketRunner> runner,
             const WebsocketOptions& options, std::shared_ptr<WebsocketRegistry> registry) {
  if (auto refusal = CheckHandshake(r)) return RefuseUpgrade(w, *refusal);
  std::string subprotocol(ChooseSubprotocol(r));
  // The callback owns all it needs, since it outlives this call. The Connection is held by its own
  // handlers after Start returns.
  w.Hijack([values = r.context, subprotocol = std::move(subprotocol), runner = std::move(runner), options,
            registry = std::move(registry),
            place = r.connection](tcp::socket socket, bhttp::request<bhttp::string_body> request) mutable {
    std::make_shared<Connection>(std::move(socket), std::move(request), std::move(values), std::move(subprotocol),
                                 std::move(runner), options, std::move(registry), std::move(place))
        ->Start();
  });
}

namespace {

asio::awaitable<void> RunAtEndpoint(Server& server, WebsocketOperation& op, WebsocketSink& sink) {
  CountWebsocketOperation();
  Prepared prepared = server.Prepare(op.params);
  if (!prepared.operation) {
    CountOperation(nullptr, Outcome::kRequestError);
    // A 422 means the operation is answered with an error message; other refusals go out as an
    // ordinary result whose data is null.
    if (Server::StatusFor(prepared.errors) == 422) {
      std::string errors;
      AppendJson(errors, prepared.errors);
      sink.Errors(std::move(errors));
    } else {
      sink.Next(Server::ResponseJson(prepared.errors, "null"));
    }
    co_return;
  }
  // Cancelled during preparation: nothing is executed or sent, and no outcome is counted.
  if (op.cancelled->load()) co_return;
  Executed executed;
  // An operation that calls no resolver is executed directly, without awaiting.
  if (Server::CallsNoResolver(*prepared.operation->operation)) {
    executed = server.ExecuteInline(*prepared.operation, op.values, op.init_payload);
  } else {
    executed = co_await server.Execute(*prepared.operation, op.values, op.init_payload);
  }
  // A fault outranks field errors, so each executed operation counts under one outcome.
  CountOperation(prepared.operation->operation, executed.fault          ? Outcome::kRequestError
                                                : executed.field_errors ? Outcome::kFieldErrors
                                                                        : Outcome::kData);
  if (executed.fault) {
    // The client gets a fixed text, not the fault's details.
    sink.Errors(ErrorArray("internal system error"));
    co_return;
  }
  sink.Next(std::move(executed.body));
}

}  // namespace

WebsocketRunner EndpointRunner(Server& server) {
  WebsocketRunner runner;
  // Holds the server by reference, so the server must outlive the runner and the operations
  // started through it.
  runner.run = [&server](WebsocketOperation& op, WebsocketSink& sink) { return RunAtEndpoint(server, op, sink); };
  return runner;
}

void Websocket::Serve(Server& server, http::ResponseWriter& w, http::Request& r) {
  // Each connection gets a runner of its own, while the registry is shared, so one CloseAll
  // reaches the connections served here.
  Upgrade(w, r, std::make_shared<const WebsocketRunner>(EndpointRunner(server)), options_, registry_);
}

}  // namespace platform::graphql::transport
