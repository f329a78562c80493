#pragma once
// The multipart form transport's reader (the GraphQL multipart request convention): the first
// part "operations" holds the request parameters, the second "map" maps file part names to
// paths into the variables, further parts are files. Files stay in memory, or (for a declared
// body of the full 32 MiB) in temporary files under TMPDIR that are removed with the request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphql/transport/params.h"

namespace platform::graphql::transport {

inline constexpr uint64_t kMaxUploadSize = 32ull << 20;  // 33554432 bytes
inline constexpr uint64_t kMaxMemory = 32ull << 20;

// One part of a multipart body: its form name, file name, content type and bytes.
struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string_view body;
};

// Splits a multipart body by its boundary. Data that ends before the closing delimiter (also a
// body cut at the size limit) is a read failure of the part it ends in.
class MultipartReader {
 public:
  MultipartReader(std::string_view data, std::string boundary);
  enum class Next { kPart, kEnd, kError };
  Next NextPart(Part& part);

 private:
  std::string_view data_;
  std::string dash_boundary_;  // "--" + boundary
  bool started_ = false;
  bool done_ = false;
};

// An uploaded file, held in memory or in a temporary file.
struct Upload {
  std::string filename;
  std::string content_type;
  uint64_t size = 0;
  std::string bytes;      // in memory
  std::string temp_path;  // or in this temporary file
};

// The uploads of one request; temporary files are removed when it is dropped.
struct Uploads {
  std::vector<std::shared_ptr<Upload>> files;
  Uploads() = default;
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;
  ~Uploads();
};

struct MultipartInput {
  std::string_view content_type;
  std::optional<uint64_t> content_length;  // as declared
  std::string_view body;
};

// An answer of the multipart transport that ends the request: status and the single error.
struct MultipartFailure {
  unsigned status;
  std::string message;
};

// Reads the request parameters, placing each file at its paths in the variables (as an object
// with filename, contentType and size). Every failure text is the transport's own.
std::optional<MultipartFailure> ReadMultipart(const MultipartInput& in, RawParams& params, Uploads& uploads);

// Whether a POST of a multipart form declares a body over kMaxUploadSize, which ReadMultipart
// refuses from the declared length alone: the HTTP layer can answer it without reading the body.
bool DeclaredOverUploadLimit(std::string_view method, std::string_view content_type, std::string_view content_length);

}  // namespace platform::graphql::transport
