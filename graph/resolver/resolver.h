#pragma once
// The resolver layer: each implemented operation makes a fresh service object, calls its one
// service with the arguments in schema order and hands back the record and failure unchanged.
// The root holds no state, so every request shares it freely.
#include <memory>

#include "graph/generated/generated.h"

namespace graph::resolver {

class Resolver : public generated::ResolverRoot {
 public:
  std::unique_ptr<generated::MutationResolver> Mutation() const override;
  std::unique_ptr<generated::QueryResolver> Query() const override;
};

class queryResolver : public generated::QueryResolver {
 public:
  explicit queryResolver(const Resolver& root) : r(root) {}
  std::unique_ptr<generated::MutationResolver> Mutation() const { return r.Mutation(); }
  std::unique_ptr<generated::QueryResolver> Query() const { return r.Query(); }

  generated::Result<model::TransAbsensiCheckDistanceResponse> QueryCheckDistance(
      const generated::Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& CurrentLatitude, const std::string& CurrentLongitude) override;
  generated::Result<model::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const generated::Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& token) override;
  generated::Result<model::Staff> SearchStaffByEmail(const generated::Context& ctx, const std::string& email) override;
  generated::Result<model::Staff> StaffGetByStaffID(const generated::Context& ctx,
                                                    const std::string& staff_id) override;
  generated::Result<generated::StaffList> StaffListBySearch(const generated::Context& ctx,
                                                            const std::optional<std::string>& search,
                                                            std::optional<int64_t> page,
                                                            std::optional<int64_t> maxPerPage) override;

 private:
  const Resolver& r;
};

class mutationResolver : public generated::MutationResolver {
 public:
  explicit mutationResolver(const Resolver& root) : r(root) {}
  std::unique_ptr<generated::MutationResolver> Mutation() const { return r.Mutation(); }
  std::unique_ptr<generated::QueryResolver> Query() const { return r.Query(); }

  generated::Result<model::Staff> LoginAttendance(const generated::Context& ctx, const std::string& email,
                                                  const std::string& id_google_sign_in) override;
  generated::Result<model::TransAbsensiResponse> MutationClockInAttendance(
      const generated::Context& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude, const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) override;
  generated::Result<model::TransAbsensiResponse> MutationClockOutAttendance(
      const generated::Context& ctx, const std::string& T_TransactionM_StaffID,
      const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
      const std::string& T_TransactionCurrentLongitude, const std::string& T_TransactionCurrentDistance,
      const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token,
      const std::string& isSelfie) override;

 private:
  const Resolver& r;
};

// A root field added to a schema file without its method here fails the build, naming the field.
static_assert(generated::WritesQueryResolver<queryResolver>());
static_assert(generated::WritesMutationResolver<mutationResolver>());

}  // namespace graph::resolver
