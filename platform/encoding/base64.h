#pragma once
// Base64 (RFC 4648) as access tokens, key files and photos need it. Decoding follows the
// lenient reading that clients rely on: "\r" and "\n" are skipped anywhere, unused trailing bits
// are ignored, and a failure names the offset in the encoded text where decoding stopped.
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::encoding::base64 {

enum class Alphabet { Standard, URL };

// Decodes padded text ("=" fills the last group of four). On failure `out` holds what was
// decoded before the fault and the error reads "illegal base64 data at input byte N".
platform::MaybeError Decode(Alphabet alphabet, std::string_view in, std::string& out);

// URL-safe alphabet without padding, appended to `out`.
void EncodeURL(std::string_view in, std::string& out);

// URL-safe alphabet, padding left out (as in token segments): it is added back before decoding.
platform::MaybeError DecodeURLUnpadded(std::string_view segment, std::string& out);

}  // namespace platform::encoding::base64
