#pragma once
// GraphQL over websocket, "graphql-ws" and "graphql-transport-ws": the upgrade with its
// handshake checks, and per connection one reading loop on its I/O thread, one coroutine per
// running operation on the connection's strand and, in "graphql-ws", a keep-alive timer.
//
// Shared state: a connection's stream, write queue, operation map and closed flag are touched
// only on the connection's strand, where its operations run too.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/graphql/error.h"
#include "platform/graphql/transport/params.h"
#include "platform/graphql/transport/server.h"
#include "platform/graphql/transport/websocket_message.h"
#include "platform/http/handler.h"

namespace platform::graphql::transport {

struct WebsocketOptions {
  std::chrono::milliseconds keep_alive{10000};  // "graphql-ws" only
  size_t max_message = 16u << 20;               // larger messages are closed with 1009
  size_t max_operations = 64;                   // running per connection; beyond, reading waits
  // Messages waiting to go out. Reading waits while half of either bound is in use, so that a
  // client sending faster than it reads is slowed down; what running operations add beyond
  // that can fill the rest, and a connection whose queue overflows is cut off.
  size_t max_queued_bytes = 16u << 20;
  size_t max_queued_messages = 4096;
  // For the client to take a message; a client that takes nothing for this long is cut off.
  std::chrono::milliseconds write_timeout{60000};
  std::chrono::milliseconds close_timeout{10000};  // for the peer's answer to a close frame
  // From the handshake to connection_init; then the connection closes with 4408
  // "Connection initialisation timeout" ("graphql-ws" sends connection_error first).
  std::chrono::milliseconds init_timeout{10000};
  // Turns a fault escaping an operation into the error sent for it; null: the default recovery
  // (fault and stack trace to standard error, "internal system error").
  std::function<GraphQLError(std::string_view fault)> recover;
};

// One operation as a connection hands it to the runner. The pointers stay valid while it runs.
struct WebsocketOperation {
  RawParams params;
  const http::Context* values = nullptr;         // what the HTTP layer put into the upgrade request
  const JsonObject* init_payload = nullptr;      // connection_init's payload, when it had one
  const std::atomic<bool>* cancelled = nullptr;  // set by stop/complete or the connection's close
};

// Where an operation's results go; each call becomes one message, in call order.
class WebsocketSink {
 public:
  virtual ~WebsocketSink() = default;
  // A response object ({"errors":...,"data":...}), sent as data / next.
  virtual void Next(std::string response_json) = 0;
  // A JSON array of errors that ended the operation before execution, sent as error.
  virtual void Errors(std::string errors_json) = 0;
};

struct WebsocketRunner {
  // Runs one operation to its end as a coroutine on the connection's strand (it must never block
  // the thread: it awaits what waits); the connection sends complete afterwards. A fault it
  // throws is answered as an error message.
  std::function<boost::asio::awaitable<void>(WebsocketOperation& op, WebsocketSink& sink)> run;
};

// Runs operations through the endpoint's preparation, caches and executable schema: protocol-
// class preparation errors become an error message, other preparation errors a response.
WebsocketRunner EndpointRunner(Server& server);

// Why a handshake is refused: status 400, 403 or 405 and a reason for the log.
struct HandshakeRefusal {
  unsigned status = 400;
  std::string reason;
};
std::optional<HandshakeRefusal> CheckHandshake(const http::Request& r);

// The subprotocol to answer with: "graphql-ws" before "graphql-transport-ws" among those the
// client lists; empty when it lists neither (spoken to in "graphql-ws").
std::string_view ChooseSubprotocol(const http::Request& r);

// Answers a refused handshake: the status, Sec-Websocket-Version 13, the status text, then the
// response with the single error "unable to upgrade"; logs the reason.
void RefuseUpgrade(http::ResponseWriter& w, const HandshakeRefusal& refusal);

// The open connections of a transport, so that they can be closed from outside their loops.
// Guarded by its own lock.
class WebsocketRegistry {
 public:
  // Each open connection closes with code and reason, after what it has already queued (1001
  // "going away" for a server that shuts down).
  void CloseAll(uint16_t code = 1000, std::string reason = "terminated");
  size_t size() const;

  uint64_t Add(std::function<void(uint16_t code, const std::string& reason)> close);
  void Remove(uint64_t id);

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 0;
  std::unordered_map<uint64_t, std::function<void(uint16_t, const std::string&)>> closers_;
};

// Checks the handshake and, when it passes, takes the connection over once the handler returns.
void Upgrade(http::ResponseWriter& w, http::Request& r, std::shared_ptr<const WebsocketRunner> runner,
             const WebsocketOptions& options, std::shared_ptr<WebsocketRegistry> registry = nullptr);

// The endpoint's websocket slot.
class Websocket final : public WebsocketTransport {
 public:
  explicit Websocket(WebsocketOptions options = {}) : options_(std::move(options)) {}
  void Serve(Server& server, http::ResponseWriter& w, http::Request& r) override;
  // Closes every open connection, by default with 1000 "terminated" (for a server that stops).
  void CloseAll(uint16_t code = 1000, std::string reason = "terminated") {
    registry_->CloseAll(code, std::move(reason));
  }

 private:
  WebsocketOptions options_;
  std::shared_ptr<WebsocketRegistry> registry_ = std::make_shared<WebsocketRegistry>();
};

}  // namespace platform::graphql::transport
