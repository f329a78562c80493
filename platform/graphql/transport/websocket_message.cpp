/*
 * Converts between the JSON text of a websocket message and its typed form, for both subprotocols.
 * One name table serves both directions: decoding parses the text, gathers the known keys and
 * looks the type up among the names its protocol speaks, while encoding builds the text by hand
 * around a payload that is already JSON. Nothing is kept between calls.
 */
#include "platform/graphql/transport/websocket_message.h"

#include <array>
#include <utility>

#include "platform/encoding/ascii.h"
#include "platform/graphql/error.h"

namespace platform::graphql::transport::ws {

namespace {

struct Name {
  MessageType type;
  std::string_view text;
  bool graphql_ws;
  bool transport_ws;
};

// Every MessageType has one row and no text occurs twice; both lookups stop at the first match and
// rely on that.
constexpr std::array<Name, 14> kNames{{
    {MessageType::kConnectionInit, "connection_init", true, true},
    {MessageType::kConnectionTerminate, "connection_terminate", true, false},
    {MessageType::kConnectionAck, "connection_ack", true, true},
    {MessageType::kKeepAlive, "ka", true, false},
    {MessageType::kConnectionError, "connection_error", true, false},
    {MessageType::kStart, "start", true, false},
    {MessageType::kStop, "stop", true, false},
    {MessageType::kData, "data", true, false},
    {MessageType::kSubscribe, "subscribe", false, true},
    {MessageType::kNext, "next", false, true},
    {MessageType::kPing, "ping", false, true},
    {MessageType::kPong, "pong", false, true},
    {MessageType::kError, "error", true, true},
    {MessageType::kComplete, "complete", true, true},
}};

using platform::encoding::EqualFold;

bool OnlySpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

std::string_view TypeName(MessageType type) {
  for (const Name& n : kNames) {
    if (n.type == type) return n.text;
  }
  return "unknown";
}

std::optional<MessageType> TypeOf(Protocol protocol, std::string_view name) {
  for (const Name& n : kNames) {
    if (n.text != name) continue;
    bool known = protocol == Protocol::kGraphqlWs ? n.graphql_ws : n.transport_ws;
    // Texts are unique, so this row settles the answer: "start" asked for in graphql-transport-ws
    // gives none without searching on.
    if (known) return n.type;
    return std::nullopt;
  }
  return std::nullopt;
}

Decoded DecodeMessage(Protocol protocol, std::string_view text) {
  Decoded out;
  JsonParseResult parsed = ParseJsonKeepingNumbers(text);
  // Parsing ends after the first JSON value, so the rest of the text is checked here: `{} x` is
  // refused, `{}` followed by a newline gets past.
  if (parsed.error || !OnlySpace(text.substr(parsed.consumed))) {
    out.status = DecodeStatus::kInvalidJson;
    return out;
  }
  JsonObject* object = parsed.value.AsObject();
  if (object == nullptr) {
    out.status = DecodeStatus::kUndecodable;
    return out;
  }
  // Points into `parsed`, which must outlive it. The name is judged after the loop, so that a
  // later `type` key can replace an earlier one.
  const JsonValue* type = nullptr;
  for (JsonMember& m : *object) {
    if (EqualFold(m.key, "type")) {
      type = &m.value;
    } else if (EqualFold(m.key, "id")) {
      if (m.value.IsNull()) {
        out.message.id.clear();
      } else if (std::string* id = std::get_if<std::string>(&m.value.data);
                 id != nullptr && id->size() <= kMaxIdBytes) {
        out.message.id = std::move(*id);
      } else {
        out.status = DecodeStatus::kUndecodable;
        return out;
      }
    } else if (EqualFold(m.key, "payload")) {
      // A null payload is stored as a present null value, unlike a missing key, which leaves the
      // optional empty.
      out.message.payload = std::move(m.value);
    }
  }
  const std::string* name = type == nullptr ? nullptr : type->AsString();
  std::optional<MessageType> kind = name == nullptr ? std::nullopt : TypeOf(protocol, *name);
  if (!kind) {
    out.status = DecodeStatus::kUndecodable;
    return out;
  }
  out.message.type = *kind;
  return out;
}

std::string EncodeMessage(MessageType type, std::string_view id, std::string_view payload_json) {
  std::string out;
  out.reserve(payload_json.size() + id.size() + 48);
  out += '{';
  // The type is written last and without condition, so each optional part can end in a comma:
  // kComplete with id "1" gives {"id":"1","type":"complete"}. Only the id is escaped here.
  if (!payload_json.empty()) {
    out += "\"payload\":";
    out += payload_json;
    out += ',';
  }
  if (!id.empty()) {
    out += "\"id\":";
    AppendJsonString(out, id);
    out += ',';
  }
  out += "\"type\":\"";
  out += TypeName(type);
  out += "\"}";
  return out;
}

}  // namespace platform::graphql::transport::ws
