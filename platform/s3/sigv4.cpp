/*
 * Computes AWS Signature Version 4 for a request, with the hashing and encoding helpers it rests
 * on. Sign builds a canonical text of the request, hashes it into a string to sign, derives a key
 * from the secret through a chain of HMACs and signs that string with it. The store rebuilds the
 * same texts from what it receives, so a single differing byte in path, query or signed headers
 * makes the signatures differ. Between calls only the two fetched digest objects are kept.
 */
#include "platform/s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace platform::s3 {

namespace {

using Digest = std::array<unsigned char, 32>;

// Fetched once: the implicit fetch behind EVP_sha256() costs a lookup on every use. The objects
// are immutable after the fetch, so threads share them.
const EVP_MD* Sha256Md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
const EVP_MD* Md5Md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

Digest Sha256(std::string_view data) {
  Digest out{};
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, Sha256Md(), nullptr);
  return out;
}

Digest Hmac(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned len = 0;
  HMAC(Sha256Md(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return out;
}

// Refers to the digest's own bytes, so the digest must outlive the view.
std::string_view View(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Space(char c) { return c == ' ' || c == '\t'; }

// A header value as signed: outer blanks trimmed, inner runs folded into one space.
std::string Fold(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  // A blank is held back until another character follows, which drops trailing ones; the test for
  // an empty out drops leading ones. "  a   b " becomes "a b".
  bool blank = false;
  for (char c : v) {
    if (Space(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  Digest d = Sha256(data);
  return Hex(d.data(), d.size());
}

std::string Md5Base64(std::string_view data) {
  unsigned char md[16];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, Md5Md(), nullptr);
  // 16 bytes encode to 24 characters, and EVP_EncodeBlock adds a NUL that n does not count: hence
  // 25.
  unsigned char text[25];
  int n = EVP_EncodeBlock(text, md, 16);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    // Unsigned, as a plain char may be negative and would then index kDigits out of range. Byte
    // 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || (c == '/' && keep_slash);
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [k, v] : query) encoded.emplace_back(UriEncode(k, false), UriEncode(v, false));
  // Sorted after encoding, because escapes change the order: a raw "/" sorts after "-", but its
  // "%2F" sorts before it.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) out.push_back('&');
    out.append(encoded[i].first).append("=").append(encoded[i].second);
  }
  return out;
}

std::string AmzDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // The text is 8 date digits, T, 6 time digits and Z: 16 characters plus a NUL.
  char buf[20];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(buf, n);
}

Signature Sign(const SignRequest& r, const Credentials& credentials) {
  Signature s;
  std::string& cr = s.canonical_request;
  cr.reserve(512);
  cr.append(r.method).push_back('\n');
  // The path goes in unchanged, so it must already be encoded the way it is sent.
  cr.append(r.path.empty() ? std::string_view("/") : r.path).push_back('\n');

  cr.append(CanonicalQuery(r.query)).push_back('\n');

  // Names lower-cased and sorted; repeated names become one line with their values in order.
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(r.headers.size());
  for (const auto& [k, v] : r.headers) {
    std::string name(k);
    std::transform(name.begin(), name.end(), name.begin(), Lower);
    headers.emplace_back(std::move(name), Fold(v));
  }
  // Stable, so that repeated names keep the order of their values for the joining below: x:1 and
  // x:2 become the line x:1,2, and x is listed once among the signed names.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string signed_headers;
  for (size_t i = 0; i < headers.size(); ++i) {
    bool repeat = i > 0 && headers[i].first == headers[i - 1].first;
    if (repeat) {
      cr.pop_back();  // the line end before: this value joins that line
      cr.append(",").append(headers[i].second).push_back('\n');
      continue;
    }
    cr.append(headers[i].first).append(":").append(headers[i].second).push_back('\n');
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers.append(headers[i].first);
  }
  // Each header line already ends with its own line break; this one adds the empty line that must
  // stand before the list of names.
  cr.push_back('\n');
  cr.append(signed_headers).push_back('\n');
  cr.append(r.payload_hash);

  std::string amz_date = AmzDate(r.time);
  // The day in the scope and in the key comes from the same timestamp as the string to sign, so
  // they cannot disagree around midnight.
  std::string_view day = std::string_view(amz_date).substr(0, 8);
  std::string scope;
  scope.append(day).append("/").append(r.region).append("/").append(r.service).append("/aws4_request");
  s.string_to_sign.append("AWS4-HMAC-SHA256\n").append(amz_date).append("\n").append(scope).append("\n");
  s.string_to_sign.append(Sha256Hex(cr));

  std::string secret = "AWS4";
  secret.append(credentials.secret_key);
  // Each result keys the next step: day, region, service, then the fixed ending. The order is set
  // by the standard and matches the scope above; a key made this way is good for that scope only.
  Digest key = Hmac(secret, day);
  std::fill(secret.begin(), secret.end(), '\0');
  // Hmac returns a new digest, so the view of the old key has been read before key is overwritten.
  key = Hmac(View(key), r.region);
  key = Hmac(View(key), r.service);
  key = Hmac(View(key), "aws4_request");
  Digest sig = Hmac(View(key), s.string_to_sign);
  s.signature = Hex(sig.data(), sig.size());

  s.authorization.append("AWS4-HMAC-SHA256 Credential=").append(credentials.access_key).append("/").append(scope);
  s.authorization.append(",SignedHeaders=").append(signed_headers).append(",Signature=").append(s.signature);
  return s;
}

}  // namespace platform::s3
