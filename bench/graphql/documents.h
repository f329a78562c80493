#pragma once
// Documents the parse and validation benchmarks share with each other and with documents.js.
#include <fstream>
#include <sstream>
#include <string>

namespace bench_graphql {

inline std::string IntrospectionQuery() {
  std::ifstream in(ABSENSI_SOURCE_DIR "/fuzz/corpus/graphql_parse/introspection.graphql", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Many fragments on Query spread together by one query. Keep in step with fragmentsDocument() in
// documents.js: both sides must read the same bytes.
inline std::string FragmentsDocument(size_t target_bytes) {
  std::string doc;
  std::string spreads;
  for (int i = 0; doc.size() < target_bytes; ++i) {
    std::string n = std::to_string(i);
    doc += "fragment F" + n + " on Query {\n";
    doc +=
        "  a" + n + ": staffGetByStaffId(staff_id: \"" + n + "\") { staff_id name email phone_number company_name }\n";
    doc += "  b" + n + ": staffListBySearch(search: \"s" + n + "\", page: " + n +
           ", maxPerPage: 10) @include(if: true) { nip ... on Staff { token expired } }\n";
    doc += "  c" + n +
           ": queryCheckDistance(M_StaffID: \"1\", M_CompanyID: \"2\", CurrentLatitude: \"-6.2\", "
           "CurrentLongitude: \"106.8\") { status message selfie }\n";
    doc += "}\n";
    spreads += "  ...F" + n + "\n";
  }
  return doc + "query Big {\n" + spreads + "}\n";
}

}  // namespace bench_graphql
