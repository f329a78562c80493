#pragma once
// The API's services over a test's database, with the settings of the shared test configuration
// (and the environment, as the tests set it), the test file pool and the system clock.
#include <memory>

#include "internal/services.h"
#include "platform/sql/async.h"
#include "tests/support/config.h"
#include "tests/support/files.h"

namespace tests::support {

// Idempotency keys are honoured, as the test schema has their table: requests without one must
// not notice.
inline std::shared_ptr<const ::internal::Services> ServicesOver(platform::sql::AsyncDB& db) {
  return std::make_shared<const ::internal::Services>(::internal::Dependencies{
      db, TestFiles(), TestPhotos(), SharedConfig().Settings(), ::internal::SystemClock, true});
}

}  // namespace tests::support
