// Bindings of the staff fields: the login, and the three search queries that are declared only.
#include <stdexcept>

#include "graph/resolver/resolver.h"
#include "pkg/auth/login_throttle.h"

namespace graph::resolver {

generated::Awaitable<staff::Staff> MutationResolver::LoginAttendance(const generated::Context& ctx,
                                                                     const std::string& email,
                                                                     const std::string& id_google_sign_in) {
  // The throttle acts before the key file, the token and the guess at the sign-in id: first by
  // client address, then by the account the e-mail matches, however it is spelt.
  if (platform::MaybeError refused = pkg::auth::ThrottleLoginAddress(ctx.values)) {
    co_return generated::Result<staff::Staff>::Fail(std::move(*refused));
  }
  const staff::Service& service = root_.services().staff;
  if (pkg::auth::ThrottlesLoginAccounts(ctx.values)) {
    staff::LoginAccount account = co_await service.FindLoginAccount(email, RequestOf(ctx));
    if (platform::MaybeError refused = pkg::auth::ThrottleLoginAccount(ctx.values, account.staff_id, account.folded)) {
      co_return generated::Result<staff::Staff>::Fail(std::move(*refused));
    }
  }
  co_return co_await service.LoginAttendance(email, id_google_sign_in, RequestOf(ctx));
}

generated::Awaitable<staff::Staff> QueryResolver::SearchStaffByEmail(const generated::Context&, const std::string&) {
  throw std::runtime_error("not implemented: SearchStaffByEmail - searchStaffByEmail");
}

generated::Awaitable<staff::Staff> QueryResolver::StaffGetByStaffID(const generated::Context&, const std::string&) {
  throw std::runtime_error("not implemented: StaffGetByStaffID - staffGetByStaffId");
}

generated::Awaitable<generated::StaffList> QueryResolver::StaffListBySearch(const generated::Context&,
                                                                            const std::optional<std::string>&,
                                                                            std::optional<int64_t>,
                                                                            std::optional<int64_t>) {
  throw std::runtime_error("not implemented: StaffListBySearch - staffListBySearch");
}

}  // namespace graph::resolver
