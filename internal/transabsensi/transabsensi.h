#pragma once
// The attendance services: distance check, clock-in and clock-out, attendance-time check. The
// service objects are stateless and shaped like their result records; the operations never read
// their members. Each operation answers a record, a failure, or (an empty stored token) neither.
#include <string>

#include "graph/model/models_gen.h"
#include "platform/error/error.h"

namespace internal::transabsensi {

struct TransAbsensiCheckDistanceResponse : graph::model::TransAbsensiCheckDistanceResponse {
  // The staff id is accepted and not used.
  platform::Result<graph::model::TransAbsensiCheckDistanceResponse> CheckDistance(
      const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
      const std::string& currentLongitude) const;
};

struct TransAbsensiResponse : graph::model::TransAbsensiResponse {
  // Photo when isSelfie is exactly "TRUE": the base64 text between the first two commas of
  // `selfie`, stored below the `document` folder.
  platform::Result<graph::model::TransAbsensiResponse> ClockInAbsensi(
      const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
      const std::string& currentLongitude, const std::string& currentDistance, const std::string& selfie,
      const std::string& token, const std::string& isSelfie) const;
  platform::Result<graph::model::TransAbsensiResponse> ClockOutAbsensi(
      const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
      const std::string& currentLongitude, const std::string& currentDistance, const std::string& selfie,
      const std::string& token, const std::string& isSelfie) const;
};

struct TransAbsensiCheckTimeAttendanceResponse : graph::model::TransAbsensiCheckTimeAttendanceResponse {
  platform::Result<graph::model::TransAbsensiCheckTimeAttendanceResponse> CheckTimeAttendance(
      const std::string& staffId, const std::string& companyId, const std::string& token) const;
};

}  // namespace internal::transabsensi
