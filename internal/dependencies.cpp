#include "internal/dependencies.h"

#include "pkg/config/config.h"
#include "pkg/config/loader.h"

namespace internal {

std::time_t SystemClock() { return std::time(nullptr); }

std::string Settings::Get(std::string_view key) const {
  if (reader_ != nullptr) return reader_->Get(key);
  return std::string(pkg::config::EnvOverride(key).value_or(""));
}

}  // namespace internal
