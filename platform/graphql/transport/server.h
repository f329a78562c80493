#pragma once
// The GraphQL endpoint: transports in a fixed order (websocket slot, OPTIONS/HEAD, GET, POST
// JSON, multipart form), request preparation with the query cache and automatic persisted
// queries, execution through an ExecutableSchema, and the JSON response with its status.
//
// Shared state: the executable schema and the cost counter are read-only; the three caches guard
// themselves (sharded read-mostly locks, see cache/lru.h); everything else lives in one request.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/graphql/cache/lru.h"
#include "platform/graphql/error.h"
#include "platform/graphql/execution/executable.h"
#include "platform/graphql/transport/media.h"
#include "platform/graphql/transport/params.h"
#include "platform/graphql/transport/trusted.h"
#include "platform/graphql/validation/cost.h"
#include "platform/http/handler.h"

namespace platform::graphql::transport {

inline constexpr size_t kQueryCacheSize = 1000;
inline constexpr size_t kPersistedQueryCacheSize = 100;
inline constexpr size_t kAnswerCacheSize = 64;

// Bounds on what one request and the caches may take; the defaults are the settings' defaults.
struct Limits {
  size_t query_cache_bytes = size_t{64} << 20;            // documents with their arenas
  size_t persisted_query_cache_bytes = size_t{16} << 20;  // query texts
  size_t answer_cache_bytes = size_t{16} << 20;           // answers of operations that call no resolver
  int64_t max_resolver_calls = 500;                       // per operation, see validation/cost.h
};
inline constexpr std::string_view kCodePersistedQueryNotFound = "PERSISTED_QUERY_NOT_FOUND";

class Server;

// The first transport: it takes every request whose Upgrade header is not empty. Without one
// installed such requests go on to the other transports.
class WebsocketTransport {
 public:
  virtual ~WebsocketTransport() = default;
  virtual void Serve(Server& server, http::ResponseWriter& w, http::Request& r) = 0;
};

// A document that passed validation, with the resolver calls of each of its operations in
// document order, counted at first use (see Server::CheckCost): requests sharing the entry store
// the same count (atomics).
struct CachedDocument {
  std::shared_ptr<const ast::Document> document;
  std::unique_ptr<std::atomic<int64_t>[]> costs;
  std::unique_ptr<execution::DocumentMemo> memo;  // shared by its executions
};
using CachedDocumentPtr = std::shared_ptr<const CachedDocument>;

// What a request asks of the endpoint, read once from its method, headers and body. RunsInline
// keeps it on the request, and ServeHTTP serves from it without reading the request again.
struct Classified {
  enum class Transport { kWebsocket, kOptions, kGet, kPost, kMultipart, kUnsupported };
  Transport transport = Transport::kUnsupported;
  RawParams params;  // kGet and kPost: the decoded parameters
  // kGet and kPost: why the parameters could not be read (the 400 answer, for kPost the
  // decoder's message); for kGet sent before the JSON content type when the query string failed.
  std::optional<std::string> refusal;
  bool refused_query_string = false;
  // kGet and kPost: the query cache's document for params.query, when RunsInline found one.
  CachedDocumentPtr document;
};

// The outcome of request preparation: the operation to execute, or the errors that end it.
struct Prepared {
  std::unique_ptr<execution::OperationContext> operation;  // null when errors is not empty
  ErrorList errors;
};

// The outcome of executing a prepared operation.
struct Executed {
  std::string body;           // the response object: {"errors":[...],"data":...}
  bool fault = false;         // a fault escaped the executable schema's own traps
  bool field_errors = false;  // errors were recorded at fields
};

class Server {
 public:
  explicit Server(std::shared_ptr<const execution::ExecutableSchema> schema, Limits limits = {});

  void SetWebsocketTransport(std::shared_ptr<WebsocketTransport> ws) { websocket_ = std::move(ws); }
  // Trusted documents and introspection; safe while requests are served (see trusted.h).
  void SetDocumentPolicy(DocumentPolicy policy) { policy_.Set(std::move(policy)); }
  // Whether failures with internal texts reach clients as they are (see
  // execution::OperationContext); set before serving.
  void ExposeInternalErrors(bool expose) { expose_internal_errors_ = expose; }

  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  // A handler calling ServeHTTP; the server must outlive it.
  http::Handler AsHandler();

  // Reads the request's transport and parameters.
  Classified Classify(const http::Request& r) const;
  // Whether the request's whole answer is CPU work that never waits (OPTIONS, HEAD, refused
  // transports, and cached queries that select only __typename, __schema and __type at the
  // root), answered without a coroutine. Keeps the classification on the request for ServeHTTP.
  // Every other request too may be served on an I/O thread: what waits (resolvers) runs as a
  // coroutine the answer is deferred to (ResponseWriter::Defer).
  bool RunsInline(http::Request& r);
  bool RunsInline(Classified& c);
  // The same for one operation's parameters (get: only a query may run); a websocket
  // operation that passes runs on its connection's I/O thread.
  bool RunsInline(const RawParams& params, bool get);

  // Request preparation: persisted query, parse and validate (through the query cache), choice
  // of the operation, variable coercion, introspection switched on.
  Prepared Prepare(RawParams& params);
  // Executes a prepared operation and writes its first response with every recorded error, as a
  // coroutine on the calling one's event loop (resolvers wait on the database there). A fault
  // that escapes execution goes through the recovery function and answers the single error
  // "internal system error".
  // reserve_output is told the bytes the answer holds as it grows and may stop it.
  boost::asio::awaitable<Executed> Execute(execution::OperationContext& operation, const http::Context* values,
                                           const JsonObject* init_payload = nullptr,
                                           execution::OutputReserve reserve_output = {});
  // The same on the calling thread, for a query whose root fields call no resolver
  // (CallsNoResolver). Such an answer depends only on the schema, fixed for the server's life,
  // and on the operation: one without errors is kept in the answer cache and given again to the
  // same text, operation, variables and introspection switch.
  Executed ExecuteInline(execution::OperationContext& operation, const http::Context* values,
                         const JsonObject* init_payload = nullptr, execution::OutputReserve reserve_output = {});
  // Whether the operation is a query selecting only __typename, __schema and __type at its root.
  static bool CallsNoResolver(const ast::OperationDefinition& operation);

  // 422 when any error has a protocol-class code (parse or validation failed), else 200.
  static unsigned StatusFor(const ErrorList& errors);
  // Compact response JSON: "errors" (only when there are any) then "data" (JSON text).
  static std::string ResponseJson(const ErrorList& errors, std::string_view data);
  // The same around data taken over: without errors written into its own buffer.
  static std::string ResponseJsonAround(const ErrorList& errors, std::string data);
  static std::string ErrorResponse(std::string_view message);

  const execution::ExecutableSchema& schema() const { return *schema_; }
  // Documents parsed so far (cache misses), for tests and metrics.
  uint64_t parses() const { return parses_.load(std::memory_order_relaxed); }
  // Entries and weight in bytes of the query cache, for tests and metrics.
  size_t cached_documents() const { return query_cache_.Size(); }
  size_t cached_document_bytes() const { return query_cache_.Bytes(); }
  // Entries of the answer cache, for tests.
  size_t cached_answers() const { return answers_.Size(); }

 private:
  // A cached document's cost until counted; kCostDependsOnVariables where @skip/@include read
  // variables.
  static constexpr int64_t kCostUnknown = -2;

  // RunsInline for params, keeping the document it found for Prepare.
  bool RunsInline(const RawParams& params, bool get, CachedDocumentPtr& found);
  // Prepare with the document RunsInline found for the same text, if any.
  Prepared Prepare(RawParams& params, const CachedDocumentPtr& found);

  std::optional<GraphQLError> ApplyPersistedQuery(RawParams& params);
  CachedDocumentPtr Cache(std::string_view query, std::shared_ptr<const ast::Document> document);
  // ExecuteInline, a kept answer left in kept (and the body empty) rather than copied.
  Executed ExecuteKept(execution::OperationContext& operation, const http::Context* values,
                       const JsonObject* init_payload, execution::OutputReserve reserve_output,
                       std::shared_ptr<const std::string>& kept);
  // The kept answer of a request whose document RunsInline found, when its preparation cannot
  // change it (see the definition), with the operation it answers.
  std::shared_ptr<const std::string> KeptAnswer(const RawParams& params, const CachedDocument& found,
                                                const ast::OperationDefinition*& operation) const;
  static void AnswerKept(http::ResponseWriter& w, const ast::OperationDefinition* operation,
                         std::shared_ptr<const std::string> kept);
  // ExecuteInline without the answer cache.
  Executed ExecuteAnswer(execution::OperationContext& operation, const http::Context* values,
                         const JsonObject* init_payload, execution::OutputReserve reserve_output);
  // The cost limit's error for the chosen operation, if it makes too many resolver calls.
  std::optional<GraphQLError> CheckCost(const CachedDocument& cached, const ast::OperationDefinition& operation,
                                        const JsonObject& variables) const;
  void ServeOptions(http::ResponseWriter& w, http::Request& r);
  void ServeGet(http::ResponseWriter& w, http::Request& r, Classified& c);
  void ServePost(http::ResponseWriter& w, http::Request& r, Classified& c);
  void ServeMultipart(http::ResponseWriter& w, http::Request& r);
  // Prepares and executes; for GET only a query operation is executed. An operation that calls
  // resolvers is executed by a coroutine the answer is deferred to.
  void Run(http::ResponseWriter& w, http::Request& r, RawParams& params, bool get, const Reply& reply,
           const CachedDocumentPtr& found = nullptr);
  // The document of params.query in the query cache, if any.
  CachedDocumentPtr Lookup(const RawParams& params, const CachedDocumentPtr& found) const;
  boost::asio::awaitable<void> RunDeferred(http::ResponseWriter& w, http::Request& r,
                                           std::unique_ptr<execution::OperationContext> operation, Reply reply);
  // Counts the executed operation and writes its answer.
  void Answered(http::ResponseWriter& w, const ast::OperationDefinition* operation, Executed& executed,
                const Reply& reply);
  Executed Faulted(execution::OperationContext& operation, const http::Context* values, std::string_view fault);

  std::shared_ptr<const execution::ExecutableSchema> schema_;
  std::shared_ptr<WebsocketTransport> websocket_;
  Limits limits_;
  validation::CostCounter cost_;
  cache::LruCache<CachedDocumentPtr> query_cache_;
  cache::LruCache<std::string> persisted_;
  cache::LruCache<std::shared_ptr<const std::string>> answers_;
  std::atomic<uint64_t> parses_{0};
  PolicySlot policy_;
  bool expose_internal_errors_ = true;
};

}  // namespace platform::graphql::transport
