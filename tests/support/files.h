#pragma once
// One file pool for the services a test process builds.
#include <boost/asio/any_io_executor.hpp>

#include "platform/offload/offload.h"

namespace tests::support {

inline boost::asio::any_io_executor TestFiles() {
  static platform::offload::Pool pool(2);
  return pool.executor();
}

}  // namespace tests::support
