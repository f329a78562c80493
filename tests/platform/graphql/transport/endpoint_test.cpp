// The endpoint's transports, statuses and caches, called as the router calls it: one Request and
// one ResponseWriter per HTTP request, against the tests' own schema (echo.graphqls) with a resolver
// root that answers from memory.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include <boost/json.hpp>

#include <boost/beast/http/fields.hpp>

#include "platform/graphql/cache/apq.h"
#include "platform/graphql/transport/multipart.h"
#include "platform/graphql/transport/server.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "tests/platform/graphql/test_schema/resolvers.h"

namespace {

namespace gql = platform::graphql;
namespace bhttp = boost::beast::http;

// What a test keeps of one response, copied out so that it outlives the ResponseWriter. A header
// that the response does not carry reads as an empty string.
struct Answer {
  unsigned status;
  std::string content_type;
  std::string allow;
  std::string body;
};

// gtest builds a new fixture for each test, so caches and call counters start out empty
// everywhere. The constructor body runs after the default member initializers, which is why root
// already exists when the schema is built over it. Both sides share root, so a test can read the
// counters while the server is alive.
class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() { server = std::make_unique<gql::transport::Server>(test_schema::Executable(root)); }

  // Runs one request through the server without a socket and returns the finished answer. The
  // target is split at its first '?', so "/query?a=b" gives the path "/query" and the raw query
  // "a=b"; nothing is decoded here, since decoding is part of what the tests check.
  Answer Send(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
              std::string body = "") {
    bhttp::fields fields;
    for (const auto& [k, v] : headers) fields.insert(k, v);
    platform::http::Request r(fields);
    r.method = method;
    r.target = target;
    size_t q = target.find('?');
    // Without a '?' q is npos, so substr takes the whole target and raw_query keeps its default.
    r.raw_path = r.path = target.substr(0, q);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    r.body = std::move(body);
    // The result is dropped on purpose. What matters is that the very Request object served next
    // has been classified first, so ServeHTTP works from that classification.
    if (served) server->RunsInline(r);
    platform::http::ResponseWriter w;
    server->ServeHTTP(w, r);
    // The status, headers and segments are read only after this returns, as the answer comes from
    // coroutines.
    platform::http::CompleteBlocking(w);
    Answer a{w.status(), std::string(w.Header()[bhttp::field::content_type]),
             std::string(w.Header()[bhttp::field::allow]), ""};
    // A body can come in several segments; joined in order they are the bytes a client would
    // receive.
    for (const auto& s : w.segments()) a.body += s.Bytes();
    return a;
  }
  Answer Post(std::string body, std::string type = "application/json") {
    return Send("POST", "/query", {{"Content-Type", type}}, std::move(body));
  }
  // `query` is appended as it stands, so callers percent-encode it themselves, or leave it badly
  // encoded when that is the case under test.
  Answer Get(std::string query) { return Send("GET", "/query?" + query, {}); }

  std::shared_ptr<test_schema::Root> root = std::make_shared<test_schema::Root>();
  std::unique_ptr<gql::transport::Server> server;
  bool served = false;  // ask RunsInline first, as the HTTP server does
};

// The backslashes are meant to be there: a raw literal keeps them, and the text is spliced into a
// JSON string, where \" decodes to a plain quote. Used outside JSON it would not be valid GraphQL.
constexpr std::string_view kEcho = R"(query { echo(text: \"<s>\", tag: \"c\") { text tag } })";

// The requests are sent while the array is being initialised, in the order written, so the rows
// share one server and its caches; the loop afterwards only compares stored answers. Some checks
// at the end pick rows by index (0, 2, 4, 5, 19 and 21), so a row inserted in the middle shifts
// them, while one added at the end does not.
TEST_F(EndpointTest, StatusTable) {
  struct Case {
    std::string name;
    Answer got;
    unsigned status;
    std::string body;  // exact, or a prefix ending in "*"
  } cases[] = {
      {"post", Post(R"({"query":"{__typename}"})", "application/json; charset=utf-8"), 200,
       R"({"data":{"__typename":"Query"}})"},
      {"keys ignore case, trailing bytes ignored", Post(R"({"QUERY":"{__typename}","extra":1} trailing garbage)"), 200,
       R"({"data":{"__typename":"Query"}})"},
      {"text/plain", Post(R"({"query":"{__typename}"})", "text/plain"), 400,
       R"({"errors":[{"message":"transport not supported"}],"data":null})"},
      {"put", Send("PUT", "/query", {{"Content-Type", "application/json"}}, "{}"), 400,
       R"({"errors":[{"message":"transport not supported"}],"data":null})"},
      {"empty body", Post(""), 400, R"({"errors":[{"message":"json request body could not be decoded: *)"},
      {"not an object", Post("[1]"), 400, R"({"errors":[{"message":"json request body could not be decoded: *)"},
      {"undeclared field", Post(R"({"query":"{ nope }"})"), 422,
       R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":3}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"syntax", Post(R"({"query":"{"})"), 422, R"({"errors":[{"message":"Syntax Error: *)"},
      {"no query", Post(R"({})"), 422,
       R"({"errors":[{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"two operations", Post(R"({"query":"query A {__typename} query B {__typename}"})"), 422,
       R"({"errors":[{"message":"operation  not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"chosen operation", Post(R"({"query":"query A {a:__typename} query B {b:__typename}","operationName":"B"})"),
       200, R"({"data":{"b":"Query"}})"},
      {"variable missing",
       Post(R"({"query":"query($x: String!) { __typename @skip(if: false) s: echo(text: $x) { text } }"})"), 422,
       R"({"errors":[{"message":"Variable \"$x\" of required type \"String!\" was not provided.",*)"},
      {"resolver failure", Post(R"({"query":"{ echo(text: \"fail\") { text } }"})"), 200,
       R"({"errors":[{"message":"refused: fail","path":["echo"]}],"data":null})"},
      {"escapes", Post("{\"query\":\"" + std::string(kEcho) + "\"}"), 200,
       R"({"data":{"echo":{"text":"\u003cs\u003e","tag":"c"}}})"},
      {"get", Get("query=%7B__typename%7D"), 200, R"({"data":{"__typename":"Query"}})"},
      {"get plus and first value", Get("query=query+Q+%7B__typename%7D&query=%7Bnope%7D"), 200,
       R"({"data":{"__typename":"Query"}})"},
      {"get mutation", Get("query=mutation%7Bshout(text:%22e%22)%7Btext%7D%7D"), 406,
       R"({"errors":[{"message":"GET requests only allow query operations"}],"data":null})"},
      {"get variables", Get("query=%7B__typename%7D&variables=nope"), 400,
       R"({"errors":[{"message":"variables could not be decoded"}],"data":null})"},
      {"get extensions", Get("query=%7B__typename%7D&extensions=%5B%5D"), 400,
       R"({"errors":[{"message":"extensions could not be decoded"}],"data":null})"},
      {"get bad escape", Get("query=%zz"), 400, R"({"errors":[{"message":"invalid URL escape \"%zz\""}],"data":null})"},
      {"head", Send("HEAD", "/query", {}), 405, ""},
      {"options", Send("OPTIONS", "/query", {}), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.status, c.status);
    // A '*' at the end turns the comparison into a prefix match: rfind with position 0 can match
    // only at the start, so a result of 0 means the body begins with the text before the star. The
    // empty check comes first because back() on an empty string is undefined, and the HEAD and
    // OPTIONS rows expect empty bodies.
    if (!c.body.empty() && c.body.back() == '*') {
      EXPECT_EQ(c.got.body.rfind(c.body.substr(0, c.body.size() - 1), 0), 0u) << c.got.body;
    } else {
      EXPECT_EQ(c.got.body, c.body);
    }
  }
  EXPECT_EQ(root->mutations.load(), 0);  // the GET mutation never ran
  EXPECT_EQ(cases[0].got.content_type, "application/json");
  // This answer and the one for the bad query string carry a JSON body but no Content-Type header,
  // unlike the other error answers checked in this file; the two checks hold that difference in
  // place.
  EXPECT_EQ(cases[2].got.content_type, "");
  EXPECT_EQ(cases[19].got.content_type, "");  // an unparsable query string
  EXPECT_EQ(cases[21].got.allow, "OPTIONS, GET, POST");
  // The decoder's own words are left open, but the message has to end in " body:" and the received
  // body: nothing after it for the empty request, "[1]" for the array.
  EXPECT_NE(cases[4].got.body.find(" body:\"}]"), std::string::npos) << cases[4].got.body;
  EXPECT_NE(cases[5].got.body.find(" body:[1]\"}]"), std::string::npos) << cases[5].got.body;
}

// Error answers quote at most the start of what a request sent: a megabyte of input that
// escapes to six bytes a byte (control characters, "<") gives an answer of a few kilobytes, the
// message still in its own words around the quoted part.
TEST_F(EndpointTest, ErrorAnswersQuoteOnlyTheStartOfTheRequest) {
  const size_t big = 1 << 20;
  const std::string lt(big, '<');
  // Letters only, so the whole megabyte is one Name token and gets as far as the messages about
  // fields, fragments and variables. A run of '<' could not do that outside a string.
  const std::string name(big, 'v');
  // The UTF-8 bytes of U+2026, one character that marks where a quoted value was cut.
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string multipart = "multipart/form-data; boundary=XyZ";
  // Builds a form with the operations and map parts and, if `file` is not empty, a third part of
  // that name holding one byte. This lets a huge text stand either as a key in the map or as the
  // name of a part.
  auto form = [](const std::string& map, const std::string& file) {
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{\"query\":\"{__typename}\"}\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n" +
        map + "\r\n";
    if (!file.empty())
      body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + file + "\"; filename=\"a\"\r\n\r\nx\r\n";
    return body + "--XyZ--\r\n";
  };
  const std::string int_times = R"(query($p: Int) { echo(text: \"t\", times: $p) { text } })";
  // Prefix and suffix frame the quoted part, so the table does not fix how long the quotation is.
  // An empty suffix matches every message, which suits the rows whose message quotes nothing. In
  // the row with invalid UTF-8 the suffix starts with the bytes EF BF BD, the replacement
  // character U+FFFD, because the 0xFF bytes cannot stand in a JSON answer as they are.
  struct Case {
    std::string name;
    Answer got;
    unsigned status;
    std::string prefix;  // of the first error's message, up to the quoted part
    std::string suffix;  // of the message: the format's own end, or the ellipsis of a cut value
  } cases[] = {
      {"body of control bytes", Post(std::string(big, '\x01')), 400,
       "json request body could not be decoded: ", std::string(8, '\x01') + ellipsis},
      {"body of invalid UTF-8", Post(std::string(big, '\xff')), 400,
       "json request body could not be decoded: ", "\xEF\xBF\xBD" + ellipsis},
      {"string token", Post(R"({"query":"{ \")" + lt + R"(\" }"})"), 422,
       "Syntax Error: Expected Name, found String \"<<<", ellipsis + "\"."},
      {"name token", Post(R"({"query":"{ __typename } )" + name + R"("})"), 422, "Syntax Error: Unexpected Name \"vvv",
       ellipsis + "\"."},
      {"unknown field", Post(R"({"query":"{ )" + name + R"( }"})"), 422, "Cannot query field \"vvv",
       ellipsis + "\" on type \"Query\"."},
      {"unknown fragment", Post(R"({"query":"{ ...)" + name + R"( }"})"), 422, "Unknown fragment \"vvv",
       ellipsis + "\"."},
      {"literal of the wrong type", Post(R"({"query":"{ echo(text: \"t\", times: \")" + lt + R"(\") { text } }"})"),
       422, "Int cannot represent non-integer value: \"<<<", ellipsis},
      {"variable of the wrong type", Post(R"({"query":")" + int_times + R"(","variables":{"p":")" + lt + R"("}})"), 422,
       "Variable \"$p\" got invalid value \"<<<", ellipsis},
      {"variable out of range",
       Post(R"({"query":")" + int_times + R"(","variables":{"p":3000000000.)" + std::string(big, '0') + "}}"), 422,
       "Variable \"$p\" got invalid value 3000000000.000", ellipsis},
      {"variable name",
       Post(R"({"query":"query($)" + name + R"(: Int!) { echo(text: \"t\", times: $)" + name + R"() { text } }"})"),
       422, "Variable \"$vvv", ellipsis + "\" of required type \"Int!\" was not provided."},
      {"operation name", Post(R"({"query":"{__typename}","operationName":")" + lt + R"("})"), 422, "operation <<<",
       ellipsis + " not found"},
      {"operation name over GET", Get("query=%7B__typename%7D&operationName=" + lt), 422, "operation <<<",
       ellipsis + " not found"},
      {"persisted query hash",
       Post(R"({"query":"{__typename}","extensions":{"persistedQuery":{"version":1,"sha256Hash":")" + lt + R"("}}})"),
       200, "provided APQ hash does not match query", ""},
      {"content type", Post(R"({"query":"{__typename}"})", "text/" + std::string(60000, '<')), 400,
       "transport not supported", ""},
      {"multipart file name", Post(form("{}", lt), multipart), 422, "invalid empty operations paths list for key <<<",
       ellipsis},
      {"multipart map key", Post(form(R"({")" + lt + R"(":["variables.f"]})", ""), multipart), 422,
       "failed to get key <<<", ellipsis + " from form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.status, c.status);
    // Measured on the raw body, where escapes still take their full length. The message is
    // compared further down after parsing, when the escapes are gone.
    EXPECT_LT(c.got.body.size(), 4096u);
    boost::json::error_code ec;
    boost::json::value answer = boost::json::parse(c.got.body, ec);
    // Ends the test at once: after a failed parse the value is null, and at() on it would throw
    // instead of reporting which case broke.
    ASSERT_FALSE(ec) << c.got.body.substr(0, 200);
    const boost::json::array& errors = answer.at("errors").as_array();
    ASSERT_EQ(errors.size(), 1u);
    std::string message(errors[0].at("message").as_string());
    EXPECT_TRUE(message.starts_with(c.prefix)) << message.substr(0, 200);
    // The min keeps the subtraction from wrapping around when the message is shorter than 200
    // bytes.
    EXPECT_TRUE(message.ends_with(c.suffix)) << message.substr(message.size() - std::min<size_t>(message.size(), 200));
  }
}

// The parse counter makes cache hits visible. Two equal texts cost one parse (+1), a second space
// makes a new key (+2), and a document that fails validation is parsed on both sends (+4).
TEST_F(EndpointTest, QueryCacheKeysOnTheExactText) {
  uint64_t before = server->parses();
  Post(R"({"query":"{ __typename }"})");
  Post(R"({"query":"{ __typename }"})");
  EXPECT_EQ(server->parses(), before + 1);
  Post(R"({"query":"{  __typename }"})");
  EXPECT_EQ(server->parses(), before + 2);
  Post(R"({"query":"{ nope }"})");
  Post(R"({"query":"{ nope }"})");  // a failing document is never cached
  EXPECT_EQ(server->parses(), before + 4);
}

// Executions of one cached document share what no variable decides, and nothing else: each
// request sees its own conditions, at the root, in objects and in fragments, whatever ran before.
TEST_F(EndpointTest, CachedDocumentAnswersEachRequestsVariables) {
  // One variable turns conditions on and off in three places. With $a true, x keeps tag, fragment
  // F loses times, and y is skipped at the root. With $a false, tag goes, times appears as null
  // because echo was given no times, and y shows text alone, since its own times is excluded by a
  // literal.
  const std::string query =
      R"(query($a: Boolean!, $s: String!) { x: echo(text: \"ok\", tag: $s) { text tag @include(if: $a) ...F } )"
      R"(y: echo(text: \"y\") @skip(if: $a) { times @include(if: false) text } __typename @include(if: true) } )"
      R"(fragment F on Reply { times @skip(if: $a) })";
  const std::string one = R"(query { echo(text: \"fail\") { text } })";
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"query":")" + query + R"(","variables":{"a":true,"s":"<p>"}})",
       R"({"data":{"x":{"text":"ok","tag":"\u003cp\u003e"},"__typename":"Query"}})"},
      {R"({"query":")" + query + R"(","variables":{"a":false,"s":"q"}})",
       R"({"data":{"x":{"text":"ok","times":null},"y":{"text":"y"},"__typename":"Query"}})"},
      {R"({"query":")" + one + R"("})", R"({"errors":[{"message":"refused: fail","path":["echo"]}],"data":null})"},
  };
  // The first round fills the cache and the later ones are served from it. As $a flips between
  // neighbouring requests, a selection remembered from the previous one would show up as a wrong
  // body.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) EXPECT_EQ(Post(c.body).body, c.want) << "round " << round;
  }
  // Three bodies but two texts: the first two differ only in their variables. The document whose
  // resolver fails counts as well, because the document itself is valid.
  EXPECT_EQ(server->cached_documents(), 2u);
}

// Answers of operations that call no resolver are kept; each is what a server with nothing kept
// answers, whatever the same text was answered with before: other variables (arguments, defaults,
// @include/@skip), another operation of the document, introspection switched off.
TEST_F(EndpointTest, KeptAnswersFollowVariablesOperationAndIntrospection) {
  const std::string type = R"(query($n: String = \"Query\") { __type(name: $n) { name kind } })";
  const std::string schema =
      R"(query($a: Boolean!) { __schema { queryType { name } mutationType @include(if: $a) { name } } })";
  const std::string two = R"(query A { __typename } query B { __type(name: \"Reply\") { name } })";
  // The bodies come in pairs with the same query text, told apart by variables or operationName
  // alone. An answer kept under the text by itself would be given to the wrong partner.
  const std::vector<std::string> bodies = {
      R"({"query":")" + type + R"("})",
      R"({"query":")" + type + R"(","variables":{"n":"Reply"}})",
      R"({"query":")" + schema + R"(","variables":{"a":true}})",
      R"({"query":")" + schema + R"(","variables":{"a":false}})",
      R"({"query":")" + two + R"(","operationName":"A"})",
      R"({"query":")" + two + R"(","operationName":"B"})",
  };
  // Gives the reference answer: the same body sent to a newly built server with empty caches and
  // the same policy. Post sends through the `server` member, so the server under test is moved
  // aside and put back before returning, with its caches untouched. `served` is still false when
  // the loop calls this, so the reference request is not classified first.
  auto unkept = [&](const std::string& body, bool introspection) {
    std::unique_ptr<gql::transport::Server> kept = std::exchange(server, nullptr);
    server = std::make_unique<gql::transport::Server>(test_schema::Executable(root));
    server->SetDocumentPolicy(gql::transport::DocumentPolicy{nullptr, introspection});
    std::string answer = Post(body).body;
    server = std::move(kept);
    return answer;
  };
  std::set<std::string> distinct;
  // Going back to true on the same server matters: answers made while introspection was off must
  // not come back once it is on again, nor the other way round.
  for (bool introspection : {true, false, true}) {
    server->SetDocumentPolicy(gql::transport::DocumentPolicy{nullptr, introspection});
    for (int round = 0; round < 4; ++round) {
      for (const std::string& body : bodies) {
        std::string want = unkept(body, introspection);
        // Rounds 0 and 1 send the request plainly, rounds 2 and 3 classify it first, so kept
        // answers are checked on both paths. `want` is computed before the flag is set.
        served = round >= 2;
        EXPECT_EQ(Post(body).body, want) << body << (introspection ? "" : " without introspection")
                                         << (served ? " as served" : "");
        served = false;
        // Collected so that the size check below can show the six expected texts really differ. If
        // two were equal, mixing them up would go unnoticed.
        if (introspection) distinct.insert(want);
      }
    }
  }
  EXPECT_EQ(distinct.size(), bodies.size());  // the cases differ in their answers
  // Guards the test itself: if nothing were kept, every comparison above would pass without
  // touching a kept answer.
  EXPECT_GT(server->cached_answers(), 0u);
  // A kept answer is no way past trusted documents.
  server->SetDocumentPolicy(
      gql::transport::DocumentPolicy{std::make_shared<const gql::transport::TrustedDocuments>(), true});
  // bodies[4] has been answered many times by now and asks for __typename alone. With a
  // default-constructed list of trusted documents in the policy it has to be refused, even on the
  // path that classifies first.
  served = true;
  EXPECT_NE(Post(bodies[4]).body.find(gql::transport::kDocumentNotTrusted), std::string::npos);
}

// A valid document of about `bytes` bytes: __typename under distinct aliases, `tag` making it unique.
std::string BigQuery(size_t bytes, int tag) {
  // The tag goes into the first alias, and whole fields are added until the length reaches
  // `bytes`, so the result runs slightly over. BigQuery(30, 7) starts with 16 characters, gains "
  // a0: __typename" to reach 31, stops, and ends at 33 with the closing " }".
  std::string q = "{ t" + std::to_string(tag) + ": __typename";
  for (size_t i = 0; q.size() < bytes; ++i) q += " a" + std::to_string(i) + ": __typename";
  return q + " }";
}

// Checks both caches by weight instead of by number of entries: first many middling documents,
// then one over the limit for a single entry, then a persisted text over its own limit.
TEST_F(EndpointTest, QueryCacheStaysUnderItsBytes) {
  gql::transport::Limits limits;
  limits.query_cache_bytes = 4 << 20;              // 16 shards of 256 KiB; no entry over 128 KiB
  limits.persisted_query_cache_bytes = 256 << 10;  // 4 shards of 64 KiB; no text over 32 KiB
  // Limits are handed over at construction, so the fixture's server is replaced. Nothing has been
  // sent to it yet.
  server = std::make_unique<gql::transport::Server>(test_schema::Executable(root), limits);
  // The 400 texts come to roughly 800 KiB, far below 4 MiB. The eviction expected below therefore
  // happens only if an entry is charged for more than the length of its text.
  for (int i = 0; i < 400; ++i) {
    Answer a = Post(R"({"query":")" + BigQuery(2 << 10, i) + R"("})");
    ASSERT_EQ(a.status, 200u) << a.body.substr(0, 200);
  }
  EXPECT_LE(server->cached_document_bytes(), limits.query_cache_bytes);
  // The upper bound alone would also hold for a cache that stores nothing; this lower bound shows
  // that it fills up.
  EXPECT_GT(server->cached_document_bytes(), limits.query_cache_bytes / 2);
  EXPECT_LT(server->cached_documents(), 400u);  // evicted by bytes, far below the 1000 entries
  // 399 is the last tag the loop used, so the next text equals the latest one byte for byte and
  // must not raise the counter.
  uint64_t parses = server->parses();
  Post(R"({"query":")" + BigQuery(2 << 10, 399) + R"("})");  // the latest stays cached
  EXPECT_EQ(server->parses(), parses);

  // A document weighing more than its share is answered but never cached.
  const std::string big = R"({"query":")" + BigQuery(64 << 10, 1000) + R"("})";
  // The text is 64 KiB, below the 128 KiB allowed for an entry, but the parsed document weighs
  // more. So both sends succeed and both parse: parses + 1, then parses + 2.
  for (int i = 1; i <= 2; ++i) {
    Answer a = Post(big);
    EXPECT_EQ(a.status, 200u);
    // The first 30 characters end right after the second key, which shows that the fields come
    // back in the order of the query.
    EXPECT_EQ(a.body.substr(0, 30), R"({"data":{"t1000":"Query","a0":)");
    EXPECT_EQ(server->parses(), parses + i);
  }
  EXPECT_LE(server->cached_document_bytes(), limits.query_cache_bytes);

  // Persisted texts over their share are not kept either: the client is asked to resend.
  const std::string text = BigQuery(40 << 10, 0);
  // The hash belongs to the 40 KiB text, over the 32 KiB a persisted text may take. Sent with its
  // text the request is answered; sent alone, the hash finds nothing because the text was not
  // stored.
  const std::string ext =
      R"("extensions":{"persistedQuery":{"sha256Hash":")" + gql::cache::Sha256Hex(text) + R"(","version":1}})";
  EXPECT_EQ(Post(R"({"query":")" + text + R"(",)" + ext + "}").status, 200u);
  EXPECT_EQ(
      Post("{" + ext + "}").body,
      R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})");
}

// `n` aliases of the resolver-backed root field.
std::string Echoes(int n, int from = 0) {
  // `from` shifts the alias numbers, so two calls can give separate or overlapping keys: Echoes(2,
  // 5) writes d5 and d6. Quotes are escaped because the result goes into a JSON string.
  std::string q;
  for (int i = from; i < from + n; ++i) q += " d" + std::to_string(i) + R"(: echo(text: \"s\") { text })";
  return q;
}

TEST_F(EndpointTest, ResolverCallLimit) {
  const std::string refused =
      R"({"errors":[{"message":"operation exceeds the limit of 500 resolver calls","locations":[{"line":1,"column":1}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})";
  // Its keys are d1000 to d1299, so they do not merge with the low-numbered aliases placed beside
  // the spread.
  const std::string fragment = "fragment F on Query {" + Echoes(300, 1000) + " }";
  // The rows sit on either side of the limit. A fragment of 300 with 200 fields makes 500 and
  // passes, even when spread twice; with 201 fields it makes 501 and is refused. The inline
  // fragment holds d0 to d299 and the fields after it d300 to d500, again 501. Repeating d0 merges
  // into the same response key and adds no call, and a field under a literal skip is not counted.
  struct Case {
    std::string name;
    std::string body;
    bool allowed;
  } cases[] = {
      {"500 aliases", R"({"query":"{)" + Echoes(500) + R"( }"})", true},
      {"501 aliases", R"({"query":"{)" + Echoes(501) + R"( }"})", false},
      {"a fragment spread twice counts once", R"({"query":"{ ...F ...F)" + Echoes(200) + " } " + fragment + R"("})",
       true},
      {"fragment and fields", R"({"query":"{ ...F)" + Echoes(201) + " } " + fragment + R"("})", false},
      {"inline fragment", R"({"query":"{ ... on Query {)" + Echoes(300) + " }" + Echoes(201, 300) + R"( }"})", false},
      {"one key answered twice is one call", R"({"query":"{)" + Echoes(500) + Echoes(1) + R"( }"})", true},
      {"skipped by a literal",
       R"({"query":"{)" + Echoes(500) + R"( ... @skip(if: true) {)" + Echoes(1, 500) + R"( } }"})", true},
      {"mutation root fields count",
       R"({"query":"mutation {)" +
           [] {
             // Writes the aliases l0 to l500, 501 mutation fields and so one over the limit. The
             // lambda is called on the spot to build the text inside the initialiser.
             std::string m;
             for (int i = 0; i < 501; ++i) m += " l" + std::to_string(i) + R"(: shout(text: \"e\") { text })";
             return m;
           }() +
           R"( }"})",
       false},
      {"__typename costs nothing", R"({"query":")" + BigQuery(20000, 0) + R"("})", true},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the second answer comes from the cached document
      Answer a = Post(c.body);
      if (c.allowed) {
        EXPECT_EQ(a.status, 200u) << c.name << ": " << a.body.substr(0, 300);
      } else {
        EXPECT_EQ(a.status, 422u) << c.name;
        EXPECT_EQ(a.content_type, "application/json") << c.name;
        EXPECT_EQ(a.body, refused) << c.name;
      }
    }
  }
  // The oversized mutation was refused before execution, so not even its first 500 fields ran.
  EXPECT_EQ(root->mutations, 0);

  // A condition read from the variables is applied per request, the document cached or not.
  const std::string conditional = R"({"query":"query($more: Boolean!) {)" + Echoes(500) +
                                  R"( ... @include(if: $more) {)" + Echoes(1, 500) + R"( } }","variables":)";
  // `conditional` stops after "variables": and each send supplies the value and the closing brace.
  // The request with false comes first and puts a document of 500 calls in the cache; the same
  // text with true then makes 501 and has to be refused. The second round repeats both with the
  // document already cached.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Post(conditional + R"({"more":false}})").status, 200u);
    EXPECT_EQ(Post(conditional + R"({"more":true}})").body, refused);
  }
}

TEST_F(EndpointTest, OnlyNonBlockingAnswersRunInline) {
  // Asks for the classification only and serves nothing, so the results below depend on what the
  // Post and Get calls in between have left in the cache.
  auto inline_ = [&](std::string method, std::string target, std::string type, std::string body) {
    bhttp::fields fields;
    fields.insert("Content-Type", type);
    platform::http::Request r(fields);
    r.method = method;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    r.body = std::move(body);
    return server->RunsInline(r);
  };
  const std::string typename_ = R"({"query":"{ __typename __schema { description } }"})";
  EXPECT_FALSE(inline_("POST", "/query", "application/json", typename_));  // not parsed yet
  // Serving the document once is what turns the answer from false to true.
  Post(typename_);
  EXPECT_TRUE(inline_("POST", "/query", "application/json", typename_));
  const std::string echo = "{\"query\":\"" + std::string(kEcho) + "\"}";
  // Cached by this call and still not inline: knowing the document is not enough, it must also
  // reach no resolver.
  Post(echo);
  EXPECT_FALSE(inline_("POST", "/query", "application/json", echo));  // a resolver may block
  EXPECT_TRUE(inline_("OPTIONS", "/query", "", ""));
  // A request that is refused before any document runs has nothing to wait for, so this one and
  // the undecodable body below qualify without a cache entry.
  EXPECT_TRUE(inline_("PUT", "/query", "application/json", ""));
  EXPECT_TRUE(inline_("POST", "/query", "application/json", "not json"));
  // A multipart request stays off the inline path even with an empty body; reading one can involve
  // writing files to disk.
  EXPECT_FALSE(inline_("POST", "/query", "multipart/form-data; boundary=x", ""));
  // This text has no spaces inside the braces and no __schema field, so it is a different cache
  // key from the one posted above and has to be served once itself.
  Get("query=%7B__typename%7D");
  EXPECT_TRUE(inline_("GET", "/query?query=%7B__typename%7D", "", ""));
}

// Each request is classified (as the HTTP server does before dispatch) and then served from that
// classification, twice so that its document is cached the second time: whatever runs inline
// never reaches a resolver, and the answer is the one a request served without it gets.
TEST_F(EndpointTest, NoRequestThatRunsAResolverRunsInline) {
  // Puts a backslash before each quote. The insertion moves the quote to i + 1, so the search goes
  // on from i + 2; starting at i + 1 it would find the same quote again and never end. Backslashes
  // in the input are not escaped, so the queries passed in must contain none.
  auto json = [](std::string q) {  // as a JSON string's contents
    for (size_t i = q.find('"'); i != std::string::npos; i = q.find('"', i + 2)) q.insert(i, 1, '\\');
    return q;
  };
  auto url = [](std::string_view q) {  // as a query string value
    std::string out;
    // The loop variable is unsigned because isalnum is undefined for negative values and the shift
    // below must give an index from 0 to 15. For '{', which is 0x7B, the digits are picked at 7
    // and 11, giving "%7B".
    for (unsigned char ch : q) {
      if (std::isalnum(ch)) {
        out += static_cast<char>(ch);
      } else {
        out += '%';
        out += "0123456789ABCDEF"[ch >> 4];
        out += "0123456789ABCDEF"[ch & 15];
      }
    }
    return out;
  };
  const std::string field = R"(echo(text: "s", tag: "c") { text })";
  const std::string echo = "{ " + field + " }";
  const std::string shout = R"(mutation { shout(text: "e") { text } })";
  const std::string post_echo = R"({"query":")" + json(echo) + R"("})";
  const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" + post_echo +
                           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{}\r\n--XyZ--\r\n";
  // Carries a hash without its text, and no request in this test registers that text. The request
  // is answered as not found, and the table still expects it off the inline path.
  const std::string apq = R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":")" +
                          gql::cache::Sha256Hex("{ __typename }") + R"("}}})";
  const std::string json_type = "application/json";
  // The expected flag applies to the second round. False is also right for some requests that
  // reach no resolver, such as the root fragment spread and the hash alone: the flag may hold back
  // too much, but must not let a resolver through. Several GET rows carry the echo query and are
  // still true, because something else in the request gets them refused before it would run.
  struct Case {
    std::string method, target, type, body, upgrade;
    bool runs_inline;  // once the document is cached
  } cases[] = {
      {"POST", "/query", json_type, R"({"query":"{ __typename __schema { description } }"})", "", true},
      {"POST", "/query", json_type, post_echo, "", false},
      {"POST", "/query", json_type, R"({"query":")" + json(shout) + R"("})", "", false},
      {"POST", "/query", json_type,
       R"({"query":")" + json("query A { __typename } query B { __typename q: " + field + " }") +
           R"(","operationName":"B"})",
       "", false},
      {"POST", "/query", json_type, R"({"query":"{ ...F } fragment F on Query { __typename }"})", "", false},
      {"POST", "/query", json_type, apq, "", false},
      {"POST", "/query", "multipart/form-data; boundary=XyZ", form, "", false},
      {"POST", "/query", json_type, "not json", "", true},
      {"POST", "/query", "text/plain", post_echo, "", true},
      {"GET", "/query?query=" + url("{__typename}"), "", "", "", true},
      {"GET", "/query?query=" + url(echo), "", "", "", false},
      {"GET", "/query?query=" + url(shout), "", "", "", true},  // refused with 406
      {"GET", "/query?query=" + url("{__typename}") + "&extensions=%7B%7D", "", "", "", true},
      {"GET", "/query?query=" + url(echo) + "&variables=nope", "", "", "", true},
      {"GET", "/query?query=" + url(echo) + "&x=%zz", "", "", "", true},
      {"GET", "/query?query=" + url(echo), "", "", "websocket", true},  // no websocket transport here
      {"OPTIONS", "/query", "", "", "", true},
      {"PUT", "/query", json_type, post_echo, "", true},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      bhttp::fields fields;
      if (!c.type.empty()) fields.insert("Content-Type", c.type);
      if (!c.upgrade.empty()) fields.insert("Upgrade", c.upgrade);
      // Makes a new Request each time. One copy is classified and then served, the other is served
      // without classification, so they must be separate objects for the comparison below to mean
      // anything.
      auto request = [&] {
        auto r = std::make_unique<platform::http::Request>(fields);
        r->method = c.method;
        r->target = c.target;
        size_t q = c.target.find('?');
        r->raw_path = r->path = c.target.substr(0, q);
        if (q != std::string::npos) r->raw_query = c.target.substr(q + 1);
        r->body = c.body;
        return r;
      };
      std::unique_ptr<platform::http::Request> classified = request(), plain = request();
      // The sum of both counters before and after serving tells whether this request ran a
      // resolver. The plain copy is served after the second reading, so its calls do not disturb
      // the result.
      const int before = root->queries + root->mutations;
      const bool runs_inline = server->RunsInline(*classified);
      platform::http::ResponseWriter w;
      server->ServeHTTP(w, *classified);
      platform::http::CompleteBlocking(w);
      const bool resolved = root->queries + root->mutations != before;
      // The rule the test is named for, checked in both rounds, whether the document was cached or
      // not.
      EXPECT_FALSE(runs_inline && resolved) << c.method << " " << c.target << " " << c.body;
      // In the first round the flag depends on whether an earlier row had already cached the
      // document, so the exact value is compared only in the second.
      if (round == 1) {
        EXPECT_EQ(runs_inline, c.runs_inline) << c.method << " " << c.target << " " << c.body;
      }
      platform::http::ResponseWriter again;
      server->ServeHTTP(again, *plain);
      platform::http::CompleteBlocking(again);
      EXPECT_EQ(w.status(), again.status()) << c.target << " " << c.body;
      EXPECT_EQ(w.Header()[bhttp::field::content_type], again.Header()[bhttp::field::content_type]) << c.target;
      std::string a, b;
      for (const auto& s : w.segments()) a += s.Bytes();
      for (const auto& s : again.segments()) b += s.Bytes();
      EXPECT_EQ(a, b) << c.method << " " << c.target << " " << c.body;
    }
  }
}

// The steps depend on their order, as they share one server: the hash must be unknown at first,
// becomes known when text and hash arrive together, and is then enough by itself over POST and
// GET.
TEST_F(EndpointTest, PersistedQueries) {
  const std::string text = "{ __typename }";
  const std::string hash = gql::cache::Sha256Hex(text);
  // `version` is inserted as raw JSON, so "1" and "2" arrive as numbers, not strings.
  auto ext = [](const std::string& h, const std::string& version) {
    return R"("extensions":{"persistedQuery":{"sha256Hash":")" + h + R"(","version":)" + version + "}}";
  };
  Answer miss = Post("{" + ext(hash, "1") + "}");
  EXPECT_EQ(miss.status, 200u);
  EXPECT_EQ(
      miss.body,
      R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})");
  // The value has the length of a SHA-256 in hex but belongs to another text, so the comparison
  // with the query is what refuses it, with status 200.
  Answer wrong = Post(R"({"query":"{ __typename }",)" + ext(std::string(64, 'a'), "1") + "}");
  EXPECT_EQ(wrong.status, 200u);
  EXPECT_EQ(wrong.body, R"({"errors":[{"message":"provided APQ hash does not match query"}],"data":null})");
  EXPECT_EQ(Post(R"({"query":"{ __typename }",)" + ext(hash, "2") + "}").body,
            R"({"errors":[{"message":"unsupported APQ version"}],"data":null})");
  EXPECT_EQ(Post(R"({"extensions":{"persistedQuery":{"sha256Hash":1,"version":1}}})").body,
            R"({"errors":[{"message":"invalid APQ extension data"}],"data":null})");
  // A null persistedQuery is no persisted query at all.
  EXPECT_EQ(Post(R"({"query":"{ __typename }","extensions":{"persistedQuery":null}})").body,
            R"({"data":{"__typename":"Query"}})");
  // This request stores the text. The earlier ones with a wrong hash, version or type left nothing
  // that could answer the lookup that follows.
  EXPECT_EQ(Post(R"({"query":"{ __typename }",)" + ext(hash, "1") + "}").body, R"({"data":{"__typename":"Query"}})");
  Answer hit = Post("{" + ext(hash, "1") + "}");
  EXPECT_EQ(hit.status, 200u);
  EXPECT_EQ(hit.body, R"({"data":{"__typename":"Query"}})");
  // Over GET, the extensions come as JSON text in the query string.
  EXPECT_EQ(
      Get("extensions=%7B%22persistedQuery%22%3A%7B%22sha256Hash%22%3A%22" + hash + "%22%2C%22version%22%3A1%7D%7D")
          .body,
      R"({"data":{"__typename":"Query"}})");
  // The hashes above come from Sha256Hex itself, so they would agree even if it computed something
  // else. This known digest ties it to real SHA-256 in lower-case hex.
  EXPECT_EQ(gql::cache::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(EndpointTest, MultipartForm) {
  // Writes the parts in the order given, since order is one of the things tested. The text before
  // the first delimiter is a preamble that the reader has to skip. Any part not called operations
  // or map gets a filename and so counts as a file.
  auto form = [](std::vector<std::pair<std::string, std::string>> parts) {
    std::string body = "preamble\r\n";
    for (const auto& [name, value] : parts) {
      body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
      if (name != "operations" && name != "map") body += "; filename=\"a.txt\"\r\nContent-Type: text/plain";
      body += "\r\n\r\n" + value + "\r\n";
    }
    return body + "--XyZ--\r\n";
  };
  const std::string type = "multipart/form-data; boundary=XyZ";
  // In the last row 33554433 is 32 MiB plus one byte while the body is empty, so the refusal rests
  // on the Content-Length header alone, and it comes with status 200, unlike the other failures,
  // which give 422. A part without a closing delimiter does not count as read, which is why that
  // row gets the message for a missing operations part.
  struct Case {
    std::string name;
    Answer got;
    unsigned status;
    std::string message;  // empty: a data answer
  } cases[] = {
      {"no files", Post(form({{"operations", R"({"query":"{__typename}"})"}, {"map", "{}"}}), type), 200, ""},
      {"file at a variable",
       Post(form({{"operations", R"({"query":"{__typename}","variables":{"f":null}})"},
                  {"map", R"({"0":["variables.f"]})"},
                  {"0", "hello"}}),
            type),
       200, ""},
      {"wrong first", Post(form({{"map", "{}"}}), type), 422, "first part must be operations"},
      {"bad operations", Post(form({{"operations", "nope"}, {"map", "{}"}}), type), 422,
       "operations form field could not be decoded"},
      {"wrong second", Post(form({{"operations", "{}"}, {"x", "{}"}}), type), 422, "second part must be map"},
      {"bad map", Post(form({{"operations", "{}"}, {"map", R"({"0":"variables.f"})"}}), type), 422,
       "map form field could not be decoded"},
      {"unlisted file", Post(form({{"operations", "{}"}, {"map", "{}"}, {"7", "x"}}), type), 422,
       "invalid empty operations paths list for key 7"},
      {"bad path", Post(form({{"operations", "{}"}, {"map", R"({"0":["query"]})"}, {"0", "x"}}), type), 422,
       "invalid operations paths for key 0"},
      {"missing file", Post(form({{"operations", "{}"}, {"map", R"({"0":["variables.f"]})"}}), type), 422,
       "failed to get key 0 from form"},
      {"no boundary", Post("x", "multipart/form-data"), 422, "failed to parse multipart form"},
      {"unterminated part", Post("--XyZ\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{}", type), 422,
       "first part must be operations"},
      {"declared too large", Send("POST", "/query", {{"Content-Type", type}, {"Content-Length", "33554433"}}, ""), 200,
       "failed to parse multipart form, request body too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.status, c.status);
    EXPECT_EQ(c.got.content_type, "application/json");
    if (c.message.empty()) {
      EXPECT_EQ(c.got.body, R"({"data":{"__typename":"Query"}})");
    } else {
      // The message is pasted into the JSON unescaped, so the table can hold only messages without
      // quotes or backslashes.
      EXPECT_EQ(c.got.body, R"({"errors":[{"message":")" + c.message + R"("}],"data":null})");
    }
  }
}

TEST(MultipartReader, FilesOfAFullSizeBodyGoToTemporaryFiles) {
  std::string dir = testing::TempDir();
  // Set before the form is read so that the temporary file lands in a directory the test knows and
  // can compare with the start of its path.
  setenv("TMPDIR", dir.c_str(), 1);
  // The file's first line starts with "--b" but goes on with other text, so it is content and not
  // a delimiter. The content is 18 + 2 + 5 = 25 bytes; the line break before the closing "--b--"
  // belongs to the delimiter and is not counted.
  std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{\"variables\":{\"f\":[null]}}\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{\"0\":[\"variables.f.0\"]}\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"0\"; filename=\"p.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
      "--b not a boundary\r\nbytes\r\n--b--\r\n";
  // Passes the full upload size along with a short body, so the path for large uploads is taken
  // without a large buffer.
  gql::transport::MultipartInput in{"multipart/form-data; boundary=b", gql::transport::kMaxUploadSize, body};
  gql::transport::RawParams params;
  std::string path;
  {
    // `uploads` owns the temporary file and lives only in this block. The path is copied out
    // first, so that after the block the test can see that the file is gone.
    gql::transport::Uploads uploads;
    // The return value converts to true on failure, so false means the form was read.
    ASSERT_FALSE(gql::transport::ReadMultipart(in, params, uploads));
    ASSERT_EQ(uploads.files.size(), 1u);
    path = uploads.files[0]->temp_path;
    EXPECT_EQ(path.rfind(dir, 0), 0u);
    EXPECT_EQ(uploads.files[0]->size, std::string("--b not a boundary\r\nbytes").size());
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // removed with the request
  // The map sends part 0 to variables.f.0, the first element of the list f. The null there has
  // been replaced by an object describing the file, and it remains usable after the uploads are
  // destroyed.
  EXPECT_EQ(gql::ToJson(gql::JsonValue(params.variables)),
            R"({"f":[{"filename":"p.jpg","contentType":"image/jpeg","size":25}]})");
  unsetenv("TMPDIR");
}

// A schema of its own that the endpoint prepares against; nothing here reaches execution.
class PrepareOnly final : public gql::execution::ExecutableSchema {
 public:
  // The names are chosen to be near misses of what the queries below write: paint for pain, color
  // for colour, RED for RDE.
  PrepareOnly() {
    gql::schema::BuildResult built = gql::schema::Schema::Build(std::vector<gql::schema::Source>{{"prepare", R"(
      enum Color { RED GREEN }
      input Point { x: Int y: Int }
      type Query { paint(color: Color, at: Point): String }
    )"}});
    schema_ = std::move(built.schema);
  }
  const gql::schema::Schema& Schema() const override { return *schema_; }
  std::pair<int64_t, bool> Complexity(std::string_view, std::string_view, int64_t,
                                      const gql::JsonObject&) const override {
    return {0, false};
  }
  // Present because the interface demands it; the test below stops after Prepare.
  boost::asio::awaitable<gql::execution::Response> Exec(gql::execution::RequestContext&) const override {
    co_return gql::execution::Response{"null"};
  }
  gql::execution::Response ExecInline(gql::execution::RequestContext&) const override { return {"null"}; }

 private:
  std::shared_ptr<const gql::schema::Schema> schema_;
};

// "Did you mean" names fields, arguments, types and values: only where introspection shows them.
TEST(EndpointSuggestions, OnlyWithIntrospection) {
  // Message and suggestion are kept apart because the message must be the same in both modes, with
  // the suggestion added only when introspection is on.
  struct Case {
    std::string name;
    std::string body;
    std::string message;  // with introspection on
    std::string suggestion;
  } cases[] = {
      {"field", R"({"query":"{ pain }"})", "Cannot query field \"pain\" on type \"Query\".",
       " Did you mean \"paint\"?"},
      {"argument", R"({"query":"{ paint(colour: RED) }"})", "Unknown argument \"colour\" on field \"Query.paint\".",
       " Did you mean \"color\"?"},
      {"type", R"({"query":"query($c: Colour) { paint(color: $c) }"})", "Unknown type \"Colour\".",
       " Did you mean \"Color\"?"},
      {"enum literal", R"({"query":"{ paint(color: RDE) }"})", "Value \"RDE\" does not exist in \"Color\" enum.",
       " Did you mean the enum value \"RED\"?"},
      {"enum variable", R"({"query":"query($c: Color) { paint(color: $c) }","variables":{"c":"RDE"}})",
       "Variable \"$c\" got invalid value \"RDE\"; Value \"RDE\" does not exist in \"Color\" enum.",
       " Did you mean the enum value \"RED\"?"},
      {"input field variable", R"({"query":"query($p: Point) { paint(at: $p) }","variables":{"p":{"z":1}}})",
       "Variable \"$p\" got invalid value { z: 1 }; Field \"z\" is not defined by type \"Point\".",
       " Did you mean \"x\" or \"y\"?"},
  };
  for (bool introspection : {true, false}) {
    // A new server for each mode, so an error prepared under one policy cannot be handed out under
    // the other.
    gql::transport::Server server(std::make_shared<PrepareOnly>());
    // With introspection on no policy is set at all, so that pass also checks the default.
    if (!introspection) server.SetDocumentPolicy(gql::transport::DocumentPolicy{nullptr, false});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (introspection ? " with introspection" : " without"));
      gql::transport::RawParams params;
      ASSERT_FALSE(gql::transport::DecodeParams(c.body, params));
      gql::transport::Prepared prepared = server.Prepare(params);
      // Exactly one error is required before errors[0] is read, so an empty list ends the test
      // instead of being indexed.
      ASSERT_EQ(prepared.errors.size(), 1u);
      EXPECT_EQ(prepared.errors[0].message, c.message + (introspection ? c.suggestion : ""));
    }
  }
}

TEST(MediaType, ParsesTypeAndParameters) {
  // Type and parameter names are lowered, space around ';' is accepted, and the quotes are taken
  // off the value.
  auto mt = gql::transport::ParseMediaType("Application/JSON ; Charset=\"utf-8\"");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->type, "application/json");
  ASSERT_NE(mt->Param("charset"), nullptr);
  EXPECT_EQ(*mt->Param("charset"), "utf-8");
  // In order: nothing at all, no slash, no subtype, a parameter without a value, a quote left
  // open, and a parameter given twice.
  for (const char* bad : {"", "json", "a/", "a/b; c", "a/b; c=\"x", "a/b; c=1; c=2"}) {
    EXPECT_FALSE(gql::transport::ParseMediaType(bad)) << bad;
  }
  // Inside quotes a backslash stands for the character after it, so the value is x, a quote, y and
  // one backslash. The escaped quote does not end the string, and r=1 is still read as a parameter
  // of its own.
  EXPECT_EQ(*gql::transport::ParseMediaType(R"(a/b; q="x\"y\\"; r=1)")->Param("q"), "x\"y\\");
  // The check without copies reads every text as the parse does.
  const std::string nine = "a/b;p1=1;p2=2;p3=3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=9";
  const std::vector<std::string> texts = {"Application/JSON ; Charset=\"utf-8\"",
                                          "a/b",
                                          "a/b;",
                                          "a/b; c",
                                          "a/b; c=\"x\\\"",
                                          "a/b; C=1; c=2",
                                          "A/B; c=\"\\\\\"",
                                          "a/b x",
                                          "a /b",
                                          nine,
                                          nine + ";P9=0",
                                          nine + ";p1=0"};
  for (const std::string& text : texts) {
    std::optional<gql::transport::MediaType> mt = gql::transport::ParseMediaType(text);
    // For a text that does not parse, "a/b" is compared instead. Several malformed texts do begin
    // with that type, yet MediaTypeIs must say no because the rest is broken.
    std::string type = mt ? mt->type : "a/b";
    EXPECT_EQ(gql::transport::MediaTypeIs(text, type), mt.has_value()) << text;
    EXPECT_FALSE(gql::transport::MediaTypeIs(text, "a/c")) << text;
  }
}

// Request text ends where its buffer ends: each text is copied to the end of a page followed by an
// inaccessible one, so a comparison that reads one byte past it faults here, sanitizer or not.
TEST(MediaType, ComparesWithinTheText) {
  // The page size is asked for at run time because mprotect works on whole pages, and it differs
  // between systems.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  // Places the text so that its last byte is the last readable one. It must fit in one page, and
  // each call writes over the previous text, so a view is good only until the next call.
  auto at_end = [&](std::string_view text) {
    char* start = base + page - text.size();
    std::memcpy(start, text.data(), text.size());
    return std::string_view(start, text.size());
  };
  struct Case {
    std::string_view text, type;
    bool is;
  };
  // In three rows only the last letter differs in case and in one it differs outright, so the
  // comparison has to read up to the final byte. The last row names the right type but gives one
  // parameter twice in different case, which makes the text invalid.
  for (const Case& c : {Case{"application/jsoN", "application/json", true}, Case{"*/E", "*/e", true},
                        Case{"Multipart/Form-DatA", "multipart/form-data", true},
                        Case{"application/jsoX", "application/json", false}, Case{"a/b;X=1;x=2", "a/b", false}}) {
    EXPECT_EQ(gql::transport::MediaTypeIs(at_end(c.text), c.type), c.is) << c.text;
  }
  munmap(map, 2 * page);
}

}  // namespace

// Accept decides the answer's media type; under application/graphql-response+json an operation
// that did not run answers 400 without "data", and application/json answers stay as they are.
TEST_F(EndpointTest, AcceptNegotiation) {
  const std::string typename_body = R"({"query":"{__typename}"})";
  // An empty `accept` leaves the header out altogether, so the first row tests an absent header
  // and not an empty one.
  auto post = [&](std::string accept, std::string body) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (!accept.empty()) headers.emplace_back("Accept", accept);
    return Send("POST", "/query", headers, std::move(body));
  };
  auto get = [&](std::string accept, std::string query) {
    return Send("GET", "/query?" + query, {{"Accept", accept}});
  };
  constexpr std::string_view kJson = "application/json";
  constexpr std::string_view kGql = "application/graphql-response+json";
  // A missing q counts as 1, so "application/json;q=0.5" loses to a later entry without one, and
  // between equal weights the first listed wins. With json at q=0 the wildcard leaves just the
  // other type. A header that cannot be read is treated like none, and json is the default. The
  // same GET mutation gives 405 under the GraphQL type and 406 under json.
  struct Case {
    std::string name;
    Answer got;
    unsigned status;
    std::string_view content_type;
    bool data;  // whether the body has a "data" entry
  } cases[] = {
      {"no Accept", post("", typename_body), 200, kJson, true},
      {"json alone", post("application/json", typename_body), 200, kJson, true},
      {"any", post("*/*", typename_body), 200, kJson, true},
      {"application/*", post("application/*", typename_body), 200, kJson, true},
      {"graphql-response alone", post("application/graphql-response+json", typename_body), 200, kGql, true},
      {"graphql-response first", post("application/graphql-response+json, application/json;q=1", typename_body), 200,
       kGql, true},
      {"json first", post("application/json, application/graphql-response+json", typename_body), 200, kJson, true},
      {"quality over order", post("application/json;q=0.5, application/graphql-response+json", typename_body), 200,
       kGql, true},
      {"quality for json", post("application/graphql-response+json;q=0.9,application/json", typename_body), 200, kJson,
       true},
      {"json refused, any allowed", post("application/json;q=0, */*", typename_body), 200, kGql, true},
      {"neither", post("text/html", typename_body), 406, kJson, false},
      {"both refused", post("application/json;q=0, application/graphql-response+json;q=0", typename_body), 406, kJson,
       false},
      {"unreadable header", post(";;, /", typename_body), 200, kJson, true},
      {"field error runs", post(std::string(kGql), R"({"query":"{ echo(text: \"fail\") { text } }"})"), 200, kGql,
       true},
      {"syntax", post(std::string(kGql), R"({"query":"{"})"), 400, kGql, false},
      {"syntax json", post("application/json", R"({"query":"{"})"), 422, kJson, true},
      {"validation", post(std::string(kGql), R"({"query":"{ nope }"})"), 400, kGql, false},
      {"coercion", post(std::string(kGql), R"({"query":"query($x: ID!) { __typename }","variables":{"x":null}})"), 400,
       kGql, false},
      {"body", post(std::string(kGql), "{ nope"), 400, kGql, false},
      {"persisted query unknown",
       post(std::string(kGql), R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":"00"}}})"), 400, kGql,
       false},
      {"get", get(std::string(kGql), "query=%7B__typename%7D"), 200, kGql, true},
      {"get variables", get(std::string(kGql), "query=%7B__typename%7D&variables=nope"), 400, kGql, false},
      {"get mutation", get(std::string(kGql), "query=mutation%7Bshout(text:%22e%22)%7Btext%7D%7D"), 405, "", false},
      {"get mutation json", get("application/json", "query=mutation%7Bshout(text:%22e%22)%7Btext%7D%7D"), 406, kJson,
       true},
      {"get neither", get("text/plain", "query=%7B__typename%7D"), 406, kJson, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.status, c.status) << c.got.body;
    // An empty expected type means the header is not compared, which applies to the 405 row.
    if (!c.content_type.empty()) {
      EXPECT_EQ(c.got.content_type, c.content_type);
    }
    // Looks for the key and not for a value, so "data":null counts as present. That is what
    // separates the json error answers from those under the GraphQL type, which leave the entry
    // out.
    EXPECT_EQ(c.got.body.find("\"data\":") != std::string::npos, c.data) << c.got.body;
  }
  // Both GET mutations were refused before their resolver could run.
  EXPECT_EQ(root->mutations.load(), 0);
}
