// The blocking DB runs each call as a coroutine of an AsyncDB on one of its private event loops
// and waits for the result, so both share one implementation.
#include "platform/sql/sql.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <thread>
#include <vector>

#include "platform/sql/async.h"

namespace platform::sql {

namespace asio = boost::asio;

namespace {

// One private event loop with its thread.
struct Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
};

}  // namespace

struct DB::Impl {
  Options options;  // as given
  std::unique_ptr<AsyncDB> db;
  std::vector<std::unique_ptr<Loop>> loops;

  ~Impl() {
    for (auto& l : loops) l->work.reset();
    for (auto& l : loops) l->thread.join();
    db.reset();  // the loops have stopped, so their pools can go
  }

  // A calling thread always uses the same loop, so its connections stay warm.
  template <class T>
  T Run(asio::awaitable<T> a) {
    size_t i = loops.size() == 1 ? 0 : std::hash<std::thread::id>{}(std::this_thread::get_id()) % loops.size();
    return asio::co_spawn(loops[i]->io, std::move(a), asio::use_future).get();
  }
};

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

std::unique_ptr<DB> DB::Open(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // Several loops, so that many threads are not funnelled through one (but no more than idle
  // connections may be kept, so that each keeps one); the caps are shared out.
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t n = std::min<size_t>({cores, 8, std::max<size_t>(1, options.max_idle)});
  if (options.max_open != 0) {
    size_t total = std::max(options.max_open, options.max_idle);
    options.max_open = (total + n - 1) / n;
  }
  options.max_idle = std::max<size_t>(1, options.max_idle / n);
  impl->db = AsyncDB::Open(std::move(options));
  for (size_t i = 0; i < n; ++i) impl->loops.push_back(std::make_unique<Loop>());
  return std::unique_ptr<DB>(new DB(std::move(impl)));
}

MaybeError DB::Ping() { return impl_->Run(impl_->db->Ping()); }

MaybeError DB::Exec(std::string_view query, std::vector<Param> params) {
  return impl_->Run(impl_->db->Exec(query, std::move(params)));
}

std::pair<ExecResult, MaybeError> DB::ExecWithResult(std::string_view query, std::vector<Param> params) {
  return impl_->Run(impl_->db->ExecWithResult(query, std::move(params)));
}

Row DB::QueryRow(std::string_view query, std::vector<Param> params) {
  return impl_->Run(impl_->db->QueryRow(query, std::move(params)));
}

std::pair<Rows, MaybeError> DB::Query(std::string_view query, std::vector<Param> params) {
  return impl_->Run(impl_->db->Query(query, std::move(params)));
}

DB::Stats DB::GetStats() const {
  AsyncDB::Stats s = impl_->db->GetStats();
  return Stats{s.open, s.idle};
}

const Options& DB::options() const { return impl_->options; }

}  // namespace platform::sql
