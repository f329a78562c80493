/*
 * Limits the endpoint to a known set of documents: builds the table's text from a folder, loads a
 * table with every hash checked, publishes the policy in force and matches requests against the
 * table. TrustedDocumentsJson produces the format that ReadTrustedDocuments accepts. PolicySlot
 * hands a policy, which may hold such a table, from the thread that sets it to those that read it.
 * Table keys are lower-case hashes, so a hash from outside goes through LowerHex before it is
 * compared or looked up.
 */
#include "platform/graphql/transport/trusted.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/encoding/ascii.h"
#include "platform/graphql/cache/apq.h"

namespace platform::graphql::transport {

namespace fs = std::filesystem;

namespace {

// Used for the table file and for single documents alike, so the limit holds per file, not for a
// folder's total.
Result<std::string> ReadWhole(const fs::path& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return Result<std::string>::Fail(path.string() + ": " + ec.message());
  if (size > kMaxTrustedDocumentsBytes) return Result<std::string>::Fail(path.string() + ": larger than 64 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Result<std::string>::Fail(path.string() + ": cannot be read");
  auto text = std::make_unique<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Result<std::string>::Fail(path.string() + ": cannot be read");
  return Result<std::string>::Ok(std::move(text));
}

std::string LowerHex(std::string_view hash) {
  std::string out(hash);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

GraphQLError NotTrusted() { return GraphQLError(std::string(kDocumentNotTrusted)); }

}  // namespace

void PolicySlot::Set(DocumentPolicy policy) {
  // One counter for all slots: the thread's copy in Get is shared between slots and compared by
  // version alone, so two slots must not have the same number.
  static std::atomic<uint64_t> versions{0};
  auto next = std::make_shared<const DocumentPolicy>(std::move(policy));
  std::lock_guard<std::mutex> lock(mu_);
  policy_ = std::move(next);
  // Stored after policy_, so a reader that sees the new version and takes the lock finds this
  // policy or a later one.
  version_.store(versions.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

const DocumentPolicy* PolicySlot::Get() const {
  const uint64_t version = version_.load(std::memory_order_acquire);
  if (version == 0) return nullptr;
  thread_local struct {
    uint64_t version = 0;
    std::shared_ptr<const DocumentPolicy> policy;
  } seen;
  if (seen.version != version) {
    std::lock_guard<std::mutex> lock(mu_);
    seen.policy = policy_;
    // Read again under the lock, as another Set may have come since the first load; the version
    // kept must belong to the policy just copied.
    seen.version = version_.load(std::memory_order_relaxed);
  }
  return seen.policy.get();
}

Result<TrustedDocuments> ReadTrustedDocuments(const std::string& path) {
  Result<std::string> text = ReadWhole(path);
  if (text.error) return Result<TrustedDocuments>::Fail(std::move(*text.error));
  JsonParseResult parsed = ParseJsonKeepingNumbers(*text.value);
  if (parsed.error) return Result<TrustedDocuments>::Fail(path + ": " + parsed.error->message);
  const JsonObject* object = parsed.value.AsObject();
  if (object == nullptr) return Result<TrustedDocuments>::Fail(path + ": not a JSON object");
  auto table = std::make_unique<TrustedDocuments>();
  for (const JsonMember& m : *object) {
    const std::string* document = m.value.AsString();
    if (document == nullptr)
      return Result<TrustedDocuments>::Fail(path + ": the value of \"" + m.key + "\" is no text");
    std::string hash = LowerHex(m.key);
    if (cache::Sha256Hex(*document) != hash) {
      return Result<TrustedDocuments>::Fail(path + ": \"" + m.key + "\" is not the SHA-256 of its document");
    }
    // Keys that differ only in letter case end up as one entry.
    table->insert_or_assign(std::move(hash), *document);
  }
  return Result<TrustedDocuments>::Ok(std::move(table));
}

Result<std::string> TrustedDocumentsJson(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".graphql" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) return Result<std::string>::Fail(folder + ": " + ec.message());
  // Directory order is unspecified; sorting makes the output repeatable for the same files.
  std::sort(files.begin(), files.end());
  auto out = std::make_unique<std::string>("{");
  for (const fs::path& file : files) {
    Result<std::string> document = ReadWhole(file);
    if (document.error) return document;
    *out += out->size() == 1 ? "\n  " : ",\n  ";
    AppendJsonString(*out, cache::Sha256Hex(*document.value));
    *out += ": ";
    AppendJsonString(*out, *document.value);
  }
  *out += files.empty() ? "}\n" : "\n}\n";
  return Result<std::string>::Ok(std::move(out));
}

std::optional<GraphQLError> ApplyTrustedDocuments(const TrustedDocuments& trusted, RawParams& params) {
  const std::string* named = nullptr;
  if (const JsonValue* ext = FindMember(params.extensions, "persistedQuery")) {
    // Read as the persisted-query step reads it: the key in any letter case, the last one counting.
    if (const JsonObject* o = ext->AsObject()) {
      for (const JsonMember& m : *o) {
        // A last match that is not text sets this back to null, and the request is then judged by
        // its query text.
        if (platform::encoding::EqualFold(m.key, "sha256Hash")) named = m.value.AsString();
      }
    }
  }
  if (named != nullptr) {
    auto it = trusted.find(LowerHex(*named));
    if (it == trusted.end()) return NotTrusted();
    if (params.query.empty()) {
      params.query = it->second;
    } else if (params.query != it->second) {
      // A listed hash does not cover other text: a query sent along with it must equal the stored
      // document byte for byte.
      return NotTrusted();
    }
    return std::nullopt;
  }
  if (trusted.find(cache::Sha256Hex(params.query)) == trusted.end()) return NotTrusted();
  return std::nullopt;
}

}  // namespace platform::graphql::transport
