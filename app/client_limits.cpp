/*
 * Hands the current settings to each member of ClientLimits in turn; a bad proxy list is just
 * logged, so the rates below are still applied.
 */
#include "app/client_limits.h"

#include "pkg/config/config.h"
#include "platform/log/log.h"

namespace app {

void ReadClientLimits(ClientLimits& limits) {
  if (platform::MaybeError err = limits.proxies.Set(pkg::config::Get("trustedProxies"))) {
    platform::log::Print(platform::log::Level::kWarn,
                         "config: trustedProxies: " + err->message + "; no proxy is trusted");
  }
  limits.login.Configure(pkg::auth::ReadLoginLimits());
  // Emptiness is tested on the text, so an explicit 0 is passed on instead of becoming the
  // default.
  limits.photo_misses.SetRate(pkg::config::Get("photoMissRatePerAddress").empty()
                                  ? kDefaultPhotoMissRate
                                  : pkg::config::GetInt("photoMissRatePerAddress"));
}

}  // namespace app
