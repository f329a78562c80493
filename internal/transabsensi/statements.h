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

// The key table: whether it exists in the connected database. Row: the count (0 or 1).
inline constexpr std::string_view kKeyTableExists =
    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
    "AND TABLE_NAME = 't_idempotency_key'";

// Parameter: key. Row: staff id, operation, status, message of the key's first answer, within its
// lifetime of a day.
inline constexpr std::string_view kKeyLookUp =
    "SELECT T_IdempotencyKeyM_StaffID, T_IdempotencyKeyOperation, T_IdempotencyKeyStatus, T_IdempotencyKeyMessage "
    "FROM t_idempotency_key WHERE T_IdempotencyKey = ? AND T_IdempotencyKeyCreated > NOW() - INTERVAL 1 DAY";

// Parameters: key, staff id, operation, status, message. Claims the key in the attendance row's
// transaction: 1 row changed when it was new, 2 when it replaced an expired one, 0 when a live
// one holds it (the assignments read the old creation time, so it is set last). A concurrent
// claim of the same key waits on the unique key until the first commits or rolls back.
inline constexpr std::string_view kKeyClaim =
    "INSERT INTO t_idempotency_key (T_IdempotencyKey, T_IdempotencyKeyM_StaffID, T_IdempotencyKeyOperation, "
    "T_IdempotencyKeyStatus, T_IdempotencyKeyMessage, T_IdempotencyKeyCreated) VALUES (?, ?, ?, ?, ?, NOW()) "
    "ON DUPLICATE KEY UPDATE "
    "T_IdempotencyKeyM_StaffID = IF(T_IdempotencyKeyCreated > NOW() - INTERVAL 1 DAY, T_IdempotencyKeyM_StaffID, "
    "VALUES(T_IdempotencyKeyM_StaffID)), "
    "T_IdempotencyKeyOperation = IF(T_IdempotencyKeyCreated > NOW() - INTERVAL 1 DAY, T_IdempotencyKeyOperation, "
    "VALUES(T_IdempotencyKeyOperation)), "
    "T_IdempotencyKeyStatus = IF(T_IdempotencyKeyCreated > NOW() - INTERVAL 1 DAY, T_IdempotencyKeyStatus, "
    "VALUES(T_IdempotencyKeyStatus)), "
    "T_IdempotencyKeyMessage = IF(T_IdempotencyKeyCreated > NOW() - INTERVAL 1 DAY, T_IdempotencyKeyMessage, "
    "VALUES(T_IdempotencyKeyMessage)), "
    "T_IdempotencyKeyCreated = IF(T_IdempotencyKeyCreated > NOW() - INTERVAL 1 DAY, T_IdempotencyKeyCreated, NOW())";

// Parameters: staff id, company id, file name. Row: how many of the staff member's rows of the
// last day name the photo (found through the index of today's attendance).
inline constexpr std::string_view kPhotoNamed =
    "SELECT COUNT(*) FROM t_transaction WHERE T_TransactionM_StaffID = ? AND T_TransactionM_CompanyID = ? "
    "AND T_TransactionDate > NOW() - INTERVAL 1 DAY AND T_TransactionFileName = ?";

// Parameter: the most to remove. Oldest first, by the creation index, so that each batch is short.
inline constexpr std::string_view kKeyPurge =
    "DELETE FROM t_idempotency_key WHERE T_IdempotencyKeyCreated <= NOW() - INTERVAL 1 DAY "
    "ORDER BY T_IdempotencyKeyCreated LIMIT ?";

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
    "AND T_TransactionDate BETWEEN DATE_FORMAT(NOW(), \"%Y-%m-%d 01:00:00\") AND DATE_FORMAT(NOW(), \"%Y-%m-%d "
    "23:00:00\") "
    "ORDER BY T_TransactionM_AbsensiTypeID ASC";

}  // namespace internal::transabsensi
