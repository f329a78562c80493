#pragma once
// Signature Version 4 of a request, as a pure function of its parts, and the hashes and encodings
// it is built from (OpenSSL).
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::s3 {

// The bytes of a hash as lower-case hex.
std::string Sha256Hex(std::string_view data);
// The MD5 of data in base64, as Content-MD5 carries it.
std::string Md5Base64(std::string_view data);

// Percent-encoding as the signature wants it: every byte except A-Z a-z 0-9 - . _ ~ (and "/"
// when keep_slash, for object keys in paths) as %XY with upper-case hex.
std::string UriEncode(std::string_view text, bool keep_slash);

// Query parameters (not encoded) as the signature and the request target carry them: names and
// values encoded, sorted, joined by "&" ("acl" with an empty value gives "acl=").
std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

// "20130524T000000Z" for a time (UTC, whole seconds).
std::string AmzDate(std::chrono::system_clock::time_point t);

struct SignRequest {
  std::string_view method;  // "GET"
  std::string_view path;    // already encoded ("/test.txt", "/bucket/a%20b.jpg"); "" means "/"
  // Query parameters, not encoded: sorted and encoded here ("acl" with an empty value for "?acl").
  std::vector<std::pair<std::string, std::string>> query;
  // Header fields to sign, Host and x-amz-date among them; names in any case, values trimmed
  // and inner runs of spaces folded here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view payload_hash;  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
  std::chrono::system_clock::time_point time;
  std::string_view region;  // "us-east-1"
  std::string_view service = "s3";
};

struct Credentials {
  std::string_view access_key;
  std::string_view secret_key;
};

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;      // hex
  std::string authorization;  // the Authorization header's value
};

Signature Sign(const SignRequest& request, const Credentials& credentials);

}  // namespace platform::s3
