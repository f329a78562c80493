// Accept header negotiation: any header yields one of the three outcomes, and application/json
// listed first always wins, whatever follows; the media type check without copies agrees with
// the parse.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/graphql/transport/media.h"
#include "platform/graphql/transport/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::graphql::transport::NegotiateMedia;
  using platform::graphql::transport::ResponseMedia;
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  ResponseMedia media = NegotiateMedia(header);
  if (media != ResponseMedia::kJson && media != ResponseMedia::kGraphqlResponse &&
      media != ResponseMedia::kNotAcceptable) {
    std::abort();
  }
  if (NegotiateMedia("application/json," + std::string(header)) != ResponseMedia::kJson) std::abort();
  // The check without copies agrees with the parse.
  std::optional<platform::graphql::transport::MediaType> mt = platform::graphql::transport::ParseMediaType(header);
  if (platform::graphql::transport::MediaTypeIs(header, mt ? mt->type : "application/json") != mt.has_value()) {
    std::abort();
  }
  return 0;
}
