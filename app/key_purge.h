#pragma once
// The removal of expired idempotency keys: every minute, in bounded batches, on an event loop and
// thread of its own, so that no request waits behind it.
#include <boost/asio/io_context.hpp>
#include <thread>

#include "platform/sql/async.h"

namespace app {

class KeyPurge {
 public:
  // Starts removing keys through db, which must outlive Stop().
  explicit KeyPurge(platform::sql::AsyncDB& db);
  ~KeyPurge();
  KeyPurge(const KeyPurge&) = delete;
  KeyPurge& operator=(const KeyPurge&) = delete;

  // Ends the loop, abandoning a batch under way (its transaction rolls back); then db may close.
  void Stop();

 private:
  boost::asio::io_context io_{1};
  std::thread thread_;
};

}  // namespace app
