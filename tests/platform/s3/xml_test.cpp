// The store's XML answers: error bodies and list pages as the store writes them, and documents
// the reader must refuse rather than guess at.
#include "platform/s3/xml.h"

#include <gtest/gtest.h>

namespace platform::s3::detail {
namespace {

// Literal documents go straight into ParseErrorBody and ParseListBody, with no store or network
// involved, and a result that tests false means the document was refused. The first two tests
// compare decoded fields; the last runs a table of bad documents, picking the parser by the root
// element.
TEST(S3Xml, ErrorBody) {
  auto e = ParseErrorBody(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code><Message>Key &quot;a&amp;b&quot; "
      "&#x263A;&#65;</Message><BucketName>photos</BucketName><RequestId>tx1-abc</RequestId><HostId>h</HostId></Error>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "NoSuchKey");
  // &#x263A; is U+263A, in UTF-8 the bytes E2 98 BA, and &#65; is A. The literal is split because
  // a hex escape takes in every hex digit that follows, so an A right after \xBA would become part
  // of it.
  EXPECT_EQ(e->message,
            "Key \"a&b\" \xE2\x98\xBA"
            "A");
  EXPECT_EQ(e->request_id, "tx1-abc");
  // An empty RGW-style body for a HEAD-like refusal, and an unrelated document.
  EXPECT_TRUE(ParseErrorBody("<Error><Code>AccessDenied</Code></Error>"));
  // Well-formed, but its root is not Error.
  EXPECT_FALSE(ParseErrorBody("<ListBucketResult/>"));
}

TEST(S3Xml, ListPage) {
  auto page = ParseListBody(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos</Name><Prefix>a/</Prefix>"
      "<KeyCount>2</KeyCount><MaxKeys>2</MaxKeys><IsTruncated>true</IsTruncated>"
      "<Contents><Key>a/1 &amp; 2.jpg</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified>"
      "<ETag>&quot;9e107d9d372bb6826bd81d3542a419d6&quot;</ETag><Size>1234</Size>"
      "<Owner><ID>x</ID><Key>not a key</Key></Owner><StorageClass>STANDARD</StorageClass></Contents>"
      "<Contents><Key><![CDATA[a/<2>.jpg]]></Key><Size>0</Size></Contents>"
      "<CommonPrefixes><Key>not an object</Key></CommonPrefixes>"
      "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>"
      "</ListBucketResult>");
  ASSERT_TRUE(page);
  // The Key under CommonPrefixes must not add a third object. ASSERT stops the test here, since
  // the lines below index entries 0 and 1.
  ASSERT_EQ(page->objects.size(), 2u);
  // Owner holds a later Key, which must not overwrite the object's own.
  EXPECT_EQ(page->objects[0].key, "a/1 & 2.jpg");
  EXPECT_EQ(page->objects[0].size, 1234u);
  // The quotes belong to the value and are kept.
  EXPECT_EQ(page->objects[0].etag, "\"9e107d9d372bb6826bd81d3542a419d6\"");
  EXPECT_EQ(page->objects[0].last_modified, "2024-01-02T03:04:05.000Z");
  EXPECT_EQ(page->objects[1].key, "a/<2>.jpg");
  EXPECT_TRUE(page->truncated);
  EXPECT_EQ(page->next, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

  // A page without Contents is a valid empty result, not a refusal.
  auto empty = ParseListBody("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());
  EXPECT_FALSE(empty->truncated);
}

TEST(S3Xml, RefusedDocuments) {
  const char* bad[] = {
      "",
      "   ",
      "<Error><Code>x</Code>",                     // not closed
      "<Error><Code>x</Error></Code>",             // badly nested
      "<Error></Error><Error></Error>",            // two roots
      "text<Error/>",                              // text outside the root
      "<Error>&unknown;</Error>",                  // unknown entity
      "<Error>a & b</Error>",                      // bare ampersand
      "<Error>&#0;</Error>",                       // no such character
      "<Error>&#xD800;</Error>",                   // a surrogate
      "<!DOCTYPE x [<!ENTITY a \"b\">]><Error/>",  // document types are never processed
      "<Error a=\"1><Code/></Error>",              // unterminated attribute
      "<Error><Code>x</Code><!-- open comment</Error>",
      "<Error><![CDATA[x</Error>",
      "<ListBucketResult><Contents><Size>-1</Size></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Size>99999999999999999999999</Size></Contents></ListBucketResult>",
  };
  for (const char* doc : bad) {
    // The size cases need the list parser: ParseErrorBody refuses that root anyway, so they would
    // pass without their Size being looked at.
    if (std::string_view(doc).starts_with("<ListBucketResult")) {
      EXPECT_FALSE(ParseListBody(doc)) << doc;
    } else {
      EXPECT_FALSE(ParseErrorBody(doc)) << doc;
    }
  }
  // The tags balance, so this is well-formed, 41 elements deep counting Error, and still has to be
  // refused.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  EXPECT_FALSE(ParseErrorBody("<Error>" + deep + "</Error>"));
}

}  // namespace
}  // namespace platform::s3::detail
