// The selfie text of a clock-in: the base64 piece of a data URL and its decoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/transabsensi/selfie.h"

namespace {

void Check(std::string_view text) {
  std::string out;
  platform::MaybeError err = internal::transabsensi::DecodeSelfie(text, out);
  if (out.size() > text.size() / 4 * 3 + 3) std::abort();
  if (!err) return;
  constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
  if (err->message.rfind(kPrefix, 0) != 0) std::abort();
  if (std::stoull(err->message.substr(kPrefix.size())) > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::string_view> piece = internal::transabsensi::SelfieBase64(in)) {
    if (piece->find(',') != std::string_view::npos) std::abort();
    Check(*piece);
  }
  Check(in);
  return 0;
}
