#pragma once
// The statements of the staff login, byte for byte as they are run and logged.
#include <string_view>

namespace internal::staff {

// Parameters: token, e-mail, Google sign-in id.
inline constexpr std::string_view kLoginTokenUpdate =
    "UPDATE m_staff \n\tSET \n\tM_StaffToken = ?,\n\tM_StaffIsLogin = 'Y'\n\tWHERE\n\tM_StaffIsActive = 'Y' "
    "\n\tAND M_StaffEmail = ? \n\tAND M_StaffIDGoogleSignIn = ?\n\t";

// Parameters: Google sign-in id, e-mail. Thirteen columns.
inline constexpr std::string_view kLoginStaffSelect =
    "SELECT\n\tM_StaffID,\n\tM_StaffNIP,\n\tM_StaffName,\n\tM_StaffEmail,\n\tM_StaffNoHp,\n\tM_CompanyID,"
    "\n\tM_CompanyName,\n\tM_StaffIsActive,\n\tM_StaffIsLogin,\n\tM_StaffToken,\n\tM_StaffIDGoogleSignIn,"
    "\n\tM_StaffCreated,\n\tM_StaffLastUpdated\n\tFROM m_staff \n\tjoin m_company\n\tON M_StaffM_CompanyID = "
    "M_CompanyID\n\tAND M_CompanyIsActive = 'Y'\n\tAND M_StaffIsActive = 'Y'\n\tAND M_StaffIDGoogleSignIn = ?"
    "\n\tAND M_StaffEmail = ?";

// Parameters: e-mail, e-mail. The lowest staff id the e-mail matches (NULL when none) and the
// e-mail's weight string under the e-mail column's collation (db/schema.sql), which is equal for
// every text the column compares equal, trailing spaces aside.
inline constexpr std::string_view kLoginAccountSelect =
    "SELECT (SELECT MIN(M_StaffID) FROM m_staff WHERE M_StaffEmail = ?),"
    " WEIGHT_STRING(CONVERT(? USING utf8mb4) COLLATE utf8mb4_general_ci)";

}  // namespace internal::staff
