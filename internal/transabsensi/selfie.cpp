#include "internal/transabsensi/selfie.h"

#include <cstdio>

#include "platform/encoding/base64.h"
#include "platform/metrics/registry.h"

namespace internal::transabsensi {

std::optional<std::string_view> SelfieBase64(std::string_view selfie) {
  size_t first = selfie.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = selfie.substr(first + 1);
  return rest.substr(0, rest.find(','));
}

platform::MaybeError DecodeSelfie(std::string_view base64_text, std::string& out) {
  return platform::encoding::base64::Decode(platform::encoding::base64::Alphabet::Standard, base64_text, out);
}

ClockTexts FormatClock(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  char clock[64], stamp[96], month[48];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d_%02d_%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  std::snprintf(month, sizeof month, "%04d%02d", year, tm.tm_mon + 1);
  return ClockTexts{clock, stamp, month};
}

namespace {
platform::metrics::Counter& photo_stored =
    platform::metrics::Default().AddCounter("photo_stored_bytes_total", "Bytes of selfie photos stored.").With({});
}  // namespace

void CountPhotoStored(uint64_t bytes) { photo_stored.Add(bytes); }

}  // namespace internal::transabsensi
