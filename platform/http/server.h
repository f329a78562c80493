#pragma once
// HTTP/1.1 server: asynchronous I/O on a few threads, handlers on a bounded worker pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/http/handler.h"

namespace platform::http {

struct ServerOptions {
  unsigned io_threads = 0;                 // 0: one per core
  unsigned workers = 0;                    // 0: four per core, at least 16
  uint64_t max_body = 64ull << 20;         // larger bodies get 413 before they are read
  uint32_t max_header = 1u << 20;          // larger header blocks get 431
  // Decides per request whether the handler runs on the I/O thread (true) or on the pool; it may
  // keep what it read on the request (its context) for the handler.
  // Unset: always the pool.
  std::function<bool(Request&)> run_inline;
};

// Connections are read and written asynchronously on the I/O threads (one context each, a
// connection stays on one), so an idle or stalled client costs memory only, never a thread; there
// are no time-outs. A request's handler runs once its whole body is in, on the I/O thread when
// run_inline says so, else on the worker pool; its answer is sent after it returns. The requests
// of one connection are served one after another. Requests that never reach the handler are
// answered here and end the connection: 400 (malformed line, header or target), 413 (declared or
// chunked body over max_body, before the body is read), 431 (header block over max_header).
// "OPTIONS *" is answered 200 here too.
class Server {
 public:
  using Options = ServerOptions;
  // address: "host:port", ":port" (every interface) or "[v6]:port".
  Server(std::string address, Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listen, then serve until the listener fails; returns the failure.
  MaybeError ListenAndServe();

  // The two halves, for callers that need the port first (tests bind port 0).
  MaybeError Listen();
  uint16_t port() const;
  MaybeError Serve();  // returns on listener failure or after Stop
  void Stop();         // from any thread

  struct State;  // the server's insides, defined with its connections

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::http
