// The key file reader of the staff login: the first well-formed PEM block of arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/staff/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto block = internal::staff::FirstPemBlock(in);
  if (block && (block->type.size() > size || block->bytes.size() > size)) std::abort();
  return 0;
}
