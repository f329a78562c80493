#pragma once
// HTTP/1.1 server: asynchronous I/O on a few threads; handlers on the I/O threads, finishing as
// coroutines there when they wait, or on a bounded worker pool when they block.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/http/handler.h"

namespace platform::http {

struct ServerOptions {
  unsigned io_threads = 0;          // 0: one per core
  unsigned workers = 0;             // 0: half the cores, at least 4
  uint64_t max_body = 64ull << 20;  // larger bodies get 413 before they are read
  uint32_t max_header = 1u << 20;   // larger header blocks (or one field over 64 KiB) get 431
  // Waits on a client; zero waits without end.
  std::chrono::milliseconds header_timeout{60000};  // a request's header, from its first byte (or the accept)
  std::chrono::milliseconds idle_timeout{75000};    // a kept-alive connection between requests
  std::chrono::milliseconds body_timeout{60000};    // for more of a body, each time
  std::chrono::milliseconds write_timeout{60000};   // for a client to take more of an answer, each time
  // Open connections (websockets taken over included); at the cap the longest-idle kept-alive
  // connections are closed and accepting waits. 0: the descriptor limit less an eighth.
  size_t max_connections = 0;
  // Bytes of request bodies held at once (being read or handled); a request that would pass it
  // gets 503 with Retry-After before its body is read.
  uint64_t body_budget = 256ull << 20;
  // Bytes of answers waiting for clients that read slowly; a connection whose answer would pass
  // it is closed.
  uint64_t answer_budget = 256ull << 20;
  // Decides per request whether the handler runs on the I/O thread (true) or on the pool; it may
  // keep what it read on the request (its context) for the handler.
  // Unset: always the pool.
  std::function<bool(Request&)> run_inline;
  // Decides after the header that a request is answered from its header alone (a refusal by its
  // declared length): the body is not read, the handler sees it empty, and the connection ends
  // after the answer. Unset: never.
  std::function<bool(const Request&)> answer_without_body;
};

// Whether a server could listen on address ("host:port", ":port", "[v6]:port") now: binds and
// listens as Server::Listen does, then closes the socket at once. The error is Listen's; in_use
// says that another socket holds the address (which may be gone later), unlike a text that is
// no address, a host that is not this machine's or a port that needs privileges.
struct ListenProbe {
  MaybeError error;
  bool in_use = false;
};
ListenProbe ProbeListen(const std::string& address);

// Connections are read and written asynchronously on the I/O threads (one context each, a
// connection stays on one), so an idle or stalled client costs memory only, never a thread, and
// each wait on it is bounded by the time-outs above (one timer per connection). A request's
// handler runs once its whole body is in, on the I/O thread when run_inline says so, else on the
// worker pool; its answer is sent after it returns, or, when it deferred the rest of its work
// (ResponseWriter::Defer), after that coroutine has completed on the connection's I/O thread. A
// deferred request counts as in flight until then, and Shutdown waits for it likewise. The requests of one connection
// are served one after another. Requests that never reach the handler are answered here and end the connection: 400
// (malformed line, header or target), 413 (declared or chunked body over max_body, before the body is read), 431
// (header block over max_header, or a field over 64 KiB), 503 (body budget spent). "OPTIONS *" is answered 200 here
// too. A fault escaping any step ends its connection only.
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

  // Graceful end, from any thread but an I/O thread: stops accepting, closes idle connections,
  // runs the shutdown hooks (websocket transports close their connections), answers the requests
  // in flight with "Connection: close", waits up to timeout for every connection to end, then
  // stops as Stop does. Returns whether every connection ended in time.
  bool Shutdown(std::chrono::milliseconds timeout);
  // Adds a hook that Shutdown runs once accepting has stopped. Before Serve.
  void OnShutdown(std::function<void()> hook);
  size_t InFlight() const;     // requests whose header is in and whose answer is not yet sent
  size_t Connections() const;  // open connections, websockets taken over included

  struct State;  // the server's insides, defined with its connections

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::http
