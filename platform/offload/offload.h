#pragma once
// Blocking work (file reads, writes and fsync) for coroutines on event loops, which must never
// wait themselves: a small pool of threads runs it, and the coroutine resumes on its own loop
// with the result. The pool is bounded: work beyond its threads waits in its queue.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace platform::offload {

namespace asio = boost::asio;

// The threads for blocking work; joined when it ends (after the work queued so far).
class Pool {
 public:
  explicit Pool(size_t threads = 2) : pool_(threads) {}
  ~Pool() { pool_.join(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  asio::any_io_executor executor() { return pool_.get_executor(); }

 private:
  asio::thread_pool pool_;
};

namespace detail {
template <class F>
asio::awaitable<std::invoke_result_t<F&>> Call(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs fn on `pool` and gives its result back on the calling coroutine's executor; a fault fn
// throws is thrown there. fn is moved onto the pool, so it should own what it needs or refer to
// what the awaiting coroutine keeps alive. The result type must be default-constructible. Without
// a pool (an empty executor) fn runs on the calling thread.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> Run(asio::any_io_executor pool, F fn) {
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "give a result back");
  if (!pool) co_return fn();  // no pool given (a test's services): on the caller's thread
  auto result = co_await asio::co_spawn(pool, detail::Call(std::move(fn)), asio::use_awaitable);
  co_return result;
}

}  // namespace platform::offload
