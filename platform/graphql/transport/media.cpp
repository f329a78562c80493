/*
 * Chooses between two JSON media types for a GraphQL answer and shapes the answer's status and
 * body to match. The Accept fields are joined into one list, split into ranges, and each readable
 * range is scored against both types; the best match per type then decides. The outcome is held by
 * Reply, whose writing methods branch on it. Except for NotAcceptable, the methods that write a
 * body leave the content type alone, so SetContentType has to be called before them.
 */
#include "platform/graphql/transport/media.h"

#include <charconv>
#include <vector>

#include <boost/beast/http/field.hpp>

#include "platform/graphql/transport/params.h"

namespace platform::graphql::transport {

namespace bhttp = boost::beast::http;

namespace {

// A quality value in thousandths: "0", "1", "0.5", "0.125"; none when malformed.
std::optional<int> ParseQuality(std::string_view q) {
  // At most five characters pass, so there are no more than three decimals. A bare trailing point,
  // as in "1.", is accepted and counts as no decimals.
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
  int whole = q[0] - '0';
  if (q.size() == 1) return whole * 1000;
  if (q[1] != '.' || q.size() > 5) return std::nullopt;
  int frac = 0;
  // Always runs three times, filling absent digits with zero: "0.5" gives 5, 50, 500, and "0.125"
  // gives 125.
  for (size_t i = 2; i < 5; ++i) {
    int digit = 0;
    if (i < q.size()) {
      if (q[i] < '0' || q[i] > '9') return std::nullopt;
      digit = q[i] - '0';
    }
    frac = frac * 10 + digit;
  }
  // One is the ceiling: "1.000" passes, "1.001" does not.
  if (whole == 1 && frac != 0) return std::nullopt;
  return whole * 1000 + frac;
}

// Splits at commas outside quoted strings.
std::vector<std::string_view> SplitList(std::string_view s) {
  // The pieces are views into the input, which must outlive them. Empty input still yields one
  // empty piece.
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Skips the escaped character, so \" inside a quoted string does not end it.
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// How well a range matches a type: 3 exact, 2 type/*, 1 */*, 0 not at all.
int Specificity(std::string_view range, std::string_view type) {
  if (range == type) return 3;
  if (range == "*/*") return 1;
  if (range.size() >= 2 && range.substr(range.size() - 2) == "/*" &&
      type.substr(0, type.find('/') + 1) == range.substr(0, range.size() - 1)) {
    return 2;
  }
  return 0;
}

// The quality and position of the most specific range matching a type.
struct Match {
  int specificity = 0;
  int quality = 0;
  size_t position = 0;
};

}  // namespace

ResponseMedia NegotiateMedia(std::string_view accept) {
  constexpr std::string_view kTypes[] = {kMediaJson, kMediaGraphqlResponse};
  Match best[2];
  bool any = false;
  size_t position = 0;
  for (std::string_view entry : SplitList(accept)) {
    std::optional<MediaType> mt = ParseMediaType(entry);
    if (!mt) continue;
    int quality = 1000;
    if (const std::string* q = mt->Param("q")) {
      std::optional<int> parsed = ParseQuality(*q);
      if (!parsed) continue;
      quality = *parsed;
    }
    // Set by a readable range even if it matches neither type. "text/html" alone therefore ends as
    // kNotAcceptable, not as the JSON default.
    any = true;
    for (int t = 0; t < 2; ++t) {
      int s = Specificity(mt->type, kTypes[t]);
      if (s > best[t].specificity) best[t] = Match{s, quality, position};
    }
    ++position;
  }
  if (!any) return ResponseMedia::kJson;
  const Match& json = best[0];
  const Match& gql = best[1];
  const bool json_ok = json.specificity > 0 && json.quality > 0;
  const bool gql_ok = gql.specificity > 0 && gql.quality > 0;
  if (!json_ok && !gql_ok) return ResponseMedia::kNotAcceptable;
  if (!gql_ok) return ResponseMedia::kJson;
  if (!json_ok) return ResponseMedia::kGraphqlResponse;
  if (gql.quality != json.quality)
    return gql.quality > json.quality ? ResponseMedia::kGraphqlResponse : ResponseMedia::kJson;
  // Positions are equal only when one range matched both types, and the strict comparison then
  // leaves JSON the winner.
  return gql.position < json.position ? ResponseMedia::kGraphqlResponse : ResponseMedia::kJson;
}

ResponseMedia NegotiateMedia(const http::Request& r) {
  auto [first, last] = r.headers.equal_range(bhttp::field::accept);
  if (first == last) return ResponseMedia::kJson;
  if (std::next(first) == last) return NegotiateMedia(std::string_view(first->value()));
  std::string joined;
  // Repeated fields are joined by commas so that positions run on across them and a tie is settled
  // as in a single header.
  for (auto it = first; it != last; ++it) {
    if (!joined.empty()) joined += ',';
    joined += std::string_view(it->value());
  }
  return NegotiateMedia(joined);
}

// kNotAcceptable also maps to application/json.
std::string_view ContentTypeOf(ResponseMedia media) {
  return media == ResponseMedia::kGraphqlResponse ? kMediaGraphqlResponse : kMediaJson;
}

void Reply::SetContentType(http::ResponseWriter& w) const {
  w.Header().set(bhttp::field::content_type, ContentTypeOf(media_));
}

void Reply::NotAcceptable(http::ResponseWriter& w) const {
  w.Header().set(bhttp::field::content_type, kMediaJson);
  std::string body = "{\"errors\":";
  AppendJson(body,
             ErrorList{GraphQLError("Accept allows neither application/graphql-response+json nor application/json")});
  body += '}';
  w.WriteHeader(406);
  w.AddText(std::move(body));
}

void Reply::RequestError(http::ResponseWriter& w, unsigned json_status, const ErrorList& errors) const {
  std::string body = "{\"errors\":";
  AppendJson(body, errors);
  // json_status is used only in the JSON branch; the other one always sends 400.
  if (media_ == ResponseMedia::kGraphqlResponse) {
    body += '}';
    w.WriteHeader(400);
  } else {
    body += ",\"data\":null}";
    w.WriteHeader(json_status);
  }
  w.AddText(std::move(body));
}

void Reply::RequestError(http::ResponseWriter& w, unsigned json_status, std::string_view message) const {
  RequestError(w, json_status, ErrorList{GraphQLError(std::string(message))});
}

void Reply::GetNotQuery(http::ResponseWriter& w) const {
  // Writes its own answer because RequestError would send 400 here instead of 405.
  if (media_ == ResponseMedia::kGraphqlResponse) {
    w.Header().set(bhttp::field::allow, "POST");
    std::string body = "{\"errors\":";
    AppendJson(body, ErrorList{GraphQLError("GET requests only allow query operations")});
    body += '}';
    w.WriteHeader(405);
    w.AddText(std::move(body));
    return;
  }
  RequestError(w, 406, "GET requests only allow query operations");
}

void Reply::Executed(http::ResponseWriter& w, std::string body, bool fault) const {
  if (fault && media_ == ResponseMedia::kGraphqlResponse) {
    // The fault's answer is {"errors":[...],"data":null}: the operation did not complete.
    constexpr std::string_view kNullData = ",\"data\":null}";
    // The size check keeps the subtraction from wrapping around on a short body. A body without
    // this exact ending is sent unchanged, still with status 500.
    if (body.size() > kNullData.size() &&
        body.compare(body.size() - kNullData.size(), kNullData.size(), kNullData) == 0) {
      body.resize(body.size() - kNullData.size());
      body += '}';
    }
    w.WriteHeader(500);
  } else {
    w.WriteHeader(fault ? 422 : 200);
  }
  w.AddText(std::move(body));
}

}  // namespace platform::graphql::transport
