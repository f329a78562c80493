#pragma once
// Selfie photos: the base64 part of a data URL, decoded; the clock texts that name them.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace internal::transabsensi {

// The piece between the first and the second comma; nullopt when there is no comma.
std::optional<std::string_view> SelfieBase64(std::string_view selfie);

// Standard alphabet with padding, line breaks skipped; "illegal base64 data at input byte N".
platform::MaybeError DecodeSelfie(std::string_view base64_text, std::string& out);

// Adds to photo_stored_bytes_total: the bytes of a photo whose attendance row went in.
void CountPhotoStored(uint64_t bytes);

// Clock texts of one reading in local time.
struct ClockTexts {
  std::string clock;      // 07:05:09
  std::string timestamp;  // 2026-12-23_07_05_09
  std::string month;      // 202612
};
ClockTexts FormatClock(std::time_t t);

}  // namespace internal::transabsensi
