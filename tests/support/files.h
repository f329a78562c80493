#pragma once
// One file pool for the services a test process builds, and the photo store with folders over it.
#include <boost/asio/any_io_executor.hpp>

#include "pkg/photostore/store.h"
#include "platform/offload/offload.h"

namespace tests::support {

inline boost::asio::any_io_executor TestFiles() {
  static platform::offload::Pool pool(2);
  return pool.executor();
}

inline const pkg::photostore::Store& TestPhotos() {
  static const platform::Result<pkg::photostore::Store> store = pkg::photostore::Store::Open({}, TestFiles());
  return *store.value;
}

}  // namespace tests::support
