#pragma once
// Names of generated C++ from schema names.
#include <string>
#include <string_view>

namespace platform::graphql::codegen {

// The exported form of a schema name: words split at underscores and case changes, each word
// capitalised, common initialisms in capitals (staff_id -> StaffID, staffGetByStaffId ->
// StaffGetByStaffID, queryCheckDistance -> QueryCheckDistance).
std::string ExportedName(std::string_view name);

// TransAbsensiResponse -> trans_absensi_response.
std::string SnakeName(std::string_view name);

// TransAbsensiResponse -> transAbsensiResponse.
std::string LowerFirst(std::string_view name);

// The name itself, or with a trailing underscore when it is a C++ keyword or one of the names
// generated functions give their own locals.
std::string Identifier(std::string_view name);

}  // namespace platform::graphql::codegen
