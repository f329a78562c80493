// Bindings of the attendance fields: distance check, clock-in, clock-out, attendance-time check.
#include "graph/resolver/resolver.h"
#include "internal/transabsensi/transabsensi.h"

namespace graph::resolver {

generated::Result<model::TransAbsensiCheckDistanceResponse> queryResolver::QueryCheckDistance(
    const generated::Context&, const std::string& M_StaffID, const std::string& M_CompanyID,
    const std::string& CurrentLatitude, const std::string& CurrentLongitude) {
  internal::transabsensi::TransAbsensiCheckDistanceResponse service;
  return service.CheckDistance(M_StaffID, M_CompanyID, CurrentLatitude, CurrentLongitude);
}

generated::Result<model::TransAbsensiCheckTimeAttendanceResponse> queryResolver::QueryCheckTimeAttendance(
    const generated::Context&, const std::string& M_StaffID, const std::string& M_CompanyID,
    const std::string& token) {
  internal::transabsensi::TransAbsensiCheckTimeAttendanceResponse service;
  return service.CheckTimeAttendance(M_StaffID, M_CompanyID, token);
}

generated::Result<model::TransAbsensiResponse> mutationResolver::MutationClockInAttendance(
    const generated::Context&, const std::string& T_TransactionM_StaffID, const std::string& T_TransactionM_CompanyID,
    const std::string& T_TransactionCurrentLatitude, const std::string& T_TransactionCurrentLongitude,
    const std::string& T_TransactionCurrentDistance, const std::optional<std::string>& T_TransactionSelfiePhoto,
    const std::string& token, const std::string& isSelfie) {
  internal::transabsensi::TransAbsensiResponse service;
  return service.ClockInAbsensi(T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
                                T_TransactionCurrentLongitude, T_TransactionCurrentDistance,
                                T_TransactionSelfiePhoto.value_or(""), token, isSelfie);
}

generated::Result<model::TransAbsensiResponse> mutationResolver::MutationClockOutAttendance(
    const generated::Context&, const std::string& T_TransactionM_StaffID, const std::string& T_TransactionM_CompanyID,
    const std::string& T_TransactionCurrentLatitude, const std::string& T_TransactionCurrentLongitude,
    const std::string& T_TransactionCurrentDistance, const std::optional<std::string>& T_TransactionSelfiePhoto,
    const std::string& token, const std::string& isSelfie) {
  internal::transabsensi::TransAbsensiResponse service;
  return service.ClockOutAbsensi(T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
                                 T_TransactionCurrentLongitude, T_TransactionCurrentDistance,
                                 T_TransactionSelfiePhoto.value_or(""), token, isSelfie);
}

}  // namespace graph::resolver
