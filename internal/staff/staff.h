#pragma once
// Staff login: checks the server's key file, issues an access token, stores it with the staff
// member and answers the staff record.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "internal/dependencies.h"
#include "platform/error/error.h"
#include "platform/log/log.h"

namespace internal::staff {

// A staff member as the login reads it back, the API's answer: nullable columns are optional, and
// the two fields the login does not read stay absent.
struct Staff {
  std::string staff_id;
  std::string nip;
  std::string name;
  std::string email;
  std::optional<std::string> phone_number;
  std::string company_id;
  std::optional<std::string> company_name;
  std::optional<std::string> is_active;
  std::optional<std::string> is_login;
  std::optional<std::string> token;
  std::optional<std::string> expired;
  std::string id_google_sign_in;
  std::optional<std::string> display_name_google_sign_in;
  std::optional<std::string> created_at;
  std::optional<std::string> last_updated_at;
};

// The account a login's e-mail names, for the login throttle.
struct LoginAccount {
  std::optional<std::string> staff_id;  // the lowest staff id the e-mail matches; none when it matches none
  std::string folded;                   // the e-mail as the database compares it
};

class Service {
 public:
  explicit Service(const Dependencies& deps) : deps_(deps) {}

  // Fails with "INTERNAL_SERVER_ERROR" (key file), "GENERATE_TOKEN_FAILED", "UPDATE_TOKEN_FAILED"
  // (with an empty record the caller ignores) or the database layer's text of the staff select.
  // A coroutine on the caller's event loop; the key file is read on the file pool. Its lines are
  // logged for `request`.
  boost::asio::awaitable<platform::Result<Staff>> LoginAttendance(const std::string& email,
                                                                  const std::string& id_google_sign_in,
                                                                  platform::log::RequestId request = {}) const;

  // The account email matches as the database compares e-mails (letter case, accents and
  // trailing spaces fold), so that every spelling of one account is throttled as one. A failed
  // statement is logged and gives the text without its trailing spaces and no staff id.
  boost::asio::awaitable<LoginAccount> FindLoginAccount(const std::string& email,
                                                        platform::log::RequestId request = {}) const;

 private:
  const Dependencies& deps_;
};

}  // namespace internal::staff
