#pragma once
// The API's services over a test's database, with the settings taken from the environment (as the
// tests set them) and the system clock.
#include <memory>

#include "internal/services.h"
#include "platform/sql/sql.h"

namespace tests::support {

inline std::shared_ptr<const internal::Services> ServicesOver(platform::sql::DB& db) {
  return std::make_shared<const internal::Services>(
      internal::Dependencies{db, internal::Settings(nullptr), internal::SystemClock});
}

}  // namespace tests::support
