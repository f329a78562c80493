// The blocking DB runs each call as a coroutine of an AsyncDB on a private event loop of its own
// and waits for the result, so both share one implementation.
#include "platform/sql/sql.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "platform/sql/async.h"

namespace platform::sql {

namespace asio = boost::asio;

struct DB::Impl {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::unique_ptr<AsyncDB> db;
  std::thread thread;

  ~Impl() {
    work.reset();
    if (thread.joinable()) thread.join();
    db.reset();  // the loop has stopped, so its pool can go
  }

  template <class T>
  T Run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
};

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

std::unique_ptr<DB> DB::Open(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->db = AsyncDB::Open(std::move(options));
  impl->thread = std::thread([io = &impl->io] { io->run(); });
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

const Options& DB::options() const { return impl_->db->options(); }

}  // namespace platform::sql
