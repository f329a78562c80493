/*
 * Sets out the contract between the GraphQL engine and the attendance code. A caller fills a
 * Config with a resolver root, an optional schema and optional cost functions, and passes it to
 * NewExecutableSchema. The root hands out a query or a mutation resolver, and each root field is
 * one virtual method on it that receives the request context and its arguments. There is no
 * resolver interface for the object types, so their fields have to come from the record a root
 * method returns.
 */
#pragma once
// The executable schema of the attendance API: the resolver interfaces, the complexity table and
// NewExecutableSchema. Field functions are named after type and field (_Query_queryCheckDistance,
// _Staff_staff_id); each object type has one marshaller (_Staff, _TransAbsensiResponse, ...).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/models_gen.h"
#include "platform/error/error.h"
#include "platform/graphql/execution/executable.h"
#include "platform/graphql/schema/schema.h"

namespace graph::generated {

using Context = platform::graphql::execution::RequestContext;
// Holds a pointer to the record and, separately, an error. Neither implies anything about the
// other, so a reader must test both: the pointer may be null without an error, and an error may
// come with a record.
template <class T>
using Result = platform::Result<T>;
using StaffList = std::vector<std::unique_ptr<model::Staff>>;

class QueryResolver {
 public:
  // Virtual because resolvers are owned and deleted through a unique_ptr to this base; without it
  // that deletion would be undefined behaviour.
  virtual ~QueryResolver() = default;
  // All four arguments are strings, the coordinates included, so swapping two of them at a call
  // still compiles. Keep the order identical here, in the override and in ComplexityRoot.
  virtual Result<model::TransAbsensiCheckDistanceResponse> QueryCheckDistance(
      const Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID,
      const std::string& CurrentLatitude, const std::string& CurrentLongitude) = 0;
  virtual Result<model::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const Context& ctx, const std::string& M_StaffID, const std::string& M_CompanyID, const std::string& token) = 0;
  virtual Result<model::Staff> SearchStaffByEmail(const Context& ctx, const std::string& email) = 0;
  virtual Result<model::Staff> StaffGetByStaffID(const Context& ctx, const std::string& staff_id) = 0;
  // The one root field that yields a list. StaffList holds unique_ptr elements, so it can be moved
  // but not copied. Each argument may be absent, which differs from an empty search text or a page
  // of 0; an implementation has to choose its own defaults.
  virtual Result<StaffList> StaffListBySearch(const Context& ctx, const std::optional<std::string>& search,
                                              std::optional<int64_t> page, std::optional<int64_t> maxPerPage) = 0;
};

class MutationResolver {
 public:
  virtual ~MutationResolver() = default;
  virtual Result<model::Staff> LoginAttendance(const Context& ctx, const std::string& email,
                                               const std::string& id_google_sign_in) = 0;
  // T_TransactionSelfiePhoto is the only argument that may be absent; the others always arrive as
  // text, isSelfie and the distance included.
  virtual Result<model::TransAbsensiResponse> MutationClockInAttendance(
      const Context& ctx, const std::string& T_TransactionM_StaffID, const std::string& T_TransactionM_CompanyID,
      const std::string& T_TransactionCurrentLatitude, const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance, const std::optional<std::string>& T_TransactionSelfiePhoto,
      const std::string& token, const std::string& isSelfie) = 0;
  virtual Result<model::TransAbsensiResponse> MutationClockOutAttendance(
      const Context& ctx, const std::string& T_TransactionM_StaffID, const std::string& T_TransactionM_CompanyID,
      const std::string& T_TransactionCurrentLatitude, const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance, const std::optional<std::string>& T_TransactionSelfiePhoto,
      const std::string& token, const std::string& isSelfie) = 0;
};

class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  // Const because Config keeps the root as a pointer to const. The caller owns the resolver it
  // gets, while anything shared between requests has to live in the root or behind it.
  virtual std::unique_ptr<MutationResolver> Mutation() const = 0;
  virtual std::unique_ptr<QueryResolver> Query() const = 0;
};

// The schema declares no directives of its own.
struct DirectiveRoot {};

// One optional cost function per field: child complexity first, then the field's coerced
// arguments in schema order.
struct ComplexityRoot {
  using Leaf = std::function<int64_t(int64_t childComplexity)>;
  using ClockFn = std::function<int64_t(
      int64_t childComplexity, const std::string& T_TransactionM_StaffID, const std::string& T_TransactionM_CompanyID,
      const std::string& T_TransactionCurrentLatitude, const std::string& T_TransactionCurrentLongitude,
      const std::string& T_TransactionCurrentDistance, const std::optional<std::string>& T_TransactionSelfiePhoto,
      const std::string& token, const std::string& isSelfie)>;
  // The nested structs are unnamed types with one member each, so a cost is set by path, as in
  // Complexity.Mutation.LoginAttendance. A function left unset is an empty std::function, and
  // calling it would throw std::bad_function_call; test it first.
  struct {
    std::function<int64_t(int64_t childComplexity, const std::string& email, const std::string& id_google_sign_in)>
        LoginAttendance;
    ClockFn MutationClockInAttendance;
    ClockFn MutationClockOutAttendance;
  } Mutation;
  struct {
    std::function<int64_t(int64_t childComplexity, const std::string& M_StaffID, const std::string& M_CompanyID,
                          const std::string& CurrentLatitude, const std::string& CurrentLongitude)>
        QueryCheckDistance;
    std::function<int64_t(int64_t childComplexity, const std::string& M_StaffID, const std::string& M_CompanyID,
                          const std::string& token)>
        QueryCheckTimeAttendance;
    std::function<int64_t(int64_t childComplexity, const std::string& email)> SearchStaffByEmail;
    std::function<int64_t(int64_t childComplexity, const std::string& staff_id)> StaffGetByStaffID;
    // The arguments let a cost grow with the page size: childComplexity * maxPerPage.value_or(10)
    // gives 4 * 25 = 100 for a child complexity of 4 and a maxPerPage of 25, and 40 when
    // maxPerPage is absent.
    std::function<int64_t(int64_t childComplexity, const std::optional<std::string>& search,
                          std::optional<int64_t> page, std::optional<int64_t> maxPerPage)>
        StaffListBySearch;
  } Query;
  struct {
    // Listed alphabetically, unlike the model records, which follow schema order. All share one
    // type, so set them by name; a positional initializer in the wrong order would compile.
    Leaf CompanyID, CompanyName, CreatedAt, DisplayNameGoogleSignIn, Email, Expired, IDGoogleSignIn, IsActive,
        IsLogin, LastUpdatedAt, Name, Nip, PhoneNumber, StaffID, Token;
  } Staff;
  struct {
    Leaf Message, Token;
  } TokenResponse;
  struct {
    Leaf CurrentDistance, MaxDistance, Message, Selfie, Status, Unit;
  } TransAbsensiCheckDistanceResponse;
  struct {
    Leaf IsAbsenClockIn, IsAbsenClockOut, JamClockIn, JamClockOut, Message, Status;
  } TransAbsensiCheckTimeAttendanceResponse;
  struct {
    Leaf Message, Status;
  } TransAbsensiResponse;
};

struct Config {
  std::shared_ptr<const platform::graphql::schema::Schema> Schema;  // none: the built-in parsedSchema
  std::shared_ptr<const ResolverRoot> Resolvers;
  DirectiveRoot Directives;
  ComplexityRoot Complexity;
};

// The built-in definitions followed by the three schema texts, built once on first use; a load
// failure is an unrecoverable fault (std::runtime_error with the loader's error).
const std::shared_ptr<const platform::graphql::schema::Schema>& ParsedSchema();

// The executable schema; shared by all requests and never changed after it is made.
std::shared_ptr<const platform::graphql::execution::ExecutableSchema> NewExecutableSchema(Config cfg);

}  // namespace graph::generated
