#pragma once
// Drives a coroutine on a test's own event loop.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace tests::support {

// Runs the coroutine on io until it and everything it started are done; its result, or its
// exception rethrown.
template <class T>
T RunUntilDone(boost::asio::io_context& io, boost::asio::awaitable<T> a) {
  auto f = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
  io.restart();
  io.run();
  return f.get();
}

}  // namespace tests::support
