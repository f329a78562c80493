#pragma once
// The messages of GraphQL over websocket: one JSON object per text message with the keys
// `payload` (any JSON), `id` (text) and `type`, in the "graphql-ws" and "graphql-transport-ws"
// subprotocols. Decoding never throws: bad input comes back as a status.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphql/value/json_value.h"

namespace platform::graphql::transport::ws {

enum class Protocol { kGraphqlWs, kGraphqlTransportWs };

inline constexpr std::string_view kGraphqlWs = "graphql-ws";
inline constexpr std::string_view kGraphqlTransportWs = "graphql-transport-ws";

enum class MessageType {
  kConnectionInit,
  kConnectionTerminate,  // graphql-ws only
  kConnectionAck,
  kKeepAlive,        // "ka", graphql-ws only
  kConnectionError,  // graphql-ws only
  kStart,            // graphql-ws
  kStop,             // graphql-ws
  kData,             // graphql-ws
  kSubscribe,        // graphql-transport-ws
  kNext,             // graphql-transport-ws
  kPing,             // graphql-transport-ws
  kPong,             // graphql-transport-ws
  kError,
  kComplete,
};

// The wire name of a type ("connection_init", "ka", ...).
std::string_view TypeName(MessageType type);
// The type of a wire name within a protocol; none for a name the protocol does not know.
std::optional<MessageType> TypeOf(Protocol protocol, std::string_view name);

struct Message {
  MessageType type = MessageType::kConnectionInit;
  std::string id;                    // empty when absent or null
  std::optional<JsonValue> payload;  // absent when the message had none
};

// Every answer to an operation repeats its id, so a longer one is refused rather than echoed.
inline constexpr size_t kMaxIdBytes = 256;

enum class DecodeStatus {
  kOk,
  kInvalidJson,  // the text is not one JSON value (whitespace around it allowed)
  kUndecodable,  // JSON, but no object, an `id` that is no text or longer than kMaxIdBytes, or a
                 // missing or unknown `type`
};

struct Decoded {
  DecodeStatus status = DecodeStatus::kOk;
  Message message;
};

// Keys are matched without regard to letter case (a later key wins); other keys are ignored.
Decoded DecodeMessage(Protocol protocol, std::string_view text);

// {"payload":<payload_json>,"id":"<id>","type":"<type>"}, leaving out an empty payload or id.
// payload_json must be JSON text already.
std::string EncodeMessage(MessageType type, std::string_view id = {}, std::string_view payload_json = {});

}  // namespace platform::graphql::transport::ws
