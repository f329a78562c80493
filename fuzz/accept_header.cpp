// Accept header negotiation: any header yields one of the three outcomes, and application/json
// listed first always wins, whatever follows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/graphql/transport/media.h"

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
  return 0;
}
