#include <charconv>

#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

namespace {

// The shortest text that reads back as the same double, never in exponent form.
std::string PlainDecimal(double d) {
  char buf[400];  // the longest fixed form of a double is about 330 characters
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

platform::Result<TransAbsensiCheckDistanceResponse> Service::CheckDistance(const std::string& /*staff_id*/,
                                                                         const std::string& company_id,
                                                                         const std::string& current_latitude,
                                                                         const std::string& current_longitude) const {
  using Result = platform::Result<TransAbsensiCheckDistanceResponse>;
  namespace log = platform::log;
  platform::sql::DB& db = deps_.db;

  // Each statement is logged once it has run, before its row is read.
  platform::sql::Row company = db.QueryRow(kCompanyPosition, {company_id});
  pkg::database::LogSQL(kCompanyPosition);
  std::string company_latitude;
  std::string company_longitude;
  int max_distance = 0;
  if (platform::MaybeError err = company.Scan(company_latitude, company_longitude, max_distance)) {
    log::Print("Error m_company select max distance: " + err->message);
    log::Print("Executing query: " + std::string(kCompanyPosition) + "\n");
    return Result::Fail(std::move(*err));
  }

  platform::sql::Row distance_row =
      db.QueryRow(kDistance, {current_latitude, current_longitude, company_latitude, company_longitude});
  pkg::database::LogSQL(kDistance);
  double distance = 0;
  if (platform::MaybeError err = distance_row.Scan(distance)) {
    log::Print("Error m_staff select: " + err->message);
    log::Print("Executing query: " + std::string(kDistance) + "\n");
    return Result::Fail(std::move(*err));
  }

  // The verdict comes from SQL; the distance shown is the one read above.
  platform::sql::Row range = db.QueryRow(kRange, {current_latitude, current_longitude, std::move(company_latitude),
                                                  std::move(company_longitude), int64_t{max_distance}});
  pkg::database::LogSQL(kRange);
  std::string status;
  if (platform::MaybeError err = range.Scan(status)) {
    log::Print("Error m_staff select: " + err->message);
    log::Print("Executing query: " + std::string(kRange) + "\n");
    return Result::Fail(std::move(*err));
  }

  auto record = std::make_unique<TransAbsensiCheckDistanceResponse>();
  std::string max = std::to_string(max_distance);
  std::string current = PlainDecimal(distance);
  record->status = "OK";
  if (status == "range") {
    record->selfie = "FALSE";
    record->message = "Masih dalam jarak absensi";
  } else {
    record->selfie = "TRUE";
    record->message = "Max Distance : " + max + " meter. Current Distance: " + current +
                      ". Jauh dari area absensi, perlu foto selfie";
  }
  record->max_distance = std::move(max);
  record->current_distance = std::move(current);
  record->unit = "m";
  return Result::Ok(std::move(record));
}

}  // namespace internal::transabsensi
