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

platform::Result<TransAbsensiCheckTimeAttendanceResponse> Service::CheckTimeAttendance(
    const std::string& staff_id, const std::string& company_id, const std::string& token) const {
  using Result = platform::Result<TransAbsensiCheckTimeAttendanceResponse>;
  namespace log = platform::log;
  platform::sql::DB& db = deps_.db;

  auto record = std::make_unique<TransAbsensiCheckTimeAttendanceResponse>();

  platform::sql::Row token_row = db.QueryRow(kTimeTokenCheck, {token, staff_id, company_id});
  pkg::database::LogSQL(kTimeTokenCheck);  // once it has run; today's statement below before it runs
  std::string stored_token;
  if (platform::MaybeError err = token_row.Scan(stored_token)) {
    log::Print("Error m_staff select token: " + err->message);
    log::Print("Executing query: " + std::string(kTimeTokenCheck) + "\n");
    return Result::Fail(std::move(*err));
  }
  if (stored_token.empty()) {
    log::Print("Error Token Kosong, Silahkan Login Dulu: <nil>");
    log::Print("Executing query: " + std::string(kTimeTokenCheck) + "\n");
    return Result::None();
  }
  if (platform::MaybeError err = VerifyToken(token)) return Result::Fail(std::move(*err));

  pkg::database::LogSQL(kTodayAttendance, {staff_id, company_id});
  auto [rows, query_err] = db.Query(kTodayAttendance, {staff_id, company_id});
  if (query_err) {
    log::Print("Error m_company select jam_clock_in dan jam_clock_out: " + query_err->message);
    log::Print("Executing query: " + std::string(kTodayAttendance) + "\n");
    return Result::Fail(std::move(*query_err));
  }
  RowsCloser closer{rows};

  std::vector<std::pair<std::string, std::string>> found;  // type id, clock time
  while (rows.Next()) {
    auto& row = found.emplace_back();
    if (platform::MaybeError err = rows.Scan(row.first, row.second)) {
      log::Print("Error scanning row: " + err->message);
      return Result::Fail(std::move(*err));
    }
  }
  if (platform::MaybeError err = rows.Err()) {
    log::Print("Error after iterating rows attendance : " + err->message);
    return Result::Fail(std::move(*err));
  }

  record->status = "OK";
  record->is_absen_clock_in = "FALSE";
  record->is_absen_clock_out = "FALSE";
  if (found.empty()) {
    log::Print("Error Data Tidak Ada: <nil>");
    record->message = "Belum Ada Absen";
    return Result::Ok(std::move(record));
  }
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
  return Result::Ok(std::move(record));
}

}  // namespace internal::transabsensi
