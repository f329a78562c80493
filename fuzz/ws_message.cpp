// The websocket message decoder on arbitrary text in both subprotocols: it must not crash, and a
// decoded message must encode into text that decodes to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/graphql/transport/params.h"
#include "platform/graphql/transport/websocket_message.h"

namespace ws = platform::graphql::transport::ws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (ws::Protocol protocol : {ws::Protocol::kGraphqlWs, ws::Protocol::kGraphqlTransportWs}) {
    ws::Decoded d = ws::DecodeMessage(protocol, text);
    if (d.status != ws::DecodeStatus::kOk) continue;
    std::string payload;
    if (d.message.payload) platform::graphql::AppendJson(payload, *d.message.payload);
    std::string again = ws::EncodeMessage(d.message.type, d.message.id, payload);
    ws::Decoded e = ws::DecodeMessage(protocol, again);
    if (e.status != ws::DecodeStatus::kOk || e.message.type != d.message.type || e.message.id != d.message.id ||
        e.message.payload.has_value() != d.message.payload.has_value() ||
        (e.message.payload && !(*e.message.payload == *d.message.payload))) {
      std::abort();
    }
    if (d.message.payload) {
      platform::graphql::transport::RawParams params;
      (void)platform::graphql::transport::ParamsFromJson(*d.message.payload, params);
    }
  }
  return 0;
}
