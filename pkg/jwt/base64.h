#pragma once
// Base64 (RFC 4648) as the token segments and the selfie photos need it. Decoding follows the
// lenient reading that clients rely on: "\r" and "\n" are skipped anywhere, unused trailing bits
// are ignored, and a failure names the offset in the encoded text where decoding stopped.
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace pkg::jwt::base64 {

enum class Alphabet { Standard, URL };

// Decodes padded text ("=" fills the last group of four). On failure `out` holds what was
// decoded before the fault and the error reads "illegal base64 data at input byte N".
platform::MaybeError Decode(Alphabet alphabet, std::string_view in, std::string& out);

// URL-safe alphabet without padding, appended to `out`.
void EncodeURL(std::string_view in, std::string& out);

// Token segments omit the padding: it is added back before decoding.
platform::MaybeError DecodeSegment(std::string_view segment, std::string& out);

}  // namespace pkg::jwt::base64
