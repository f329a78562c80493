#pragma once
// The attendance services: distance check, clock-in and clock-out, attendance-time check. Each
// operation answers a record, a failure, or (an empty stored token) neither.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/dependencies.h"
#include "platform/error/error.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

// Success or failure of a clock-in or clock-out, with a message.
struct TransAbsensiResponse {
  std::string status;
  std::string message;
};

// Result of the distance check.
struct TransAbsensiCheckDistanceResponse {
  std::string status;
  std::string message;
  std::string selfie;
  std::string max_distance;
  std::string current_distance;
  std::string unit;
};

// Today's clock-in and clock-out times.
struct TransAbsensiCheckTimeAttendanceResponse {
  std::string status;
  std::string message;
  std::string jam_clock_in;
  std::string jam_clock_out;
  std::string is_absen_clock_in;
  std::string is_absen_clock_out;
};

// What a clock-in or clock-out is asked with. The texts are the caller's and outlive the call.
struct ClockRequest {
  std::string_view staff_id;
  std::string_view company_id;
  std::string_view current_latitude;
  std::string_view current_longitude;
  std::string_view current_distance;
  std::string_view selfie;
  std::string_view token;
  std::string_view is_selfie;
  platform::log::RequestId request = {};  // what the lines logged for it name
  // The client's idempotency key as sent, if it sent one (several joined by ", ", which no valid
  // key holds): with the key table, a repeated key gets the first answer and stores nothing.
  std::optional<std::string_view> idempotency_key;
};

// Each operation is a coroutine on the caller's event loop; file work goes to the file pool. Lines
// logged while it runs name `request`.
class Service {
 public:
  explicit Service(const Dependencies& deps) : deps_(deps) {}

  // The staff id is accepted and not used.
  boost::asio::awaitable<platform::Result<TransAbsensiCheckDistanceResponse>> CheckDistance(
      const std::string& staff_id, const std::string& company_id, const std::string& current_latitude,
      const std::string& current_longitude, platform::log::RequestId request = {}) const;

  // Photo when is_selfie is exactly "TRUE": the base64 text between the first two commas of
  // `selfie`, stored below the document folder.
  boost::asio::awaitable<platform::Result<TransAbsensiResponse>> ClockInAbsensi(const ClockRequest& request) const;
  boost::asio::awaitable<platform::Result<TransAbsensiResponse>> ClockOutAbsensi(const ClockRequest& request) const;

  boost::asio::awaitable<platform::Result<TransAbsensiCheckTimeAttendanceResponse>> CheckTimeAttendance(
      const std::string& staff_id, const std::string& company_id, const std::string& token,
      platform::log::RequestId request = {}) const;

 private:
  const Dependencies& deps_;
};

}  // namespace internal::transabsensi
