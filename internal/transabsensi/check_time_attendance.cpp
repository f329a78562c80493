/*
 * Reports whether a staff member's clock-in and clock-out for today are recorded, and their times.
 * The token check comes first, and an error or empty result there ends the call before attendance
 * is queried. The rows are then collected in full before the answer is built, so a read that
 * breaks midway gives an error, not a partial record.
 */
#include <utility>
#include <vector>

#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/token.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

namespace {

// Releases a result set on every way out.
struct RowsCloser {
  platform::sql::Rows& rows;
  ~RowsCloser() { rows.Close(); }
};

}  // namespace

boost::asio::awaitable<platform::Result<TransAbsensiCheckTimeAttendanceResponse>> Service::CheckTimeAttendance(
    const std::string& staff_id, const std::string& company_id, const std::string& token,
    platform::log::RequestId request) const {
  using Result = platform::Result<TransAbsensiCheckTimeAttendanceResponse>;
  namespace log = platform::log;
  platform::sql::AsyncDB& db = deps_.db;
  using platform::sql::Params;

  // The token check is logged once it has run; today's statement below before it runs.
  TokenCheck checked = co_await CheckStoredToken(deps_, kTimeTokenCheck, token, staff_id, company_id, request);
  if (checked.error) co_return Result::Fail(std::move(*checked.error));
  // An empty check is no failure: the caller gets neither a record nor an error.
  if (checked.empty) co_return Result::None();

  pkg::database::LogSQL(kTodayAttendance, {staff_id, company_id}, request);
  std::pair<platform::sql::Rows, platform::MaybeError> queried =
      co_await db.Query(kTodayAttendance, Params(staff_id, company_id));
  platform::sql::Rows& rows = queried.first;
  platform::MaybeError& query_err = queried.second;
  if (query_err) {
    pkg::database::LogStatementFailure("Error m_company select jam_clock_in dan jam_clock_out: ", query_err->message,
                                       kTodayAttendance, request);
    co_return Result::Fail(std::move(*query_err));
  }
  // Declared after `queried`, so it is destroyed first and closes rows that still exist, on the
  // early returns below too.
  RowsCloser closer{rows};

  std::vector<std::pair<std::string, std::string>> found;  // type id, clock time
  while (rows.Next()) {
    auto& row = found.emplace_back();
    if (platform::MaybeError err = rows.Scan(row.first, row.second)) {
      log::Print(log::Level::kError, "Error scanning row: " + err->message, request);
      co_return Result::Fail(std::move(*err));
    }
  }
  // Next() also returns false when reading fails; without this check a broken read could pass for
  // a day without attendance.
  if (platform::MaybeError err = rows.Err()) {
    log::Print(log::Level::kError, "Error after iterating rows attendance : " + err->message, request);
    co_return Result::Fail(std::move(*err));
  }

  auto record = std::make_unique<TransAbsensiCheckTimeAttendanceResponse>();
  record->status = "OK";
  record->is_absen_clock_in = "FALSE";
  record->is_absen_clock_out = "FALSE";
  if (found.empty()) {
    log::Print(log::Level::kInfo, "Error Data Tidak Ada: <nil>", request);
    record->message = "Belum Ada Absen";
    co_return Result::Ok(std::move(record));
  }
  // Type "1" fills the clock-in and "2" the clock-out, in any order; a lone "1" row leaves the
  // clock-out at FALSE. If a type repeats, the last row wins. Other types set no field, yet still
  // lead to the message below.
  for (auto& [type_id, clock] : found) {
    if (type_id == "1") {
      record->jam_clock_in = std::move(clock);
      record->is_absen_clock_in = "TRUE";
    } else if (type_id == "2") {
      record->jam_clock_out = std::move(clock);
      record->is_absen_clock_out = "TRUE";
    }
  }
  record->message = "Sudah Ada Absen";
  co_return Result::Ok(std::move(record));
}

}  // namespace internal::transabsensi
