/*
 * Connects a GraphQL schema to the application's resolvers. Exec runs an operation over a table of
 * field functions: a root field coerces its raw arguments into a struct, calls its resolver inside
 * Trap and gives the record to a marshaller, which returns it to the executor with the matching
 * schema type, and the member functions then append the record's values to the output. Complexity
 * uses the same coercers, but takes the arguments from a JSON map and calls the configured cost
 * functions instead of resolvers. The table and the type pointers are built from one schema, which
 * the executable schema holds.
 */
#include "graph/generated/generated.h"

#include <stdexcept>
#include <string_view>

#include "graphqls/sources.h"
#include "platform/graphql/execution/coerce.h"
#include "platform/graphql/introspection/introspection.h"

namespace graph::generated {

namespace gql = platform::graphql;
using gql::execution::Executor;
using gql::execution::FieldContext;
using gql::execution::RawArguments;
using platform::Error;
using platform::MaybeError;

// ---- parsedSchema ----------------------------------------------------------------------------

const std::shared_ptr<const gql::schema::Schema>& ParsedSchema() {
  // Built on the first call and then shared; the language makes this initialisation thread-safe.
  // If the lambda throws, the static stays uninitialised and the next call builds again.
  static const std::shared_ptr<const gql::schema::Schema> parsedSchema = [] {
    gql::schema::BuildResult built = gql::schema::Schema::Build(graphqls::Sources());
    if (!built.schema) {
      std::string text;
      // The separator depends on the text gathered so far, so errors "a" and "b" give "a", a
      // newline and "b", with no newline in front.
      for (const auto& e : built.errors) text += (text.empty() ? "" : "\n") + e.ToString();
      throw std::runtime_error(text);
    }
    return built.schema;
  }();
  return parsedSchema;
}

namespace {

// ---- argument coercion -----------------------------------------------------------------------

struct ArgError {
  // Position of the failed argument in the field's declaration; FieldArgs turns it into the
  // argument's name for the error path.
  size_t index;
  Error error;
};
using MaybeArgError = std::optional<ArgError>;

// An argument that was not supplied leaves an empty string and is no error, so a resolver cannot
// tell it from a supplied "". An explicit null is not filtered out here but goes to
// UnmarshalString.
MaybeArgError Text(const RawArguments& raw, size_t i, std::string& out) {
  out.clear();
  if (!raw[i]) return std::nullopt;
  if (MaybeError e = gql::execution::UnmarshalString(*raw[i], out)) return ArgError{i, *e};
  return std::nullopt;
}
// Follows Text in treating an absent argument as empty, but converts by the rules for IDs.
MaybeArgError Id(const RawArguments& raw, size_t i, std::string& out) {
  out.clear();
  if (!raw[i]) return std::nullopt;
  if (MaybeError e = gql::execution::UnmarshalID(*raw[i], out)) return ArgError{i, *e};
  return std::nullopt;
}
// Absent and null both end as nullopt. The value goes through a local string, so a failed
// conversion leaves out empty instead of half filled.
MaybeArgError OptText(const RawArguments& raw, size_t i, std::optional<std::string>& out) {
  out.reset();
  if (!raw[i] || raw[i]->IsNull()) return std::nullopt;
  std::string s;
  if (MaybeError e = gql::execution::UnmarshalString(*raw[i], s)) return ArgError{i, *e};
  out = std::move(s);
  return std::nullopt;
}
// Keeps a supplied 0 apart from no value at all: 0 arrives as an optional holding 0, absent or
// null as nullopt.
MaybeArgError OptInt(const RawArguments& raw, size_t i, std::optional<int64_t>& out) {
  out.reset();
  if (!raw[i] || raw[i]->IsNull()) return std::nullopt;
  int64_t v = 0;
  if (MaybeError e = gql::execution::UnmarshalInt(*raw[i], v)) return ArgError{i, *e};
  out = v;
  return std::nullopt;
}

struct Args_Query_searchStaffByEmail {
  std::string email;
};
struct Args_Query_staffGetByStaffId {
  std::string staff_id;
};
// No defaults are filled in here; the resolver receives the empty optionals and decides what a
// missing page or page size means.
struct Args_Query_staffListBySearch {
  std::optional<std::string> search;
  std::optional<int64_t> page, maxPerPage;
};
// The coordinates travel as text. Nothing at this level checks that they are numbers, so that is
// left to the resolver.
struct Args_Query_queryCheckDistance {
  std::string M_StaffID, M_CompanyID, CurrentLatitude, CurrentLongitude;
};
struct Args_Query_queryCheckTimeAttendance {
  std::string M_StaffID, M_CompanyID, token;
};
struct Args_Mutation_loginAttendance {
  std::string email, id_google_sign_in;
};
// One struct for clocking in and out, through the two aliases below. The photo is the only member
// that can be absent; isSelfie is text, not a boolean.
struct Args_Mutation_clock {
  std::string T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionCurrentLatitude,
      T_TransactionCurrentLongitude, T_TransactionCurrentDistance;
  std::optional<std::string> T_TransactionSelfiePhoto;
  std::string token, isSelfie;
};
using Args_Mutation_mutationClockInAttendance = Args_Mutation_clock;
using Args_Mutation_mutationClockOutAttendance = Args_Mutation_clock;

// Declared arguments in schema order; the first failure ends the coercion.
MaybeArgError field_Query_searchStaffByEmail_args(const RawArguments& raw, Args_Query_searchStaffByEmail& a) {
  // The literal index is the argument's position in the schema. Reordering arguments there without
  // changing the numbers here would fill the wrong members and name the wrong argument in errors.
  return Text(raw, 0, a.email);
}
MaybeArgError field_Query_staffGetByStaffId_args(const RawArguments& raw, Args_Query_staffGetByStaffId& a) {
  return Id(raw, 0, a.staff_id);
}
// If page (index 1) fails, maxPerPage is not looked at and the error carries index 1.
MaybeArgError field_Query_staffListBySearch_args(const RawArguments& raw, Args_Query_staffListBySearch& a) {
  if (auto e = OptText(raw, 0, a.search)) return e;
  if (auto e = OptInt(raw, 1, a.page)) return e;
  return OptInt(raw, 2, a.maxPerPage);
}
// All four members are strings, so the compiler cannot notice a wrong index; only the match with
// the schema order keeps them apart.
MaybeArgError field_Query_queryCheckDistance_args(const RawArguments& raw, Args_Query_queryCheckDistance& a) {
  if (auto e = Text(raw, 0, a.M_StaffID)) return e;
  if (auto e = Text(raw, 1, a.M_CompanyID)) return e;
  if (auto e = Text(raw, 2, a.CurrentLatitude)) return e;
  return Text(raw, 3, a.CurrentLongitude);
}
MaybeArgError field_Query_queryCheckTimeAttendance_args(const RawArguments& raw,
                                                        Args_Query_queryCheckTimeAttendance& a) {
  if (auto e = Text(raw, 0, a.M_StaffID)) return e;
  if (auto e = Text(raw, 1, a.M_CompanyID)) return e;
  return Text(raw, 2, a.token);
}
MaybeArgError field_Mutation_loginAttendance_args(const RawArguments& raw, Args_Mutation_loginAttendance& a) {
  if (auto e = Text(raw, 0, a.email)) return e;
  return Text(raw, 1, a.id_google_sign_in);
}
// Serves both clock mutations, which therefore must declare the same eight arguments in the same
// order. A change to one of them in the schema calls for a coercer and struct of its own.
MaybeArgError field_Mutation_clock_args(const RawArguments& raw, Args_Mutation_clock& a) {
  if (auto e = Text(raw, 0, a.T_TransactionM_StaffID)) return e;
  if (auto e = Text(raw, 1, a.T_TransactionM_CompanyID)) return e;
  if (auto e = Text(raw, 2, a.T_TransactionCurrentLatitude)) return e;
  if (auto e = Text(raw, 3, a.T_TransactionCurrentLongitude)) return e;
  if (auto e = Text(raw, 4, a.T_TransactionCurrentDistance)) return e;
  if (auto e = OptText(raw, 5, a.T_TransactionSelfiePhoto)) return e;
  if (auto e = Text(raw, 6, a.token)) return e;
  return Text(raw, 7, a.isSelfie);
}
// Both names are pointers to the one shared function; they give each mutation the coercer name
// that the other fields follow.
constexpr auto field_Mutation_mutationClockInAttendance_args = field_Mutation_clock_args;
constexpr auto field_Mutation_mutationClockOutAttendance_args = field_Mutation_clock_args;

// The field context's argument map: raw arguments coerced; a failure is recorded at the field's
// path followed by the argument's name, and the resolver is not called.
template <class Args>
bool FieldArgs(Executor& ex, const FieldContext& fc, MaybeArgError (*coerce)(const RawArguments&, Args&), Args& args) {
  // On false the error is already recorded, so the caller only has to write null and return.
  MaybeArgError e = coerce(ex.RawArgumentsOf(fc), args);
  if (!e) return true;
  gql::GraphQLError err(e->error.message);
  err.path = gql::execution::MaterialisePath(fc.path);
  // For a field without an alias, a bad page in staffListBySearch is reported at
  // staffListBySearch, then page. The index is used unchecked, so a coercer must not use a
  // position beyond the declared arguments.
  err.path.push_back(gql::PathSegment::Key(fc.field->definition->args[e->index].name));
  ex.AddError(fc, std::move(err));
  return false;
}

// ---- the executable schema -------------------------------------------------------------------

class executableSchema final : public gql::execution::ExecutableSchema {
 public:
  explicit executableSchema(Config cfg);

  const gql::schema::Schema& Schema() const override { return *schema_; }
  // The second value says whether the first is a computed cost. It is false when no cost function
  // is set, when the arguments do not coerce and when the field is unknown.
  std::pair<int64_t, bool> Complexity(std::string_view type, std::string_view field, int64_t child,
                                      const gql::JsonObject& raw_args) const override;
  // Passes this along so that the field functions can get back to the config and the type pointers
  // through Self. It is a raw pointer and does not extend the object's life.
  gql::execution::ResponseHandler Exec(Context& request) const override {
    return gql::execution::ExecOperation(table_, request, this);
  }

  // The constructor does not check this pointer, so the config must carry a resolver root before a
  // root field runs.
  const ResolverRoot& resolvers() const { return *cfg_.Resolvers; }

  // The order of these members matters, since they are initialised in it: schema_ reads cfg_,
  // table_ reads schema_, and the type pointers are looked up in *schema_.
  Config cfg_;
  // Holds a share of the schema for as long as this object lives, which keeps the type pointers
  // below valid.
  std::shared_ptr<const gql::schema::Schema> schema_;
  // Filled in the constructor; the const Exec then passes it on for each operation.
  gql::execution::FieldTable table_;
  // These pointers do not own their types. Looking them up once spares the marshallers a search by
  // name for each object.
  const gql::schema::Type* staff_;
  const gql::schema::Type* transAbsensiResponse_;
  const gql::schema::Type* transAbsensiCheckDistanceResponse_;
  const gql::schema::Type* transAbsensiCheckTimeAttendanceResponse_;
};

// The type named here must be that of the pointer Exec hands to ExecOperation.
const executableSchema& Self(Executor& ex) { return ex.resolvers<executableSchema>(); }

// Implementor lists: no interfaces or unions, so each object type answers for its own name only.
[[maybe_unused]] constexpr std::string_view queryImplementors[] = {"Query"};
[[maybe_unused]] constexpr std::string_view mutationImplementors[] = {"Mutation"};
[[maybe_unused]] constexpr std::string_view staffImplementors[] = {"Staff"};
[[maybe_unused]] constexpr std::string_view transAbsensiResponseImplementors[] = {"TransAbsensiResponse"};
[[maybe_unused]] constexpr std::string_view transAbsensiCheckDistanceResponseImplementors[] = {
    "TransAbsensiCheckDistanceResponse"};
[[maybe_unused]] constexpr std::string_view transAbsensiCheckTimeAttendanceResponseImplementors[] = {
    "TransAbsensiCheckTimeAttendanceResponse"};

// ---- object marshallers ----------------------------------------------------------------------

bool _Staff(Executor& ex, const FieldContext& fc, const model::Staff* v, std::string& out) {
  // The schema type and the record's struct must belong together: the member functions receive the
  // record as const void* and cast it back without a check, so a wrong pairing would compile and
  // read the wrong memory.
  return ex.ExecuteObject(Self(ex).staff_, fc, v, out);
}
// Shared by both clock mutations, whose answers have the same type.
bool _TransAbsensiResponse(Executor& ex, const FieldContext& fc, const model::TransAbsensiResponse* v,
                           std::string& out) {
  return ex.ExecuteObject(Self(ex).transAbsensiResponse_, fc, v, out);
}
bool _TransAbsensiCheckDistanceResponse(Executor& ex, const FieldContext& fc,
                                        const model::TransAbsensiCheckDistanceResponse* v, std::string& out) {
  return ex.ExecuteObject(Self(ex).transAbsensiCheckDistanceResponse_, fc, v, out);
}
bool _TransAbsensiCheckTimeAttendanceResponse(Executor& ex, const FieldContext& fc,
                                              const model::TransAbsensiCheckTimeAttendanceResponse* v,
                                              std::string& out) {
  return ex.ExecuteObject(Self(ex).transAbsensiCheckTimeAttendanceResponse_, fc, v, out);
}

// A resolver's outcome for a non-null object field: its failure at the field's path, an empty
// record as the null error, else the object.
template <class T>
bool NonNullObject(Executor& ex, const FieldContext& fc, const Result<T>& r,
                   bool (*marshal)(Executor&, const FieldContext&, const T*, std::string&), std::string& out) {
  // The error is tested first, so a record that comes with an error is dropped and only the error
  // is reported.
  if (r.error) {
    ex.AddError(fc, *r.error);
    out += "null";
    return false;
  }
  // Neither error nor record is still a failure here, because the schema promises an object. A
  // client sees an error entry rather than an unexplained null.
  if (!r.value) {
    ex.AddNullError(fc);
    out += "null";
    return false;
  }
  // The result keeps ownership of the record; it lives in the calling field function until the
  // marshaller has appended its output.
  return marshal(ex, fc, r.value.get(), out);
}

// ---- member fields ---------------------------------------------------------------------------

template <class R, std::string R::*M>
bool NonNullText(Executor&, const FieldContext&, const void* record, std::string& out) {
  // The member is a template argument, so each instantiation is a plain function without state
  // that fits FieldFunc. An empty string is written as an empty string, not as null.
  gql::execution::AppendString(out, static_cast<const R*>(record)->*M);
  return true;
}

// The counterpart for members that may be absent. The optional's state alone decides: an empty
// string that is present is still written as text.
template <class R, std::optional<std::string> R::*M>
bool NullableText(Executor&, const FieldContext&, const void* record, std::string& out) {
  const std::optional<std::string>& v = static_cast<const R*>(record)->*M;
  if (!v) {
    out += "null";
    // False here means that null was written, not that something failed; no error is added.
    return false;
  }
  gql::execution::AppendString(out, *v);
  return true;
}

using S = model::Staff;
// Each constant ties a schema field to a struct member. The member's type decides between the two
// templates: an optional member given to NonNullText does not compile, so the choice cannot drift
// from the model.
constexpr gql::execution::FieldFunc _Staff_staff_id = NonNullText<S, &S::StaffID>;
constexpr gql::execution::FieldFunc _Staff_nip = NonNullText<S, &S::Nip>;
constexpr gql::execution::FieldFunc _Staff_name = NonNullText<S, &S::Name>;
constexpr gql::execution::FieldFunc _Staff_email = NonNullText<S, &S::Email>;
constexpr gql::execution::FieldFunc _Staff_phone_number = NullableText<S, &S::PhoneNumber>;
constexpr gql::execution::FieldFunc _Staff_company_id = NonNullText<S, &S::CompanyID>;
constexpr gql::execution::FieldFunc _Staff_company_name = NullableText<S, &S::CompanyName>;
// The flag is optional text in the model, so a client receives a string or null, not a JSON
// boolean.
constexpr gql::execution::FieldFunc _Staff_is_active = NullableText<S, &S::IsActive>;
constexpr gql::execution::FieldFunc _Staff_is_login = NullableText<S, &S::IsLogin>;
constexpr gql::execution::FieldFunc _Staff_token = NullableText<S, &S::Token>;
constexpr gql::execution::FieldFunc _Staff_expired = NullableText<S, &S::Expired>;
constexpr gql::execution::FieldFunc _Staff_id_google_sign_in = NonNullText<S, &S::IDGoogleSignIn>;
constexpr gql::execution::FieldFunc _Staff_display_name_google_sign_in = NullableText<S, &S::DisplayNameGoogleSignIn>;
constexpr gql::execution::FieldFunc _Staff_created_at = NullableText<S, &S::CreatedAt>;
constexpr gql::execution::FieldFunc _Staff_last_updated_at = NullableText<S, &S::LastUpdatedAt>;

using TR = model::TransAbsensiResponse;
constexpr gql::execution::FieldFunc _TransAbsensiResponse_status = NullableText<TR, &TR::Status>;
constexpr gql::execution::FieldFunc _TransAbsensiResponse_message = NullableText<TR, &TR::Message>;

using TD = model::TransAbsensiCheckDistanceResponse;
constexpr gql::execution::FieldFunc _TransAbsensiCheckDistanceResponse_status = NullableText<TD, &TD::Status>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckDistanceResponse_message = NullableText<TD, &TD::Message>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckDistanceResponse_selfie = NullableText<TD, &TD::Selfie>;
// Distances are text in the model too and go out as strings, in whatever form the resolver gave
// them.
constexpr gql::execution::FieldFunc _TransAbsensiCheckDistanceResponse_max_distance =
    NullableText<TD, &TD::MaxDistance>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckDistanceResponse_current_distance =
    NullableText<TD, &TD::CurrentDistance>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckDistanceResponse_unit = NullableText<TD, &TD::Unit>;

using TT = model::TransAbsensiCheckTimeAttendanceResponse;
constexpr gql::execution::FieldFunc _TransAbsensiCheckTimeAttendanceResponse_status = NullableText<TT, &TT::Status>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckTimeAttendanceResponse_message = NullableText<TT, &TT::Message>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckTimeAttendanceResponse_jam_clock_in =
    NullableText<TT, &TT::JamClockIn>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckTimeAttendanceResponse_jam_clock_out =
    NullableText<TT, &TT::JamClockOut>;
// Like the flags of Staff, the two is_absen fields are written as strings or null.
constexpr gql::execution::FieldFunc _TransAbsensiCheckTimeAttendanceResponse_is_absen_clock_in =
    NullableText<TT, &TT::IsAbsenClockIn>;
constexpr gql::execution::FieldFunc _TransAbsensiCheckTimeAttendanceResponse_is_absen_clock_out =
    NullableText<TT, &TT::IsAbsenClockOut>;

// ---- root query fields -----------------------------------------------------------------------

bool _Query_searchStaffByEmail(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Query_searchStaffByEmail a;
  // The comma expression appends null and then yields false. FieldArgs has already recorded the
  // error, and the resolver is not called.
  if (!FieldArgs(ex, fc, field_Query_searchStaffByEmail_args, a)) return out += "null", false;
  // The resolver call and the marshalling both run inside Trap, so it covers the nested fields of
  // the record as well; coercion stays outside and reports through FieldArgs. The other root
  // fields follow the same pattern.
  return ex.Trap(fc, out, [&] {
    auto r = Self(ex).resolvers().Query()->SearchStaffByEmail(ex.request(), a.email);
    return NonNullObject(ex, fc, r, _Staff, out);
  });
}

bool _Query_staffGetByStaffId(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Query_staffGetByStaffId a;
  if (!FieldArgs(ex, fc, field_Query_staffGetByStaffId_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    // Differs from the search by email only in the coercion, which follows the ID rules, and in
    // the resolver method; both return one Staff through the same marshaller.
    auto r = Self(ex).resolvers().Query()->StaffGetByStaffID(ex.request(), a.staff_id);
    return NonNullObject(ex, fc, r, _Staff, out);
  });
}

bool _Query_staffListBySearch(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Query_staffListBySearch a;
  if (!FieldArgs(ex, fc, field_Query_staffListBySearch_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    auto r = Self(ex).resolvers().Query()->StaffListBySearch(ex.request(), a.search, a.page, a.maxPerPage);
    // Handled here because NonNullObject deals with a single record, while this result holds a
    // list.
    if (r.error) {
      ex.AddError(fc, *r.error);
      out += "null";
      return false;
    }
    // A result with neither error nor list counts as an empty list, unlike a single object, where
    // a missing record is an error. The static gives the reference below an object that outlives
    // the expression.
    static const StaffList kEmpty;
    const StaffList& list = r.value ? *r.value : kEmpty;
    return ex.ExecuteList(
        fc, list,
        [&](const FieldContext& efc, const std::unique_ptr<model::Staff>& s, std::string& o) {
          // A null entry is reported with efc, the element's own context, not the list's. For
          // entries staff, null, staff, the error belongs to the second one and the list itself is
          // not blamed.
          if (!s) {
            ex.AddNullError(efc);
            o += "null";
            return false;
          }
          return _Staff(ex, efc, s.get(), o);
        },
        out);
  });
}

bool _Query_queryCheckDistance(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Query_queryCheckDistance a;
  if (!FieldArgs(ex, fc, field_Query_queryCheckDistance_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    // Four strings in a row: a swapped pair would compile, so the order must be checked by eye
    // against the resolver's signature.
    auto r = Self(ex).resolvers().Query()->QueryCheckDistance(ex.request(), a.M_StaffID, a.M_CompanyID,
                                                                a.CurrentLatitude, a.CurrentLongitude);
    return NonNullObject(ex, fc, r, _TransAbsensiCheckDistanceResponse, out);
  });
}

bool _Query_queryCheckTimeAttendance(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Query_queryCheckTimeAttendance a;
  if (!FieldArgs(ex, fc, field_Query_queryCheckTimeAttendance_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    // The token is passed on as received; nothing on the way from the request to the resolver
    // inspects it here.
    auto r = Self(ex).resolvers().Query()->QueryCheckTimeAttendance(ex.request(), a.M_StaffID, a.M_CompanyID,
                                                                      a.token);
    return NonNullObject(ex, fc, r, _TransAbsensiCheckTimeAttendanceResponse, out);
  });
}

// ---- root mutation fields --------------------------------------------------------------------

bool _Mutation_loginAttendance(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Mutation_loginAttendance a;
  if (!FieldArgs(ex, fc, field_Mutation_loginAttendance_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    // Login answers with a Staff record, so it shares the marshaller and the member fields of the
    // staff queries, token and expired among them.
    auto r = Self(ex).resolvers().Mutation()->LoginAttendance(ex.request(), a.email, a.id_google_sign_in);
    return NonNullObject(ex, fc, r, _Staff, out);
  });
}

bool _Mutation_mutationClockInAttendance(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Args_Mutation_mutationClockInAttendance a;
  if (!FieldArgs(ex, fc, field_Mutation_mutationClockInAttendance_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    // The optional photo sits between strings, so only a swap with it would fail to compile; the
    // other seven arguments are interchangeable to the compiler.
    auto r = Self(ex).resolvers().Mutation()->MutationClockInAttendance(
        ex.request(), a.T_TransactionM_StaffID, a.T_TransactionM_CompanyID, a.T_TransactionCurrentLatitude,
        a.T_TransactionCurrentLongitude, a.T_TransactionCurrentDistance, a.T_TransactionSelfiePhoto, a.token,
        a.isSelfie);
    return NonNullObject(ex, fc, r, _TransAbsensiResponse, out);
  });
}

bool _Mutation_mutationClockOutAttendance(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  // The same type as in the clock-in field, through the alias. Only the resolver method called
  // below differs, so a new clock argument must be added to both calls.
  Args_Mutation_mutationClockOutAttendance a;
  if (!FieldArgs(ex, fc, field_Mutation_mutationClockOutAttendance_args, a)) return out += "null", false;
  return ex.Trap(fc, out, [&] {
    auto r = Self(ex).resolvers().Mutation()->MutationClockOutAttendance(
        ex.request(), a.T_TransactionM_StaffID, a.T_TransactionM_CompanyID, a.T_TransactionCurrentLatitude,
        a.T_TransactionCurrentLongitude, a.T_TransactionCurrentDistance, a.T_TransactionSelfiePhoto, a.token,
        a.isSelfie);
    return NonNullObject(ex, fc, r, _TransAbsensiResponse, out);
  });
}

// One row of the table below: the schema's names for a type and its field, and the function that
// writes the field.
struct Binding {
  std::string_view type, field;
  gql::execution::FieldFunc fn;
};

// The names must be spelled as in the schema, not as in the C++ structs: staff_id, for example, is
// bound to the function that reads StaffID. A field added to one of these types needs its function
// and a row here.
constexpr Binding kFields[] = {
    {"Query", "searchStaffByEmail", _Query_searchStaffByEmail},
    {"Query", "staffGetByStaffId", _Query_staffGetByStaffId},
    {"Query", "staffListBySearch", _Query_staffListBySearch},
    {"Query", "queryCheckDistance", _Query_queryCheckDistance},
    {"Query", "queryCheckTimeAttendance", _Query_queryCheckTimeAttendance},
    {"Mutation", "loginAttendance", _Mutation_loginAttendance},
    {"Mutation", "mutationClockInAttendance", _Mutation_mutationClockInAttendance},
    {"Mutation", "mutationClockOutAttendance", _Mutation_mutationClockOutAttendance},
    {"Staff", "staff_id", _Staff_staff_id},
    {"Staff", "nip", _Staff_nip},
    {"Staff", "name", _Staff_name},
    {"Staff", "email", _Staff_email},
    {"Staff", "phone_number", _Staff_phone_number},
    {"Staff", "company_id", _Staff_company_id},
    {"Staff", "company_name", _Staff_company_name},
    {"Staff", "is_active", _Staff_is_active},
    {"Staff", "is_login", _Staff_is_login},
    {"Staff", "token", _Staff_token},
    {"Staff", "expired", _Staff_expired},
    {"Staff", "id_google_sign_in", _Staff_id_google_sign_in},
    {"Staff", "display_name_google_sign_in", _Staff_display_name_google_sign_in},
    {"Staff", "created_at", _Staff_created_at},
    {"Staff", "last_updated_at", _Staff_last_updated_at},
    {"TransAbsensiResponse", "status", _TransAbsensiResponse_status},
    {"TransAbsensiResponse", "message", _TransAbsensiResponse_message},
    {"TransAbsensiCheckDistanceResponse", "status", _TransAbsensiCheckDistanceResponse_status},
    {"TransAbsensiCheckDistanceResponse", "message", _TransAbsensiCheckDistanceResponse_message},
    {"TransAbsensiCheckDistanceResponse", "selfie", _TransAbsensiCheckDistanceResponse_selfie},
    {"TransAbsensiCheckDistanceResponse", "max_distance", _TransAbsensiCheckDistanceResponse_max_distance},
    {"TransAbsensiCheckDistanceResponse", "current_distance", _TransAbsensiCheckDistanceResponse_current_distance},
    {"TransAbsensiCheckDistanceResponse", "unit", _TransAbsensiCheckDistanceResponse_unit},
    {"TransAbsensiCheckTimeAttendanceResponse", "status", _TransAbsensiCheckTimeAttendanceResponse_status},
    {"TransAbsensiCheckTimeAttendanceResponse", "message", _TransAbsensiCheckTimeAttendanceResponse_message},
    {"TransAbsensiCheckTimeAttendanceResponse", "jam_clock_in", _TransAbsensiCheckTimeAttendanceResponse_jam_clock_in},
    {"TransAbsensiCheckTimeAttendanceResponse", "jam_clock_out",
     _TransAbsensiCheckTimeAttendanceResponse_jam_clock_out},
    {"TransAbsensiCheckTimeAttendanceResponse", "is_absen_clock_in",
     _TransAbsensiCheckTimeAttendanceResponse_is_absen_clock_in},
    {"TransAbsensiCheckTimeAttendanceResponse", "is_absen_clock_out",
     _TransAbsensiCheckTimeAttendanceResponse_is_absen_clock_out},
};

// Fails at construction when a schema passed in the config lacks one of the expected types;
// otherwise a null type pointer would surface only when a record is marshalled.
const gql::schema::Type* MustType(const gql::schema::Schema& s, std::string_view name) {
  const gql::schema::Type* t = s.FindType(name);
  if (t == nullptr) throw std::logic_error("schema lacks type " + std::string(name));
  return t;
}

// The initialisers read cfg_ and not cfg, which has been moved from by then. A schema in the
// config takes precedence; without one the embedded sources are parsed, and a failure there also
// leaves through this constructor.
executableSchema::executableSchema(Config cfg)
    : cfg_(std::move(cfg)),
      schema_(cfg_.Schema ? cfg_.Schema : ParsedSchema()),
      table_(*schema_),
      staff_(MustType(*schema_, "Staff")),
      transAbsensiResponse_(MustType(*schema_, "TransAbsensiResponse")),
      transAbsensiCheckDistanceResponse_(MustType(*schema_, "TransAbsensiCheckDistanceResponse")),
      transAbsensiCheckTimeAttendanceResponse_(MustType(*schema_, "TransAbsensiCheckTimeAttendanceResponse")) {
  for (const Binding& b : kFields) table_.Bind(b.type, b.field, b.fn);
  // Introspection fields go into the same table, so the executor finds them the same way as the
  // application's fields.
  gql::introspection::Bind(table_);
}

// ---- complexity ------------------------------------------------------------------------------

// The raw argument map in declaration order of the field.
RawArguments RawFromMap(const gql::schema::Schema& s, std::string_view type, std::string_view field,
                        const gql::JsonObject& raw_args) {
  const gql::schema::Type* t = s.FindType(type);
  const gql::schema::Field* f = t == nullptr ? nullptr : s.LookupField(t, field);
  RawArguments raw;
  // An unknown type or field gives an empty list. The coercers index without a bounds check, so
  // they rely on the schema declaring the fields handled in Complexity.
  if (f == nullptr) return raw;
  // One slot per declared argument, because the coercers read by position. For staffListBySearch
  // with only page given, slot 1 is filled and slots 0 and 2 stay empty, which the coercers read
  // as not supplied.
  raw.resize(f->args.size());
  for (size_t i = 0; i < f->args.size(); ++i) {
    // The search goes from the declaration to the map, so names in the map that the field does not
    // declare are ignored.
    if (const gql::JsonValue* v = gql::FindMember(raw_args, f->args[i].name)) raw[i] = *v;
  }
  return raw;
}

// Args is deduced from the coercer, which ties the struct to the field. fn is only tested for
// being set; the call itself happens in the lambda passed as call.
template <class Args, class Fn, class Call>
std::pair<int64_t, bool> WithArgs(const Fn& fn, MaybeArgError (*coerce)(const RawArguments&, Args&),
                                  const RawArguments& raw, Call&& call) {
  if (!fn) return {0, false};
  Args a;
  // The reason for the failure is dropped, since there is no field context to report it in. The
  // same arguments would be reported by FieldArgs when the field is executed.
  if (coerce(raw, a)) return {0, false};
  return {call(a), true};
}

}  // namespace

// Finds the cost function by a "Type.field" key. Fields with arguments come first, each with its
// own coercer; the others take only the child cost and share one lookup table at the end.
std::pair<int64_t, bool> executableSchema::Complexity(std::string_view type, std::string_view field, int64_t child,
                                                      const gql::JsonObject& raw_args) const {
  const ComplexityRoot& c = cfg_.Complexity;
  std::string key = std::string(type) + "." + std::string(field);
  auto leaf = [&](const ComplexityRoot::Leaf& fn) -> std::pair<int64_t, bool> {
    if (!fn) return {0, false};
    return {fn(child), true};
  };
  // A lambda, so the argument list is built only in the branches that need it and not for plain
  // member fields.
  auto raw = [&] { return RawFromMap(*schema_, type, field, raw_args); };
  if (key == "Mutation.loginAttendance") {
    return WithArgs(c.Mutation.LoginAttendance, field_Mutation_loginAttendance_args, raw(),
                    [&](auto& a) { return c.Mutation.LoginAttendance(child, a.email, a.id_google_sign_in); });
  }
  if (key == "Mutation.mutationClockInAttendance" || key == "Mutation.mutationClockOutAttendance") {
    // The two mutations have equal arguments, so the key only selects which cost function is
    // called.
    const ComplexityRoot::ClockFn& fn = key == "Mutation.mutationClockInAttendance"
                                            ? c.Mutation.MutationClockInAttendance
                                            : c.Mutation.MutationClockOutAttendance;
    return WithArgs(fn, field_Mutation_clock_args, raw(), [&](auto& a) {
      return fn(child, a.T_TransactionM_StaffID, a.T_TransactionM_CompanyID, a.T_TransactionCurrentLatitude,
                a.T_TransactionCurrentLongitude, a.T_TransactionCurrentDistance, a.T_TransactionSelfiePhoto, a.token,
                a.isSelfie);
    });
  }
  if (key == "Query.queryCheckDistance") {
    return WithArgs(c.Query.QueryCheckDistance, field_Query_queryCheckDistance_args, raw(), [&](auto& a) {
      return c.Query.QueryCheckDistance(child, a.M_StaffID, a.M_CompanyID, a.CurrentLatitude, a.CurrentLongitude);
    });
  }
  if (key == "Query.queryCheckTimeAttendance") {
    return WithArgs(c.Query.QueryCheckTimeAttendance, field_Query_queryCheckTimeAttendance_args, raw(),
                    [&](auto& a) { return c.Query.QueryCheckTimeAttendance(child, a.M_StaffID, a.M_CompanyID, a.token); });
  }
  if (key == "Query.searchStaffByEmail") {
    // In these calls fn is tested by WithArgs before the lambda runs, so calling the member
    // directly cannot hit an empty function.
    return WithArgs(c.Query.SearchStaffByEmail, field_Query_searchStaffByEmail_args, raw(),
                    [&](auto& a) { return c.Query.SearchStaffByEmail(child, a.email); });
  }
  if (key == "Query.staffGetByStaffId") {
    return WithArgs(c.Query.StaffGetByStaffID, field_Query_staffGetByStaffId_args, raw(),
                    [&](auto& a) { return c.Query.StaffGetByStaffID(child, a.staff_id); });
  }
  if (key == "Query.staffListBySearch") {
    // The cost function sees an omitted page size as nullopt, not as 0, and has to choose its own
    // estimate for it.
    return WithArgs(c.Query.StaffListBySearch, field_Query_staffListBySearch_args, raw(), [&](auto& a) {
      return c.Query.StaffListBySearch(child, a.search, a.page, a.maxPerPage);
    });
  }
  struct LeafEntry {
    std::string_view key;
    const ComplexityRoot::Leaf* fn;
  };
  // Not static, because the pointers lead into this object's config; another executable schema may
  // carry other cost functions.
  const LeafEntry leaves[] = {
      {"Staff.company_id", &c.Staff.CompanyID},
      {"Staff.company_name", &c.Staff.CompanyName},
      {"Staff.created_at", &c.Staff.CreatedAt},
      {"Staff.display_name_google_sign_in", &c.Staff.DisplayNameGoogleSignIn},
      {"Staff.email", &c.Staff.Email},
      {"Staff.expired", &c.Staff.Expired},
      {"Staff.id_google_sign_in", &c.Staff.IDGoogleSignIn},
      {"Staff.is_active", &c.Staff.IsActive},
      {"Staff.is_login", &c.Staff.IsLogin},
      {"Staff.last_updated_at", &c.Staff.LastUpdatedAt},
      {"Staff.name", &c.Staff.Name},
      {"Staff.nip", &c.Staff.Nip},
      {"Staff.phone_number", &c.Staff.PhoneNumber},
      {"Staff.staff_id", &c.Staff.StaffID},
      {"Staff.token", &c.Staff.Token},
      {"TokenResponse.message", &c.TokenResponse.Message},
      {"TokenResponse.token", &c.TokenResponse.Token},
      {"TransAbsensiCheckDistanceResponse.current_distance", &c.TransAbsensiCheckDistanceResponse.CurrentDistance},
      {"TransAbsensiCheckDistanceResponse.max_distance", &c.TransAbsensiCheckDistanceResponse.MaxDistance},
      {"TransAbsensiCheckDistanceResponse.message", &c.TransAbsensiCheckDistanceResponse.Message},
      {"TransAbsensiCheckDistanceResponse.selfie", &c.TransAbsensiCheckDistanceResponse.Selfie},
      {"TransAbsensiCheckDistanceResponse.status", &c.TransAbsensiCheckDistanceResponse.Status},
      {"TransAbsensiCheckDistanceResponse.unit", &c.TransAbsensiCheckDistanceResponse.Unit},
      {"TransAbsensiCheckTimeAttendanceResponse.is_absen_clock_in",
       &c.TransAbsensiCheckTimeAttendanceResponse.IsAbsenClockIn},
      {"TransAbsensiCheckTimeAttendanceResponse.is_absen_clock_out",
       &c.TransAbsensiCheckTimeAttendanceResponse.IsAbsenClockOut},
      {"TransAbsensiCheckTimeAttendanceResponse.jam_clock_in", &c.TransAbsensiCheckTimeAttendanceResponse.JamClockIn},
      {"TransAbsensiCheckTimeAttendanceResponse.jam_clock_out",
       &c.TransAbsensiCheckTimeAttendanceResponse.JamClockOut},
      {"TransAbsensiCheckTimeAttendanceResponse.message", &c.TransAbsensiCheckTimeAttendanceResponse.Message},
      {"TransAbsensiCheckTimeAttendanceResponse.status", &c.TransAbsensiCheckTimeAttendanceResponse.Status},
      {"TransAbsensiResponse.message", &c.TransAbsensiResponse.Message},
      {"TransAbsensiResponse.status", &c.TransAbsensiResponse.Status},
  };
  // An exact comparison, row by row; a key such as "Staff.email" ends the search at its row, even
  // if that function is not set.
  for (const LeafEntry& e : leaves) {
    if (e.key == key) return leaf(*e.fn);
  }
  // Unknown keys give the same answer as an unset cost function, so the caller cannot tell the two
  // apart.
  return {0, false};
}

// Callers get only the const interface. Exceptions from parsing the schema or from a missing type
// pass through to them, so a returned pointer refers to a fully bound schema.
std::shared_ptr<const gql::execution::ExecutableSchema> NewExecutableSchema(Config cfg) {
  return std::make_shared<executableSchema>(std::move(cfg));
}

}  // namespace graph::generated
