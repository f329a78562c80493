#pragma once
// The statements of the attendance services, byte for byte as they are run and logged.
#include <string_view>

namespace internal::transabsensi {

// Parameter: company id. Row: latitude, longitude (texts), radius (whole metres).
inline constexpr std::string_view kCompanyPosition =
    "SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company "
    "WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?";

// Parameters: device latitude, device longitude, company latitude, company longitude.
inline constexpr std::string_view kDistance = "SELECT distance_v2(?, ?, ?, ?)";

// The same four, then the radius. The test is strict: a distance equal to the radius is "not range".
inline constexpr std::string_view kRange =
    "SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status";

// Parameters: token, staff id, company id. Row: stored token, lower-cased NIP.
inline constexpr std::string_view kClockTokenCheck =
    "SELECT M_StaffToken, LOWER(M_StaffNIP) AS M_StaffNIP FROM m_staff "
    "WHERE M_StaffIsActive = 'Y' AND M_StaffToken = ? AND M_StaffID = ? AND M_StaffM_CompanyID = ?";

// Parameters: type id, staff id, company id, clock time, latitude, longitude, distance, file name,
// photo path, active flag.
inline constexpr std::string_view kAttendanceInsert =
    "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
    "T_TransactionClockAbsensi, T_TransactionDate, T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, "
    "T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath, T_TransactionIsActive, "
    "T_TransactionCreated) VALUES (?, ?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?, NOW())";

// Parameters: token, staff id, company id. Row: stored token.
inline constexpr std::string_view kTimeTokenCheck =
    "SELECT M_StaffToken FROM m_staff "
    "WHERE M_StaffIsActive = 'Y' AND M_StaffToken = ? AND M_StaffID = ? AND M_StaffM_CompanyID = ?";

// Parameters: staff id, company id. Rows: type id, clock time as HH:MM. Today runs from 01:00:00
// to 23:00:00 of the database's date, both ends included.
inline constexpr std::string_view kTodayAttendance =
    "SELECT T_TransactionM_AbsensiTypeID, DATE_FORMAT(T_TransactionClockAbsensi,'%H:%i') AS T_TransactionClockAbsensi "
    "FROM t_transaction WHERE T_TransactionIsActive = 'Y' AND T_TransactionM_AbsensiTypeID IN (1, 2) "
    "AND T_TransactionM_StaffID = ? AND T_TransactionM_CompanyID = ? "
    "AND T_TransactionDate BETWEEN DATE_FORMAT(NOW(), \"%Y-%m-%d 01:00:00\") AND DATE_FORMAT(NOW(), \"%Y-%m-%d 23:00:00\") "
    "ORDER BY T_TransactionM_AbsensiTypeID ASC";

}  // namespace internal::transabsensi
