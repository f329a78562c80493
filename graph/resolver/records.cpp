/*
 * Turns the services' records into the API's model records by moving each member across, so that
 * no text is copied where the member types allow a move. The overloads take rvalues: a caller
 * gives its record up and must not read the texts afterwards. The Result template in the header
 * picks one of these overloads by the record type it carries.
 */
#include "graph/resolver/records.h"

namespace graph::resolver {

model::Staff ToModel(internal::staff::Staff&& s) {
  // Expired and DisplayNameGoogleSignIn are not assigned below, so they stay empty and are written
  // as null. A new non-null field missed here would go out as an empty string instead.
  model::Staff m;
  m.StaffID = std::move(s.staff_id);
  m.Nip = std::move(s.nip);
  m.Name = std::move(s.name);
  m.Email = std::move(s.email);
  m.PhoneNumber = std::move(s.phone_number);
  m.CompanyID = std::move(s.company_id);
  m.CompanyName = std::move(s.company_name);
  m.IsActive = std::move(s.is_active);
  m.IsLogin = std::move(s.is_login);
  m.Token = std::move(s.token);
  m.IDGoogleSignIn = std::move(s.id_google_sign_in);
  m.CreatedAt = std::move(s.created_at);
  m.LastUpdatedAt = std::move(s.last_updated_at);
  return m;
}

model::TransAbsensiResponse ToModel(internal::transabsensi::TransAbsensiResponse&& r) {
  model::TransAbsensiResponse m;
  m.Status = std::move(r.status);
  m.Message = std::move(r.message);
  return m;
}

model::TransAbsensiCheckDistanceResponse ToModel(internal::transabsensi::TransAbsensiCheckDistanceResponse&& r) {
  model::TransAbsensiCheckDistanceResponse m;
  m.Status = std::move(r.status);
  m.Message = std::move(r.message);
  m.Selfie = std::move(r.selfie);
  m.MaxDistance = std::move(r.max_distance);
  m.CurrentDistance = std::move(r.current_distance);
  m.Unit = std::move(r.unit);
  return m;
}

model::TransAbsensiCheckTimeAttendanceResponse ToModel(
    internal::transabsensi::TransAbsensiCheckTimeAttendanceResponse&& r) {
  model::TransAbsensiCheckTimeAttendanceResponse m;
  m.Status = std::move(r.status);
  m.Message = std::move(r.message);
  m.JamClockIn = std::move(r.jam_clock_in);
  m.JamClockOut = std::move(r.jam_clock_out);
  m.IsAbsenClockIn = std::move(r.is_absen_clock_in);
  m.IsAbsenClockOut = std::move(r.is_absen_clock_out);
  return m;
}

}  // namespace graph::resolver
