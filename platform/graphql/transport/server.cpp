/*
 * Serves GraphQL over HTTP, from sorting a request by transport to writing its answer. Classify
 * picks the transport and decodes GET and POST parameters; RunsInline may do so beforehand and
 * leave the result in the request context for ServeHTTP. GET, POST and multipart requests meet in
 * Run, which tries a kept answer, then has Prepare turn the parameters into a checked operation,
 * and executes that at once or in a deferred coroutine. Caches for documents, persisted query
 * texts and finished answers are shared between requests. Request errors stop before execution,
 * and a fault during it becomes an answer with null data.
 */
#include "platform/graphql/transport/server.h"

#include <charconv>
#include <exception>

#include "platform/encoding/ascii.h"
#include "platform/encoding/shorten.h"
#include "platform/graphql/cache/apq.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/transport/multipart.h"
#include "platform/graphql/transport/transport_metrics.h"
#include "platform/graphql/validation/prepare.h"
#include "platform/graphql/validation/validate.h"
#include "platform/graphql/validation/variables.h"
#include "platform/http/request.h"
#include "platform/http/request_id.h"
#include "platform/http/response.h"

namespace platform::graphql::transport {

namespace bhttp = boost::beast::http;

namespace {

// Request body keys match whatever their letter case.
using platform::encoding::EqualFold;

constexpr size_t kMemoBaseBytes = 2048;

void Answer(http::ResponseWriter& w, unsigned status, std::string body) {
  w.WriteHeader(status);
  w.AddText(std::move(body));
}

// The answer's data is charged to the HTTP answer budget while it is written.
struct ReserveIn {
  http::ResponseWriter& w;
  bool operator()(uint64_t bytes) const { return w.Reserve(bytes); }
};

}  // namespace

// cost_ reads the schema and its callback keeps a raw pointer to it, so schema_ has to be
// initialised before cost_ and outlive it.
Server::Server(std::shared_ptr<const execution::ExecutableSchema> schema, Limits limits)
    : schema_(std::move(schema)),
      limits_(limits),
      cost_(schema_->Schema(), [s = schema_.get()](const schema::Field& f) { return s->CallsResolver(f); }),
      query_cache_(kQueryCacheSize, 16, limits.query_cache_bytes),
      persisted_(kPersistedQueryCacheSize, 4, limits.persisted_query_cache_bytes),
      answers_(kAnswerCacheSize, 4, limits.answer_cache_bytes) {}

http::Handler Server::AsHandler() {
  return [this](http::ResponseWriter& w, http::Request& r) { ServeHTTP(w, r); };
}

// One parse or validation error is enough for 422; errors with other codes are answered with 200,
// like an answer without errors.
unsigned Server::StatusFor(const ErrorList& errors) {
  for (const GraphQLError& e : errors) {
    std::string_view code = e.Code();
    if (code == kCodeParseFailed || code == kCodeValidationFailed) return 422;
  }
  return 200;
}

// data is inserted as it stands, so it has to be finished JSON text. The errors member is left out
// when there are none.
std::string Server::ResponseJson(const ErrorList& errors, std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16 + errors.size() * 96);
  out += '{';
  if (!errors.empty()) {
    out += "\"errors\":";
    AppendJson(out, errors);
    out += ',';
  }
  out += "\"data\":";
  out += data;
  out += '}';
  return out;
}

// Without errors the text is extended in place: {"a":1} becomes {"data":{"a":1}} by putting eight
// characters in front and one behind.
std::string Server::ResponseJsonAround(const ErrorList& errors, std::string data) {
  if (!errors.empty()) return ResponseJson(errors, data);
  constexpr std::string_view kOpen = "{\"data\":";
  data.insert(0, kOpen);
  data += '}';
  return data;
}

std::string Server::ErrorResponse(std::string_view message) {
  return ResponseJson(ErrorList{GraphQLError(std::string(message))}, "null");
}

// Settles the query text before the document is looked up. Without the extension, or with a null
// one, nothing changes. A hash alone fetches the stored text into params.query; a hash with a
// query stores that query for later requests. A refusal leaves params.query as it was.
std::optional<GraphQLError> Server::ApplyPersistedQuery(RawParams& params) {
  const JsonValue* ext = FindMember(params.extensions, "persistedQuery");
  if (ext == nullptr || ext->IsNull()) return std::nullopt;
  std::string hash;
  int64_t version = 0;
  const JsonObject* o = ext->AsObject();
  if (o == nullptr) return GraphQLError("invalid APQ extension data");
  for (const JsonMember& m : *o) {
    // Null members count as absent. A missing version therefore stays 0 and is refused as
    // unsupported.
    if (m.value.IsNull()) continue;
    if (EqualFold(m.key, "sha256Hash")) {
      const std::string* s = m.value.AsString();
      if (s == nullptr) return GraphQLError("invalid APQ extension data");
      hash = *s;
    } else if (EqualFold(m.key, "version")) {
      const JsonNumber* n = m.value.AsNumber();
      if (n == nullptr) return GraphQLError("invalid APQ extension data");
      const char* end = n->text.data() + n->text.size();
      // The whole literal has to be an integer: for "1.0" from_chars stops at the dot and the
      // extension is refused.
      auto [ptr, ec] = std::from_chars(n->text.data(), end, version);
      if (ec != std::errc() || ptr != end) return GraphQLError("invalid APQ extension data");
    }
  }
  if (version != 1) return GraphQLError("unsupported APQ version");
  if (params.query.empty()) {
    std::optional<std::string> text = persisted_.Get(hash);
    if (!text) return std::move(GraphQLError("PersistedQueryNotFound").WithCode(kCodePersistedQueryNotFound));
    params.query = std::move(*text);
    return std::nullopt;
  }
  // The text is hashed before it is stored, so a hash cannot be bound to another text. The
  // comparison is exact, letter case included.
  if (cache::Sha256Hex(params.query) != hash) return GraphQLError("provided APQ hash does not match query");
  size_t bytes = params.query.size();
  persisted_.Add(std::move(hash), params.query, bytes);
  return std::nullopt;
}

// Expects a document that passed validation, since Prepare skips that step on a cache hit. The
// returned pointer shares ownership, so the caller can go on using the document even if the cache
// drops the entry.
CachedDocumentPtr Server::Cache(std::string_view query, std::shared_ptr<const ast::Document> document) {
  size_t operations = 0;
  for (const ast::Definition* d : document->definitions) operations += d->kind == ast::Kind::OperationDefinition;
  auto cached = std::make_shared<CachedDocument>();
  // One slot for each operation, in definition order. CheckCost finds its slot by counting the
  // same way, so both have to skip the same definitions.
  cached->costs = std::make_unique<std::atomic<int64_t>[]>(operations);
  for (size_t i = 0; i < operations; ++i) cached->costs[i].store(kCostUnknown, std::memory_order_relaxed);
  cached->document = std::move(document);
  // The memo may hold a quarter of the document's weight (and a little for the smallest).
  const size_t memo_bytes = cached->document->MemoryBytes() / 4 + kMemoBaseBytes;
  // A document of 40000 bytes gets 40000 / 4 + 2048 = 12048 bytes of memo. The full allowance goes
  // into the entry's weight below, however much of it is used.
  cached->memo = std::make_unique<execution::DocumentMemo>(memo_bytes);
  // The control blocks of both shared pointers, roughly, beside what the members hold.
  size_t bytes = sizeof(CachedDocument) + 64 + cached->document->MemoryBytes() + operations * sizeof(int64_t) +
                 sizeof(execution::DocumentMemo) + memo_bytes;
  query_cache_.Add(std::string(query), cached, bytes);
  return cached;
}

// The count without variables is kept in the operation's slot. Where it depends on variables, that
// marker is what the slot keeps, and each request counts again with its own values. A cost equal
// to the limit passes.
std::optional<GraphQLError> Server::CheckCost(const CachedDocument& cached, const ast::OperationDefinition& operation,
                                              const JsonObject& variables) const {
  const int64_t limit = limits_.max_resolver_calls;
  std::atomic<int64_t>* slot = nullptr;
  size_t i = 0;
  for (const ast::Definition* d : cached.document->definitions) {
    if (d->kind != ast::Kind::OperationDefinition) continue;
    if (d == &operation) slot = &cached.costs[i];
    ++i;
  }
  int64_t cost = slot != nullptr ? slot->load(std::memory_order_relaxed) : kCostUnknown;
  if (cost == kCostUnknown) {
    cost = cost_.Count(*cached.document, operation, nullptr, limit);
    // Requests running at the same time may both count and store here. The slot holds a single
    // number and publishes no other data, so relaxed order is enough.
    if (slot != nullptr) slot->store(cost, std::memory_order_relaxed);
  }
  if (cost == validation::kCostDependsOnVariables) cost = cost_.Count(*cached.document, operation, &variables, limit);
  if (cost <= limit) return std::nullopt;
  GraphQLError error("operation exceeds the limit of " + std::to_string(limit) + " resolver calls");
  if (operation.line > 0) error.locations.push_back(Location{operation.line, operation.column});
  error.WithCode(kCodeValidationFailed);
  return error;
}

CachedDocumentPtr Server::Lookup(const RawParams& params, const CachedDocumentPtr& found) const {
  if (found) return found;
  return query_cache_.Get(params.query).value_or(nullptr);
}

Prepared Server::Prepare(RawParams& params) { return Prepare(params, nullptr); }

// The first failing step returns with out.errors set and no operation. Trusted documents and
// persisted queries come first because they may replace params.query, which is the cache key. On
// success params.query and params.variables have been moved out; params.operation_name is left
// alone, and Run reports it when preparation fails.
Prepared Server::Prepare(RawParams& params, const CachedDocumentPtr& found) {
  Prepared out;
  const DocumentPolicy* policy = policy_.Get();
  // What RunsInline found holds for the text as it came, which only the persisted-query
  // extension (trusted or automatic) may replace.
  const bool same_text = params.extensions.empty();
  // The introspection extension: on for every operation unless the policy says otherwise. Without
  // it, messages suggest no names either: they would show the schema piece by piece.
  const bool introspection = policy == nullptr || policy->introspection;
  if (policy != nullptr && policy->trusted != nullptr) {
    if (std::optional<GraphQLError> e = ApplyTrustedDocuments(*policy->trusted, params)) {
      out.errors.push_back(std::move(*e));
      return out;
    }
  }
  if (std::optional<GraphQLError> e = ApplyPersistedQuery(params)) {
    out.errors.push_back(std::move(*e));
    return out;
  }
  const schema::Schema& schema = schema_->Schema();
  CachedDocumentPtr cached = Lookup(params, same_text ? found : nullptr);
  if (!cached) {
    ParseOptions options;
    options.allow_empty = true;
    ParseResult parsed = Parse(params.query, options);
    parses_.fetch_add(1, std::memory_order_relaxed);
    if (!parsed) {
      out.errors.push_back(std::move(*parsed.error));
      if (out.errors.back().Code().empty()) out.errors.back().WithCode(kCodeParseFailed);
      return out;
    }
    if (std::optional<GraphQLError> e = validation::CheckHasOperation(parsed.document.get())) {
      out.errors.push_back(std::move(*e));
      return out;
    }
    ErrorList errors = validation::Validate(schema, *parsed.document, {.suggestions = introspection});
    if (!errors.empty()) {
      for (GraphQLError& e : errors) {
        // Errors that bring their own code keep it; the others get the one that StatusFor answers
        // with 422.
        if (e.Code().empty()) e.WithCode(kCodeValidationFailed);
      }
      out.errors = std::move(errors);
      return out;
    }
    // Reached after validation found no errors, so a later hit can skip parsing and validation. A
    // text that fails is not stored and is parsed again next time.
    cached = Cache(params.query, std::move(parsed.document));
  }
  validation::OperationChoice choice = validation::ChooseOperation(*cached->document, params.operation_name);
  if (choice.error) {
    out.errors.push_back(std::move(*choice.error));
    return out;
  }
  validation::CoercedVariables vars =
      validation::CoerceVariableValues(schema, *choice.operation, std::move(params.variables), introspection);
  if (vars.error) {
    out.errors.push_back(std::move(*vars.error));
    return out;
  }
  if (std::optional<GraphQLError> e = CheckCost(*cached, *choice.operation, vars.values)) {
    out.errors.push_back(std::move(*e));
    return out;
  }
  auto op = std::make_unique<execution::OperationContext>();
  op->raw_query = std::move(params.query);
  op->document = cached->document;
  // An aliasing pointer: it points at the memo but owns the whole CachedDocument, so the memo
  // outlives an eviction from the cache while the operation runs.
  op->memo = std::shared_ptr<execution::DocumentMemo>(cached, cached->memo.get());
  // A raw pointer into the syntax tree, kept valid by op->document.
  op->operation = choice.operation;
  op->variables = std::move(vars.values);
  op->disable_introspection = !introspection;
  op->expose_internal_errors = expose_internal_errors_;
  out.operation = std::move(op);
  return out;
}

// Builds the answer for an exception. The operation's recover hook makes the error if there is
// one, otherwise DefaultRecover does with the request id. The path is cleared because the error
// stands for the whole answer, and the true marks a fault, which ExecuteKept does not keep.
Executed Server::Faulted(execution::OperationContext& operation, const http::Context* values, std::string_view fault) {
  GraphQLError err =
      operation.recover ? operation.recover(fault) : execution::DefaultRecover(fault, http::RequestIdOf(values));
  err.path.clear();
  return Executed{ResponseJson(ErrorList{std::move(err)}, "null"), true};
}

// The collector and the request context live in the coroutine frame while Exec is suspended. The
// operation, values and init_payload are borrowed, so the caller has to keep them until the
// awaitable is done, as RunDeferred does.
boost::asio::awaitable<Executed> Server::Execute(execution::OperationContext& operation, const http::Context* values,
                                                 const JsonObject* init_payload,
                                                 execution::OutputReserve reserve_output) {
  execution::ErrorCollector errors;
  execution::RequestContext request{&operation, &errors, values, init_payload, reserve_output};
  std::string fault;
  try {
    execution::Response response = co_await schema_->Exec(request);
    // Field errors do not fail the operation: they are sent beside the data, and field_errors
    // tells the caller about them.
    ErrorList recorded = errors.Take();
    bool field_errors = !recorded.empty();
    co_return Executed{ResponseJsonAround(recorded, std::move(response.data)), false, field_errors};
  } catch (const std::exception& e) {
    // Copied because the exception may be gone once the handler ends, and Faulted runs after it.
    // Errors recorded before the fault are not reported.
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  co_return Faulted(operation, values, fault);
}

namespace {
// What an answer of an operation that calls no resolver depends on besides the fixed schema: the
// document's text, the operation chosen in it (its name), the coerced variables (arguments,
// @include and @skip read them) and the introspection switch.
std::string AnswerKey(std::string_view query, std::string_view operation_name, bool disable_introspection,
                      const JsonObject& variables) {
  std::string key;
  // The 3 covers two NUL separators and the introspection digit. The separators keep query "ab"
  // with name "c" apart from query "a" with name "bc".
  key.reserve(query.size() + operation_name.size() + 3);
  key += query;
  key += '\0';
  key += operation_name;
  key += '\0';
  key += disable_introspection ? '0' : '1';
  for (const JsonMember& m : variables) {
    AppendJsonString(key, m.key);
    key += ':';
    AppendJson(key, m.value);
  }
  return key;
}
}  // namespace

// For callers that need the body itself: a kept answer is copied out, as the stored text is
// shared.
Executed Server::ExecuteInline(execution::OperationContext& operation, const http::Context* values,
                               const JsonObject* init_payload, execution::OutputReserve reserve_output) {
  std::shared_ptr<const std::string> kept;
  Executed executed = ExecuteKept(operation, values, init_payload, reserve_output, kept);
  if (kept) executed.body = *kept;
  return executed;
}

// When the answer is already stored, kept is set and the returned Executed is empty, so callers
// have to look at kept first. A new answer comes back in Executed with kept still null, even if it
// was stored just now.
Executed Server::ExecuteKept(execution::OperationContext& operation, const http::Context* values,
                             const JsonObject* init_payload, execution::OutputReserve reserve_output,
                             std::shared_ptr<const std::string>& kept) {
  // Stays empty for an operation whose answer is not to be kept. A key from AnswerKey is never
  // empty, since it holds the separators.
  std::string key;
  if (CallsNoResolver(*operation.operation)) {
    key = AnswerKey(operation.raw_query, operation.operation->name.value, operation.disable_introspection,
                    operation.variables);
    if (std::optional<std::shared_ptr<const std::string>> answer = answers_.Get(key)) {
      kept = std::move(*answer);
      return Executed{};
    }
  }
  // An execution the answer budget stopped made a cut answer, which is not kept.
  struct Watched {
    execution::OutputReserve inner;
    bool refused = false;
    // A refusal sticks: later calls return false even if inner would grant them.
    bool operator()(uint64_t bytes) {
      if (!inner(bytes)) refused = true;
      return !refused;
    }
  } watched{reserve_output};
  Executed executed = ExecuteAnswer(operation, values, init_payload,
                                    reserve_output ? execution::OutputReserve(watched) : execution::OutputReserve());
  // Faults, field errors and cut answers may be particular to this run, so they are not stored for
  // others.
  if (!key.empty() && !executed.fault && !executed.field_errors && !watched.refused) {
    size_t bytes = executed.body.size();
    answers_.Add(std::move(key), std::make_shared<const std::string>(executed.body), bytes);
  }
  return executed;
}

// Does in one plain call what Execute does as a coroutine. The handling of errors and faults is
// written out in both, so a change to one belongs in the other.
Executed Server::ExecuteAnswer(execution::OperationContext& operation, const http::Context* values,
                               const JsonObject* init_payload, execution::OutputReserve reserve_output) {
  execution::ErrorCollector errors;
  execution::RequestContext request{&operation, &errors, values, init_payload, reserve_output};
  std::string fault;
  try {
    execution::Response response = schema_->ExecInline(request);
    ErrorList recorded = errors.Take();
    bool field_errors = !recorded.empty();
    return Executed{ResponseJsonAround(recorded, std::move(response.data)), false, field_errors};
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  return Faulted(operation, values, fault);
}

// Looks at the root fields alone, by field name and not by alias. A fragment at the root gives
// false even if it holds nothing but __typename; the operation then merely takes the ordinary
// deferred way.
bool Server::CallsNoResolver(const ast::OperationDefinition& operation) {
  if (operation.operation != ast::OperationType::Query) return false;
  for (const ast::Selection* sel : operation.selection_set->selections) {
    if (sel->kind != ast::Kind::Field) return false;
    std::string_view name = ast::As<ast::Field>(sel)->name.value;
    if (name != "__typename" && name != "__schema" && name != "__type") return false;
  }
  return true;
}

// A shortcut past Prepare and execution. Null means that the full path has to decide, not that the
// request is bad. operation is set just when an answer is returned and points into found, so the
// caller has to hold on to the document.
std::shared_ptr<const std::string> Server::KeptAnswer(const RawParams& params, const CachedDocument& found,
                                                      const ast::OperationDefinition*& operation) const {
  // What Prepare would do to such a request ends the same way each time: without trusted
  // documents or a persisted query, for an operation without variables (its coerced variables
  // are none, whatever was sent) that an execution passed and kept.
  const DocumentPolicy* policy = policy_.Get();
  if (!params.extensions.empty() || (policy != nullptr && policy->trusted != nullptr)) return nullptr;
  validation::OperationChoice choice = validation::ChooseOperation(*found.document, params.operation_name);
  if (choice.error || !choice.operation->variable_definitions.empty() || !CallsNoResolver(*choice.operation)) {
    return nullptr;
  }
  const bool introspection = policy == nullptr || policy->introspection;
  std::optional<std::shared_ptr<const std::string>> kept =
      answers_.Get(AnswerKey(params.query, choice.operation->name.value, !introspection, JsonObject{}));
  if (!kept) return nullptr;
  operation = choice.operation;
  return std::move(*kept);
}

void Server::AnswerKept(http::ResponseWriter& w, const ast::OperationDefinition* operation,
                        std::shared_ptr<const std::string> kept) {
  // A kept answer had no errors, and its bytes go out as they are kept.
  CountOperation(operation, Outcome::kData);
  w.WriteHeader(200);
  w.AddKept(std::move(kept));
}

// found is the document RunsInline looked up, or null. With it a stored answer can go out without
// Prepare. Otherwise the prepared operation is answered here if it calls no resolver, and handed
// to a coroutine if it does.
void Server::Run(http::ResponseWriter& w, http::Request& r, RawParams& params, bool get, const Reply& reply,
                 const CachedDocumentPtr& found) {
  if (found) {
    const ast::OperationDefinition* operation = nullptr;
    if (std::shared_ptr<const std::string> kept = KeptAnswer(params, *found, operation)) {
      r.operation_name = operation->name.value;
      return AnswerKept(w, operation, std::move(kept));
    }
  }
  Prepared prepared = Prepare(params, found);
  if (!prepared.operation) {
    // No operation was prepared, so the name the request asked for is recorded instead.
    r.operation_name = std::move(params.operation_name);
    CountOperation(nullptr, Outcome::kRequestError);
    reply.RequestError(w, StatusFor(prepared.errors), prepared.errors);
    return;
  }
  const ast::OperationDefinition* operation = prepared.operation->operation;
  r.operation_name = operation->name.value;
  // Checked before execution starts, so a mutation sent by GET has no effect.
  if (get && operation->operation != ast::OperationType::Query) {
    CountOperation(operation, Outcome::kRequestError);
    reply.GetNotQuery(w);
    return;
  }
  if (CallsNoResolver(*operation)) {
    ReserveIn reserve{w};
    std::shared_ptr<const std::string> kept;
    Executed executed = ExecuteKept(*prepared.operation, &r.context, nullptr, execution::OutputReserve(reserve), kept);
    if (kept) return AnswerKept(w, operation, std::move(kept));
    Answered(w, operation, executed, reply);
    return;
  }
  // The operation owns its document and variables and moves into the coroutine. reply is copied
  // there because the caller's Reply ends when that function returns. w and r go by reference and
  // have to outlive the deferred run.
  w.Defer(RunDeferred(w, r, std::move(prepared.operation), reply));
}

void Server::Answered(http::ResponseWriter& w, const ast::OperationDefinition* operation, Executed& executed,
                      const Reply& reply) {
  CountOperation(operation, executed.fault          ? Outcome::kRequestError
                            : executed.field_errors ? Outcome::kFieldErrors
                                                    : Outcome::kData);
  reply.Executed(w, std::move(executed.body), executed.fault);
}

boost::asio::awaitable<void> Server::RunDeferred(http::ResponseWriter& w, http::Request& r,
                                                 std::unique_ptr<execution::OperationContext> operation, Reply reply) {
  bool failed = false;
  try {
    // Lives in the coroutine frame, so the budget hook stays valid across the co_await.
    ReserveIn reserve{w};
    Executed executed = co_await Execute(*operation, &r.context, nullptr, execution::OutputReserve(reserve));
    Answered(w, operation->operation, executed, reply);
  } catch (const std::exception& e) {
    failed = true;
    execution::DefaultRecover(e.what(), http::RequestIdOf(&r.context));
  }
  if (failed) {
    // As a fault escaping ServeHTTP is answered.
    w.Reset();
    reply.SetContentType(w);
    reply.Executed(w, ErrorResponse("internal system error"), true);
  }
}

void Server::ServeOptions(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "OPTIONS") {
    w.Header().set(bhttp::field::allow, "OPTIONS, GET, POST");
    w.WriteHeader(200);
  } else {
    // Classify sends HEAD here along with OPTIONS, and HEAD is refused.
    w.WriteHeader(405);
  }
}

void Server::ServeGet(http::ResponseWriter& w, http::Request& r, Classified& c) {
  const Reply reply(NegotiateMedia(r));
  if (!reply.Acceptable()) return reply.NotAcceptable(w);
  // Under application/json the answer to an unparsable query string has no content type.
  if (!c.refusal || !c.refused_query_string || reply.media() != ResponseMedia::kJson) reply.SetContentType(w);
  if (c.refusal) {
    // Parameters that could not be decoded are answered with 400, whereas errors from Prepare get
    // their status from StatusFor.
    reply.RequestError(w, 400, *c.refusal);
    return;
  }
  Run(w, r, c.params, true, reply, c.document);
}

void Server::ServePost(http::ResponseWriter& w, http::Request& r, Classified& c) {
  const Reply reply(NegotiateMedia(r));
  if (!reply.Acceptable()) return reply.NotAcceptable(w);
  reply.SetContentType(w);
  if (c.refusal) {
    reply.RequestError(w, 400,
                       "json request body could not be decoded: " + *c.refusal + " body:" + encoding::Shorten(r.body));
    return;
  }
  Run(w, r, c.params, false, reply, c.document);
}

void Server::ServeMultipart(http::ResponseWriter& w, http::Request& r) {
  const Reply reply(NegotiateMedia(r));
  if (!reply.Acceptable()) return reply.NotAcceptable(w);
  reply.SetContentType(w);
  MultipartInput in;
  in.content_type = r.Header("Content-Type");
  in.body = r.body;
  std::string_view length = r.Header("Content-Length");
  if (!length.empty()) {
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    // A length that is not wholly a decimal number counts as undeclared. ReadMultipart then cuts
    // the body at its own limit and keeps the files in memory.
    if (ec == std::errc() && ptr == length.data() + length.size()) in.content_length = n;
  }
  RawParams params;
  Uploads uploads;
  if (std::optional<MultipartFailure> f = ReadMultipart(in, params, uploads)) {
    reply.RequestError(w, f->status, f->message);
    return;
  }
  Run(w, r, params, false, reply);
}

// Answers nothing itself: a decoding failure is put into refusal for the serving method to report.
// When there is an Upgrade header but no websocket_, a GET or POST matches none of the branches
// and c keeps the transport it started with.
Classified Server::Classify(const http::Request& r) const {
  using Transport = Classified::Transport;
  Classified c;
  std::string_view upgrade = r.Header("Upgrade");
  if (!upgrade.empty() && websocket_) {
    c.transport = Transport::kWebsocket;
  } else if (r.method == "OPTIONS" || r.method == "HEAD") {
    c.transport = Transport::kOptions;
  } else if (upgrade.empty() && r.method == "GET") {
    c.transport = Transport::kGet;
    Result<QueryValues> values = ParseQueryString(r.raw_query);
    if (values.error) {
      c.refusal = std::move(values.error->message);
      c.refused_query_string = true;
      return c;
    }
    if (const std::string* q = values.value->First("query")) c.params.query = *q;
    if (const std::string* n = values.value->First("operationName")) c.params.operation_name = *n;
    auto object = [](const std::string* text, JsonObject& out) {
      // Absent, empty and null texts succeed and leave out untouched; JSON of another kind than an
      // object fails.
      if (text == nullptr || text->empty()) return true;
      JsonParseResult parsed = ParseJsonKeepingNumbers(*text);
      if (parsed.error) return false;
      if (parsed.value.IsNull()) return true;
      JsonObject* o = parsed.value.AsObject();
      if (o == nullptr) return false;
      out = std::move(*o);
      return true;
    };
    if (!object(values.value->First("variables"), c.params.variables)) {
      c.refusal = "variables could not be decoded";
    } else if (!object(values.value->First("extensions"), c.params.extensions)) {
      c.refusal = "extensions could not be decoded";
    }
  } else if (upgrade.empty() && r.method == "POST") {
    std::string_view content_type = r.Header("Content-Type");
    if (MediaTypeIs(content_type, kMediaJson)) {
      c.transport = Transport::kPost;
      if (MaybeError e = DecodeParams(r.body, c.params)) c.refusal = std::move(e->message);
    } else if (MediaTypeIs(content_type, "multipart/form-data")) {
      c.transport = Transport::kMultipart;
    }
  }
  return c;
}

namespace {
// The key of a request's Classified in its context.
constexpr char kClassifiedKey = 0;
}  // namespace

// Meant to run ahead of ServeHTTP: the Classified, with a document if one was found, is kept under
// the address of kClassifiedKey, so the request is decoded once. Without this call ServeHTTP
// classifies the request itself.
bool Server::RunsInline(http::Request& r) {
  auto c = std::make_shared<Classified>(Classify(r));
  bool runs_inline = RunsInline(*c);
  r.context.Set(&kClassifiedKey, std::move(c));
  return runs_inline;
}

bool Server::RunsInline(Classified& c) {
  using Transport = Classified::Transport;
  switch (c.transport) {
    case Transport::kWebsocket:
    case Transport::kMultipart: return false;
    case Transport::kOptions:
    case Transport::kUnsupported: return true;
    case Transport::kGet:
    case Transport::kPost:
      // The outcome is already known, so all that is left is writing the error.
      if (c.refusal) return true;
      // A persisted query may change the query text: only the full path knows the document.
      if (!c.params.extensions.empty()) return false;
      return RunsInline(c.params, c.transport == Transport::kGet, c.document);
  }
  return false;
}

bool Server::RunsInline(const RawParams& params, bool get) {
  CachedDocumentPtr found;
  return RunsInline(params, get, found);
}

// Leaves the cached document in found so that Run need not look it up again. A text that is not
// cached gives false, because it still has to be parsed and validated.
bool Server::RunsInline(const RawParams& params, bool get, CachedDocumentPtr& found) {
  found = query_cache_.Get(params.query).value_or(nullptr);
  const CachedDocumentPtr& cached = found;
  if (!cached) return false;
  validation::OperationChoice choice = validation::ChooseOperation(*cached->document, params.operation_name);
  if (choice.error) return true;
  // Over GET, Run refuses anything but a query without executing it, so that can be answered
  // inline. Over POST its resolvers have to run.
  if (choice.operation->operation != ast::OperationType::Query) return get;
  return CallsNoResolver(*choice.operation);
}

// An exception from the serving methods becomes an internal error answer. A deferred run is not
// covered by this try, since an awaitable's body does not start when it is created; RunDeferred
// therefore catches for itself.
void Server::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  using Transport = Classified::Transport;
  try {
    std::shared_ptr<Classified> kept = r.context.Get<Classified>(&kClassifiedKey);
    Classified fresh;
    if (!kept) fresh = Classify(r);
    // Run moves values out of c.params, so a Classified serves one request and cannot be used
    // again.
    Classified& c = kept ? *kept : fresh;
    switch (c.transport) {
      // Classify picks this transport just when websocket_ is set, so the pointer is not null
      // here.
      case Transport::kWebsocket: websocket_->Serve(*this, w, r); return;
      case Transport::kOptions: ServeOptions(w, r); return;
      case Transport::kGet: ServeGet(w, r, c); return;
      case Transport::kPost: ServePost(w, r, c); return;
      case Transport::kMultipart: ServeMultipart(w, r); return;
      case Transport::kUnsupported: break;
    }
    Answer(w, 400, ErrorResponse("transport not supported"));
  } catch (const std::exception& e) {
    w.Reset();
    const Reply reply(NegotiateMedia(r));
    reply.SetContentType(w);
    execution::DefaultRecover(e.what(), http::RequestIdOf(&r.context));
    reply.Executed(w, ErrorResponse("internal system error"), true);
  }
}

}  // namespace platform::graphql::transport
