#pragma once
// The schema texts built into the server, in load order: schema.graphqls (empty),
// staff.graphqls, transabsensi.graphqls.
#include <string_view>
#include <vector>

#include "platform/graphql/schema/schema.h"

namespace graphqls {

extern const std::string_view kSchema;
extern const std::string_view kStaff;
extern const std::string_view kTransabsensi;

// {name, text} for each file in load order; the texts live for the whole run.
const std::vector<platform::graphql::schema::Source>& Sources();

}  // namespace graphqls
