#pragma once
// What the public routes know and limit per client, following configuration reloads: the
// trusted proxies (the client address behind them), the login throttle and the photo misses.
#include <cstddef>
#include <cstdint>

#include "pkg/auth/login_throttle.h"
#include "platform/http/client_address.h"
#include "platform/ratelimit/throttle.h"

namespace app {

// photoMissRatePerAddress when unset: far above what a person looking at photos asks for.
inline constexpr int64_t kDefaultPhotoMissRate = 120;
// Client addresses whose photo misses are tracked at once.
inline constexpr size_t kMaxPhotoMissAddresses = 10000;

// Thread-safe: each member guards itself.
struct ClientLimits {
  platform::http::TrustedProxies proxies;
  pkg::auth::LoginThrottle login;
  platform::ratelimit::Throttle photo_misses{kMaxPhotoMissAddresses};
};

// Reads trustedProxies (one that does not parse is logged and trusts no proxy), the login rates and
// photoMissRatePerAddress (unset: kDefaultPhotoMissRate; 0 or less: off) into limits. At start
// and at every reload.
void ReadClientLimits(ClientLimits& limits);

}  // namespace app
