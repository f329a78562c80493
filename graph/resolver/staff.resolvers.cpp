// Bindings of the staff fields: the login, and the three search queries that are declared only.
#include <stdexcept>

#include "graph/resolver/resolver.h"
#include "internal/staff/staff.h"
#include "pkg/auth/login_throttle.h"

namespace graph::resolver {

generated::Result<model::Staff> mutationResolver::LoginAttendance(const generated::Context& ctx, const std::string& email,
                                                                  const std::string& id_google_sign_in) {
  if (platform::MaybeError refused = pkg::auth::ThrottleLogin(ctx.values, email)) {
    return generated::Result<model::Staff>::Fail(std::move(*refused));
  }
  internal::staff::Staff service;
  return service.LoginAttendance(email, id_google_sign_in);
}

generated::Result<model::Staff> queryResolver::SearchStaffByEmail(const generated::Context&, const std::string&) {
  throw std::runtime_error("not implemented: SearchStaffByEmail - searchStaffByEmail");
}

generated::Result<model::Staff> queryResolver::StaffGetByStaffID(const generated::Context&, const std::string&) {
  throw std::runtime_error("not implemented: StaffGetByStaffID - staffGetByStaffId");
}

generated::Result<generated::StaffList> queryResolver::StaffListBySearch(const generated::Context&,
                                                                         const std::optional<std::string>&,
                                                                         std::optional<int64_t>,
                                                                         std::optional<int64_t>) {
  throw std::runtime_error("not implemented: StaffListBySearch - staffListBySearch");
}

}  // namespace graph::resolver
