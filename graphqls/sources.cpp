/*
 * Exposes the embedded schema texts as string views and as a list of named sources. Each array
 * comes with its own size, so no text is measured by searching for a terminating zero.
 */
#include "graphqls/sources.h"

#include <cstddef>

namespace graphqls {

namespace embedded {
extern const char k_schema[];
extern const std::size_t k_schema_size;
extern const char k_staff[];
extern const std::size_t k_staff_size;
extern const char k_transabsensi[];
extern const std::size_t k_transabsensi_size;
}  // namespace embedded

// The sizes are not visible here, so these views may be filled during start-up; Sources() reads
// the arrays directly and does not depend on that order.
const std::string_view kSchema(embedded::k_schema, embedded::k_schema_size);
const std::string_view kStaff(embedded::k_staff, embedded::k_staff_size);
const std::string_view kTransabsensi(embedded::k_transabsensi, embedded::k_transabsensi_size);

const std::vector<platform::graphql::schema::Source>& Sources() {
  // Built on first use from the constant-initialised arrays, never changed: safe to share.
  static const std::vector<platform::graphql::schema::Source> sources = {
      {"graphqls/schema.graphqls", std::string_view(embedded::k_schema, embedded::k_schema_size)},
      {"graphqls/staff.graphqls", std::string_view(embedded::k_staff, embedded::k_staff_size)},
      {"graphqls/transabsensi.graphqls", std::string_view(embedded::k_transabsensi, embedded::k_transabsensi_size)},
  };
  return sources;
}

}  // namespace graphqls
