#pragma once
// The textual encoding of RFC 7468: "-----BEGIN label-----", optional "Key: value" header
// lines, a base64 body (spaces, tabs and line breaks allowed), "-----END label-----".
#include <optional>
#include <string>
#include <string_view>

namespace internal::staff {

struct PemBlock {
  std::string type;   // the label
  std::string bytes;  // the decoded body
};

// The first well-formed block in `data`. Text before it is skipped, and so is any candidate whose
// begin line, end line or body is malformed. nullopt when there is none.
std::optional<PemBlock> FirstPemBlock(std::string_view data);

}  // namespace internal::staff
