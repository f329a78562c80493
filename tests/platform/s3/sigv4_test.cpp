// Signature Version 4 against the published examples (the S3 signing examples with the
// examplebucket keys, and cases of the signing test suite), and the encodings it rests on.
#include "platform/s3/sigv4.h"

#include <gtest/gtest.h>

namespace platform::s3 {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point k20130524{seconds(1369353600)};  // 20130524T000000Z
const system_clock::time_point k20150830{seconds(1440938160)};  // 20150830T123600Z
constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const Credentials kS3Keys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
const Credentials kSuiteKeys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};

struct Case {
  const char* name;
  SignRequest request;
  Credentials keys;
  std::string signature;
  std::string signed_headers;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs S3Headers(Pairs extra, std::string_view hash = kEmpty) {
  Pairs h = {{"Host", "examplebucket.s3.amazonaws.com"},
             {"x-amz-date", "20130524T000000Z"},
             {"x-amz-content-sha256", std::string(hash)}};
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

Pairs SuiteHeaders(Pairs extra, std::string host = "example.amazonaws.com") {
  Pairs h = {{"Host", host}, {"X-Amz-Date", "20150830T123600Z"}};
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

TEST(SigV4, PublishedExamples) {
  const std::string put_hash = Sha256Hex("Welcome to Amazon S3.");
  ASSERT_EQ(put_hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  const std::string put_path = "/" + UriEncode("test$file.text", true);
  const Case cases[] = {
      {"S3 GET object with a range",
       {"GET", "/test.txt", {}, S3Headers({{"Range", "bytes=0-9"}}), kEmpty, k20130524, "us-east-1"},
       kS3Keys,
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
       "host;range;x-amz-content-sha256;x-amz-date"},
      {"S3 PUT object, '$' in the key",
       {"PUT",
        put_path,
        {},
        S3Headers({{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}, put_hash),
        put_hash,
        k20130524,
        "us-east-1"},
       kS3Keys,
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class"},
      {"S3 GET bucket lifecycle (a query name without value)",
       {"GET", "/", {{"lifecycle", ""}}, S3Headers({}), kEmpty, k20130524, "us-east-1"},
       kS3Keys,
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543",
       "host;x-amz-content-sha256;x-amz-date"},
      {"S3 list objects (query sorted)",
       {"GET", "", {{"prefix", "J"}, {"max-keys", "2"}}, S3Headers({}), kEmpty, k20130524, "us-east-1"},
       kS3Keys,
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7",
       "host;x-amz-content-sha256;x-amz-date"},
      {"suite get-vanilla",
       {"GET", "/", {}, SuiteHeaders({}), kEmpty, k20150830, "us-east-1", "service"},
       kSuiteKeys,
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31",
       "host;x-amz-date"},
      {"suite post-vanilla",
       {"POST", "/", {}, SuiteHeaders({}), kEmpty, k20150830, "us-east-1", "service"},
       kSuiteKeys,
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b",
       "host;x-amz-date"},
      {"suite get-vanilla-query-order-key-case",
       {"GET",
        "/",
        {{"Param2", "value2"}, {"Param1", "value1"}},
        SuiteHeaders({}),
        kEmpty,
        k20150830,
        "us-east-1",
        "service"},
       kSuiteKeys,
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500",
       "host;x-amz-date"},
      {"suite get-header-value-trim (blanks trimmed and folded)",
       {"GET",
        "/",
        {},
        SuiteHeaders({{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}),
        kEmpty,
        k20150830,
        "us-east-1",
        "service"},
       kSuiteKeys,
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736",
       "host;my-header1;my-header2;x-amz-date"},
      {"IAM ListUsers",
       {"GET",
        "/",
        {{"Action", "ListUsers"}, {"Version", "2010-05-08"}},
        SuiteHeaders({{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}, "iam.amazonaws.com"),
        kEmpty,
        k20150830,
        "us-east-1",
        "iam"},
       kSuiteKeys,
       "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7",
       "content-type;host;x-amz-date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signature s = Sign(c.request, c.keys);
    EXPECT_EQ(s.signature, c.signature) << s.canonical_request << "\n----\n" << s.string_to_sign;
    std::string day = AmzDate(c.request.time).substr(0, 8);
    EXPECT_EQ(s.authorization, "AWS4-HMAC-SHA256 Credential=" + std::string(c.keys.access_key) + "/" + day + "/" +
                                   std::string(c.request.region) + "/" + std::string(c.request.service) +
                                   "/aws4_request,SignedHeaders=" + c.signed_headers + ",Signature=" + c.signature);
  }
}

// The intermediate texts of the GET example, as published, so a fault shows where it starts.
TEST(SigV4, GetExampleSteps) {
  Signature s =
      Sign({"GET", "/test.txt", {}, S3Headers({{"Range", "bytes=0-9"}}), kEmpty, k20130524, "us-east-1"}, kS3Keys);
  EXPECT_EQ(s.canonical_request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
}

TEST(SigV4, Encodings) {
  struct {
    std::string_view in;
    bool keep_slash;
    std::string_view want;
  } cases[] = {
      {"selfie_attachment/202401/a b.jpg", true, "selfie_attachment/202401/a%20b.jpg"},
      {"a/b", false, "a%2Fb"},
      {"A-Z_a.z~0", false, "A-Z_a.z~0"},
      {"a+b=c&d?e#f%", true, "a%2Bb%3Dc%26d%3Fe%23f%25"},
      {"caf\xc3\xa9", true, "caf%C3%A9"},
      {"!*'()$,;:@", true, "%21%2A%27%28%29%24%2C%3B%3A%40"},
  };
  for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.keep_slash), c.want) << c.in;

  EXPECT_EQ(CanonicalQuery({{"prefix", "a b/c"}, {"list-type", "2"}, {"continuation-token", "x+y="}}),
            "continuation-token=x%2By%3D&list-type=2&prefix=a%20b%2Fc");
  EXPECT_EQ(Sha256Hex(""), kEmpty);
  EXPECT_EQ(Md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Md5Base64("Welcome to Amazon S3."), "1EfQ6PKJ8WoS/2AnznfCWA==");
  EXPECT_EQ(AmzDate(k20150830), "20150830T123600Z");
}

}  // namespace
}  // namespace platform::s3
