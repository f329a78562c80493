#include <charconv>

#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"

namespace internal::transabsensi {

namespace {

// The shortest text that reads back as the same double, never in exponent form.
std::string PlainDecimal(double d) {
  char buf[400];  // the longest fixed form of a double is about 330 characters
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

boost::asio::awaitable<platform::Result<TransAbsensiCheckDistanceResponse>> Service::CheckDistance(
    const std::string& /*staff_id*/, const std::string& company_id, const std::string& current_latitude,
    const std::string& current_longitude, platform::log::RequestId request) const {
  using Result = platform::Result<TransAbsensiCheckDistanceResponse>;
  using pkg::database::QueryRowOrLog;
  platform::sql::AsyncDB& db = deps_.db;
  using platform::sql::Params;

  // Each statement is logged once it has run, before its row is read.
  std::string company_latitude;
  std::string company_longitude;
  int max_distance = 0;
  platform::MaybeError err =
      co_await QueryRowOrLog(db, kCompanyPosition, Params(company_id), "Error m_company select max distance: ", request,
                             company_latitude, company_longitude, max_distance);
  if (err) co_return Result::Fail(std::move(*err));

  double distance = 0;
  err = co_await QueryRowOrLog(db, kDistance,
                               Params(current_latitude, current_longitude, company_latitude, company_longitude),
                               "Error m_staff select: ", request, distance);
  if (err) co_return Result::Fail(std::move(*err));

  // The verdict comes from SQL; the distance shown is the one read above.
  std::string status;
  err = co_await QueryRowOrLog(db, kRange,
                               Params(current_latitude, current_longitude, std::move(company_latitude),
                                      std::move(company_longitude), int64_t{max_distance}),
                               "Error m_staff select: ", request, status);
  if (err) co_return Result::Fail(std::move(*err));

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
  co_return Result::Ok(std::move(record));
}

}  // namespace internal::transabsensi
