/*
 * Connects the generated resolver interfaces to the services. Resolver shares ownership of the
 * services and makes small query and mutation resolvers that hold only a reference back to it. A
 * field method reaches its service through root_.services(), passes the request id taken from the
 * context, and returns an awaitable outcome. The root therefore has to outlive each resolver it
 * makes and the calls still running on them.
 */
#pragma once
// The resolver layer: each implemented operation awaits its one service with the arguments in
// schema order and hands back its outcome unchanged, as the bindings read the service records
// themselves. The root holds the services, which keep no state of their own, so every request
// shares it freely.
#include <memory>

#include "graph/generated/generated.h"
#include "internal/services.h"
#include "platform/http/request_id.h"
#include "platform/log/log.h"

namespace graph::resolver {

namespace staff = internal::staff;
namespace transabsensi = internal::transabsensi;

// The request a field is resolved for, as the services' log lines name it.
inline platform::log::RequestId RequestOf(const generated::Context& ctx) {
  // Built anew for each call from the context's values, so a service gets the id as an argument
  // and need not know the GraphQL context.
  return {platform::http::RequestIdOf(ctx.values)};
}

class Resolver : public generated::ResolverRoot {
 public:
  // The pointer must not be null: services() dereferences it without a test.
  explicit Resolver(std::shared_ptr<const internal::Services> services) : services_(std::move(services)) {}

  std::unique_ptr<generated::MutationResolver> Mutation() const override;
  std::unique_ptr<generated::QueryResolver> Query() const override;

  // The reference is good only while the services are owned by this root or another holder;
  // callers should not keep it beyond the request.
  const internal::Services& services() const { return *services_; }

 private:
  std::shared_ptr<const internal::Services> services_;
};

// Shares its name with the generated interface it implements, so the base has to be written with
// its generated:: prefix; the bare name means this class.
class QueryResolver : public generated::QueryResolver {
 public:
  explicit QueryResolver(const Resolver& root) : root_(root) {}
  // Goes back to the root for a new resolver, so the result does not depend on this object's
  // lifetime, only on the root's.
  std::unique_ptr<generated::MutationResolver> Mutation() const { return root_.Mutation(); }
  std::unique_ptr<generated::QueryResolver> Query() const { return root_.Query(); }

  // The arguments are references, and a coroutine stores references without copying what they
  // refer to. The caller has to keep the context, the strings and this resolver alive until the
  // awaited outcome is in.
  generated::Awaitable<transabsensi::TransAbsensiCheckDistanceResponse> QueryCheckDistance(
      const generated::Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& CurrentLatitude, const std::string& CurrentLongitude) override;
  generated::Awaitable<transabsensi::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const generated::Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& token) override;
  generated::Awaitable<staff::Staff> SearchStaffByEmail(const generated::Context& ctx,
                                                        const std::string& email) override;
  generated::Awaitable<staff::Staff> StaffGetByStaffID(const generated::Context& ctx,
                                                       const std::string& staff_id) override;
  generated::Awaitable<generated::StaffList> StaffListBySearch(const generated::Context& ctx,
                                                               const std::optional<std::string>& search,
                                                               std::optional<int64_t> page,
                                                               std::optional<int64_t> maxPerPage) override;

 private:
  // A reference, not a shared owner: destroying the root first would leave it dangling. It also
  // makes the class non-assignable.
  const Resolver& root_;
};

class MutationResolver : public generated::MutationResolver {
 public:
  explicit MutationResolver(const Resolver& root) : root_(root) {}
  std::unique_ptr<generated::MutationResolver> Mutation() const { return root_.Mutation(); }
  std::unique_ptr<generated::QueryResolver> Query() const { return root_.Query(); }

  generated::Awaitable<staff::Staff> LoginAttendance(const generated::Context& ctx, const std::string& email,
                                                     const std::string& id_google_sign_in) override;
  // Has the same parameter list as the clock-out method below, so one helper can build the service
  // request for both. Change the two together.
  generated::Awaitable<transabsensi::TransAbsensiResponse> MutationClockInAttendance(
      const generated::Context& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude, const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) override;
  generated::Awaitable<transabsensi::TransAbsensiResponse> MutationClockOutAttendance(
      const generated::Context& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude, const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) override;

 private:
  const Resolver& root_;
};

// A root field added to a schema file without its method here fails the build, naming the field.
static_assert(generated::WritesQueryResolver<QueryResolver>());
static_assert(generated::WritesMutationResolver<MutationResolver>());

}  // namespace graph::resolver
