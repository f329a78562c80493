// The multipart form reader: the first line of the input is the boundary, the rest the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/graphql/transport/multipart.h"

// Takes the first line of the input as boundary and the rest as body, then checks that a failure
// of ReadMultipart carries a message and that the parts of a bare MultipartReader are views inside
// the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  // Without a newline the whole input becomes the boundary and the body is empty.
  std::string boundary(input.substr(0, nl));
  std::string_view body = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  std::string type = "multipart/form-data; boundary=\"" + boundary + "\"";
  platform::graphql::transport::MultipartInput in{type, std::nullopt, body};
  platform::graphql::transport::RawParams params;
  platform::graphql::transport::Uploads uploads;
  auto failure = platform::graphql::transport::ReadMultipart(in, params, uploads);
  if (failure && failure->message.empty()) std::abort();
  platform::graphql::transport::MultipartReader reader(body, boundary);
  platform::graphql::transport::Part part;
  size_t seen = 0;
  while (reader.NextPart(part) == platform::graphql::transport::MultipartReader::Next::kPart) {
    if (part.body.data() < body.data() || part.body.data() + part.body.size() > body.data() + body.size()) std::abort();
    // A higher count means the reader no longer advances; aborting turns an endless loop into a
    // finding.
    if (++seen > body.size() + 1) std::abort();  // every part consumes input
  }
  return 0;
}
