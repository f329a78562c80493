// The selfie text of a clock-in: the base64 piece of a data URL and its decoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/transabsensi/selfie.h"
#include "platform/encoding/base64.h"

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

// Long standard texts are decoded in wide blocks, URL-alphabet ones a group at a time: the same
// text in the other alphabet ("+/" and "-_" swapped) decodes alike, failures included.
void CheckBlocks(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) c = c == '+' ? '-' : c == '-' ? '+' : c == '/' ? '_' : c == '_' ? '/' : c;
  namespace base64 = platform::encoding::base64;
  std::string standard, url;
  platform::MaybeError standard_err = base64::Decode(base64::Alphabet::Standard, text, standard);
  platform::MaybeError url_err = base64::Decode(base64::Alphabet::URL, swapped, url);
  if (standard != url || standard_err.has_value() != url_err.has_value()) std::abort();
  if (standard_err && standard_err->message != url_err->message) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::string_view> piece = internal::transabsensi::SelfieBase64(in)) {
    if (piece->find(',') != std::string_view::npos) std::abort();
    Check(*piece);
  }
  Check(in);
  CheckBlocks(in);
  return 0;
}
