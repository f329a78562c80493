#pragma once
// The access token of an attendance operation: it must match the one stored with the staff
// member, and verify.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "internal/dependencies.h"
#include "pkg/database/database.h"
#include "platform/error/error.h"

namespace internal::transabsensi {

// A token that matched the stored one must also verify: an expired or forged token authorises
// nothing. On refusal logs "Error token verification: <TOKEN_EXPIRED|TOKEN_INVALID>" (after the
// verifier's own line) and gives the failure of a token that matches no row.
platform::MaybeError VerifyToken(std::string_view secret, std::string_view token,
                                 platform::log::RequestId request = {});

// What the stored-token check found: go on, answer neither record nor failure (the stored token
// is empty), or fail.
struct TokenCheck {
  bool empty = false;
  platform::MaybeError error;
};

// Runs `statement` (parameters token, staff id, company id), whose row holds the stored token and
// then `more` columns. A failed read logs "Error m_staff select token: <error>" and an empty
// stored token "Error Token Kosong, Silahkan Login Dulu: <nil>", each with the statement and
// for `request`.
template <class... More>
boost::asio::awaitable<TokenCheck> CheckStoredToken(const Dependencies& deps, std::string_view statement,
                                                    std::string_view token, std::string_view staff_id,
                                                    std::string_view company_id, platform::log::RequestId request,
                                                    More&... more) {
  std::string stored;
  platform::MaybeError err = co_await pkg::database::QueryRowOrLog(
      deps.db, statement, platform::sql::Params(std::string(token), std::string(staff_id), std::string(company_id)),
      "Error m_staff select token: ", request, stored, more...);
  if (err) co_return TokenCheck{false, std::move(err)};
  if (stored.empty()) {
    pkg::database::LogStatementFailure("Error Token Kosong, Silahkan Login Dulu: ", "<nil>", statement, request,
                                       platform::log::Level::kWarn);
    co_return TokenCheck{true, std::nullopt};
  }
  co_return TokenCheck{false, VerifyToken(deps.settings.TokenSecret(), token, request)};
}

}  // namespace internal::transabsensi
