#pragma once
// The store's XML answers: error bodies and list pages. A small pull reader of the XML the store
// writes (elements, text, the five entities and numeric references, CDATA, comments and the
// declaration; attributes are skipped and namespace prefixes dropped), bounded in depth. Anything
// else fails the whole answer rather than being guessed at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/s3/client.h"

namespace platform::s3::detail {

class XmlReader {
 public:
  static constexpr size_t kMaxDepth = 32;

  struct Event {
    enum class Kind { kStart, kEnd, kText, kDone, kError };
    Kind kind = Kind::kDone;
    std::string_view name;  // kStart and kEnd, without a namespace prefix
    std::string text;       // kText, entities decoded
  };

  explicit XmlReader(std::string_view xml) : in_(xml) {}
  // The next event; kDone at the end of a well-nested document, kError (for good) otherwise.
  Event Next();

 private:
  Event Fail();
  bool DecodeText(std::string_view raw, std::string& out);

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  bool failed_ = false;
  bool pending_end_ = false;  // a self-closing element's end is the next event
  bool rooted_ = false;       // the root element has been opened
};

struct ErrorBody {
  std::string code, message, request_id;
};
// <Error><Code>NoSuchKey</Code><Message>…</Message><RequestId>…</RequestId></Error>; nullopt
// when the body is not such a document.
std::optional<ErrorBody> ParseErrorBody(std::string_view xml);

struct ListPage {
  std::vector<ListEntry> objects;
  bool truncated = false;
  std::string next;  // NextContinuationToken
};
// A ListObjectsV2 answer (<ListBucketResult>); nullopt when the body is not one, or a Size is
// not a number.
std::optional<ListPage> ParseListBody(std::string_view xml);

}  // namespace platform::s3::detail
