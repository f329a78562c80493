#pragma once
// Result records: one member per schema field in schema order; non-null fields are plain
// text, nullable fields optional text (absent is written as null).
#include <optional>
#include <string>

namespace graph::model {

struct Staff {
  std::string StaffID;                                 // staff_id: ID!
  std::string Nip;                                     // nip: String!
  std::string Name;                                    // name: String!
  std::string Email;                                   // email: String!
  std::optional<std::string> PhoneNumber;              // phone_number
  std::string CompanyID;                               // company_id: ID!
  std::optional<std::string> CompanyName;              // company_name
  std::optional<std::string> IsActive;                 // is_active
  std::optional<std::string> IsLogin;                  // is_login
  std::optional<std::string> Token;                    // token
  std::optional<std::string> Expired;                  // expired
  std::string IDGoogleSignIn;                          // id_google_sign_in: String!
  std::optional<std::string> DisplayNameGoogleSignIn;  // display_name_google_sign_in
  std::optional<std::string> CreatedAt;                // created_at
  std::optional<std::string> LastUpdatedAt;            // last_updated_at
};

struct TokenResponse {
  std::optional<std::string> Token;
  std::optional<std::string> Message;
};

struct TransAbsensiResponse {
  std::optional<std::string> Status;
  std::optional<std::string> Message;
};

struct TransAbsensiCheckDistanceResponse {
  std::optional<std::string> Status;
  std::optional<std::string> Message;
  std::optional<std::string> Selfie;
  std::optional<std::string> MaxDistance;
  std::optional<std::string> CurrentDistance;
  std::optional<std::string> Unit;
};

struct TransAbsensiCheckTimeAttendanceResponse {
  std::optional<std::string> Status;
  std::optional<std::string> Message;
  std::optional<std::string> JamClockIn;
  std::optional<std::string> JamClockOut;
  std::optional<std::string> IsAbsenClockIn;
  std::optional<std::string> IsAbsenClockOut;
};

}  // namespace graph::model
