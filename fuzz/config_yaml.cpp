// Feeds bytes through the configuration table parser and every value form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/config/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto table = pkg::config::ParseTable(bytes);
  if (table.value) {
    for (const auto& [key, value] : *table.value) {
      (void)pkg::config::TextOf(value);
      (void)pkg::config::IntOf(value);
    }
  }
  (void)pkg::config::ParseWholeText(bytes);
  (void)pkg::config::ResolvePlain(bytes);
  return 0;
}
