#pragma once
// The media type of the endpoint's answers, negotiated from the request's Accept header:
// application/json (also without Accept, and for */* or application/*) or, when the client
// prefers it, application/graphql-response+json. Under the latter, answers whose operation did
// not run are status 400 without a "data" entry, and a fault is 500; under application/json
// every status stays as it was.
#include <string>
#include <string_view>

#include "platform/graphql/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::graphql::transport {

inline constexpr std::string_view kMediaJson = "application/json";
inline constexpr std::string_view kMediaGraphqlResponse = "application/graphql-response+json";

enum class ResponseMedia { kJson, kGraphqlResponse, kNotAcceptable };

// Quality values decide; between equal ones the range listed first wins, and application/json
// wins a tie within the same range (*/*). An empty or wholly unreadable header means
// application/json; unreadable entries are skipped. kNotAcceptable when both types have q=0 or
// match no range.
ResponseMedia NegotiateMedia(std::string_view accept);
// Every Accept field of the request, in order.
ResponseMedia NegotiateMedia(const http::Request& r);

std::string_view ContentTypeOf(ResponseMedia media);

// The writer of one request's answers in its negotiated media type.
class Reply {
 public:
  explicit Reply(ResponseMedia media) : media_(media) {}
  ResponseMedia media() const { return media_; }
  bool Acceptable() const { return media_ != ResponseMedia::kNotAcceptable; }

  void SetContentType(http::ResponseWriter& w) const;
  // 406 with a single error, as application/json.
  void NotAcceptable(http::ResponseWriter& w) const;
  // An answer whose operation did not run: application/json keeps json_status and "data":null;
  // application/graphql-response+json answers 400 with the errors alone.
  void RequestError(http::ResponseWriter& w, unsigned json_status, const ErrorList& errors) const;
  void RequestError(http::ResponseWriter& w, unsigned json_status, std::string_view message) const;
  // A GET whose operation is no query: 406 under application/json, 405 (Allow: POST) otherwise.
  void GetNotQuery(http::ResponseWriter& w) const;
  // An executed operation's response; a fault is 422 under application/json, 500 otherwise.
  void Executed(http::ResponseWriter& w, std::string body, bool fault) const;

 private:
  ResponseMedia media_;
};

}  // namespace platform::graphql::transport
