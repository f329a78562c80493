#pragma once
// Trusted documents: when a table of them is in force, only its documents run, named by their
// SHA-256 through the persisted-query extension or sent as full text whose SHA-256 is listed.
// Anything else ends request preparation with "document not trusted", before parsing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error/error.h"
#include "platform/graphql/error.h"
#include "platform/graphql/transport/params.h"

namespace platform::graphql::transport {

inline constexpr std::string_view kDocumentNotTrusted = "document not trusted";
// A table file is refused above this size rather than read into memory.
inline constexpr size_t kMaxTrustedDocumentsBytes = size_t{64} << 20;

// SHA-256 as 64 lower-case hexadecimal digits → the document's text.
using TrustedDocuments = std::unordered_map<std::string, std::string>;

// What the endpoint lets run; replaced whole, never changed in place.
struct DocumentPolicy {
  std::shared_ptr<const TrustedDocuments> trusted;  // null: every document may run
  bool introspection = true;
};

// The policy in force. Set is rare (start-up, configuration reloads) and takes a lock; Get is
// on every request's path and takes none while the policy is unchanged: each thread keeps its
// own reference with the version it saw and only relocks after a Set.
class PolicySlot {
 public:
  void Set(DocumentPolicy policy);
  // Null while no policy was ever set (every document runs, introspection on). The pointer
  // stays valid until this thread's next Get.
  const DocumentPolicy* Get() const;

 private:
  std::atomic<uint64_t> version_{0};  // 0 until the first Set; unique across slots
  mutable std::mutex mu_;
  std::shared_ptr<const DocumentPolicy> policy_;
};

// Reads a JSON object {"<sha256 hex>": "<text>", ...}. Every key must be the SHA-256 of its
// text (upper-case digits are accepted), so a damaged file is refused, not half used.
Result<TrustedDocuments> ReadTrustedDocuments(const std::string& path);

// The table file for every *.graphql file below folder (recursively, by path order), each
// document hashed byte for byte as stored.
Result<std::string> TrustedDocumentsJson(const std::string& folder);

// Fills in the query of a request naming a trusted hash, or refuses the request.
std::optional<GraphQLError> ApplyTrustedDocuments(const TrustedDocuments& trusted, RawParams& params);

}  // namespace platform::graphql::transport
