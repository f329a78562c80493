// Bindings of the attendance fields: distance check, clock-in, clock-out, attendance-time check.
#include "graph/resolver/resolver.h"
#include "pkg/idempotency/middleware.h"

namespace graph::resolver {

namespace {

// The Idempotency-Key the HTTP layer put into the request, if any.
std::optional<std::string_view> IdempotencyKeyOf(const generated::Context& ctx) {
  // A context may carry no values at all; that counts as a request without a key and must be
  // caught before the lookup dereferences the pointer.
  if (ctx.values == nullptr) return std::nullopt;
  // Looked up by the address of kIdempotencyContextKey, so the code that stores the key has to use
  // that same object.
  auto key = ctx.values->Get<pkg::idempotency::IdempotencyKey>(&pkg::idempotency::kIdempotencyContextKey);
  if (!key) return std::nullopt;
  // The view copies no text, so the stored key has to outlive the request built from it. A key
  // that is present but empty comes back as an empty view, not as nullopt.
  return std::string_view(key->value);
}

// Clock-in and clock-out take the same arguments; only the service operation differs.
internal::transabsensi::ClockRequest ClockRequestOf(const generated::Context& ctx, const std::string& staff_id,
                                                    const std::string& company_id, const std::string& latitude,
                                                    const std::string& longitude, const std::string& distance,
                                                    const std::optional<std::string>& selfie_photo,
                                                    const std::string& token, const std::string& is_selfie) {
  // An absent photo and an empty one become the same empty view, so the service cannot tell them
  // apart. A given photo is viewed in place, without copying what may be a long text.
  std::string_view selfie = selfie_photo ? std::string_view(*selfie_photo) : "";
  // Filled by position, so this order must match the members of ClockRequest. Most neighbours are
  // strings, and a swap, say of latitude and longitude, would compile and go unnoticed. The selfie
  // comes sixth, between distance and token.
  return {staff_id, company_id, latitude,  longitude,      distance,
          selfie,   token,      is_selfie, RequestOf(ctx), IdempotencyKeyOf(ctx)};
}

}  // namespace

generated::Awaitable<transabsensi::TransAbsensiCheckDistanceResponse> QueryResolver::QueryCheckDistance(
    const generated::Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
    const std::string& CurrentLatitude, const std::string& CurrentLongitude) {
  // The service belongs to the root, so this reference stays good across the suspension below as
  // long as the root lives.
  const transabsensi::Service& service = root_.services().transabsensi;
  // The outcome is passed on whole, so a failure reported by the service reaches the caller as it
  // is. Unlike the other attendance operations, this one has no token to pass.
  co_return co_await service.CheckDistance(M_StaffID, M_CompanyID, CurrentLatitude, CurrentLongitude, RequestOf(ctx));
}

generated::Awaitable<transabsensi::TransAbsensiCheckTimeAttendanceResponse> QueryResolver::QueryCheckTimeAttendance(
    const generated::Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
    const std::string& token) {
  // The token goes to the service unexamined; nothing is checked at this level.
  co_return co_await root_.services().transabsensi.CheckTimeAttendance(M_StaffID, M_CompanyID, token, RequestOf(ctx));
}

generated::Awaitable<transabsensi::TransAbsensiResponse> MutationResolver::MutationClockInAttendance(
    const generated::Context& ctx, const std::string& T_TransactionM_StaffID,
    const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
    const std::string& T_TransactionCurrentLongitude, const std::string& T_TransactionCurrentDistance,
    const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token, const std::string& isSelfie) {
  // The temporary request lives until the end of this full expression, which includes the
  // co_await, so it is still there when the service resumes. Splitting the call from the await
  // would end its life earlier.
  co_return co_await root_.services().transabsensi.ClockInAbsensi(ClockRequestOf(
      ctx, T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
      T_TransactionCurrentLongitude, T_TransactionCurrentDistance, T_TransactionSelfiePhoto, token, isSelfie));
}

generated::Awaitable<transabsensi::TransAbsensiResponse> MutationResolver::MutationClockOutAttendance(
    const generated::Context& ctx, const std::string& T_TransactionM_StaffID,
    const std::string& T_TransactionM_CompanyID, const std::string& T_TransactionCurrentLatitude,
    const std::string& T_TransactionCurrentLongitude, const std::string& T_TransactionCurrentDistance,
    const std::optional<std::string>& T_TransactionSelfiePhoto, const std::string& token, const std::string& isSelfie) {
  // Differs from clock-in only in the service operation called. Both carry the idempotency key
  // when the request has one, so a change to the key's handling in ClockRequestOf affects both.
  co_return co_await root_.services().transabsensi.ClockOutAbsensi(ClockRequestOf(
      ctx, T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
      T_TransactionCurrentLongitude, T_TransactionCurrentDistance, T_TransactionSelfiePhoto, token, isSelfie));
}

}  // namespace graph::resolver
