#pragma once
// The access token of an attendance operation, beyond matching the stored one.
#include <string_view>

#include "platform/error/error.h"

namespace internal::transabsensi {

// A token that matched the stored one must also verify: an expired or forged token authorises
// nothing. On refusal logs "Error token verification: <TOKEN_EXPIRED|TOKEN_INVALID>" (after the
// verifier's own line) and gives the failure of a token that matches no row.
platform::MaybeError VerifyToken(std::string_view token);

}  // namespace internal::transabsensi
