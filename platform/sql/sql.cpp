#include "platform/sql/sql.h"

namespace platform::sql {

struct DB::Impl {
  Options options;
};

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

std::unique_ptr<DB> DB::Open(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return std::unique_ptr<DB>(new DB(std::move(impl)));
}

MaybeError DB::Ping() { return Error{"sql: not connected"}; }
MaybeError DB::Exec(std::string_view, std::vector<Param>) { return Error{"sql: not connected"}; }
std::pair<ExecResult, MaybeError> DB::ExecWithResult(std::string_view, std::vector<Param>) {
  return {ExecResult{}, Error{"sql: not connected"}};
}
Row DB::QueryRow(std::string_view, std::vector<Param>) { return Row(Error{"sql: not connected"}); }
std::pair<Rows, MaybeError> DB::Query(std::string_view, std::vector<Param>) {
  return {Rows{}, Error{"sql: not connected"}};
}
DB::Stats DB::GetStats() const { return {}; }
const Options& DB::options() const { return impl_->options; }

}  // namespace platform::sql
