#pragma once
// The two files written from a plan: the header of the executable schema (resolver interfaces,
// complexity table, construction) and its source (the schema texts, argument coercion, field
// functions, marshallers reading the bound records, binding table, complexity lookup).
#include <span>
#include <string>
#include <vector>

#include "platform/graphql/codegen/plan.h"
#include "platform/graphql/schema/schema.h"

namespace platform::graphql::codegen {

struct Options {
  std::string exec_namespace = "graph::generated";
  std::string exec_header = "graph/generated/generated.h";
  std::vector<std::string> record_headers;  // declare the bound records, e.g. "internal/staff/staff.h"
  std::vector<schema::Source> sources;      // the schema files in load order; their texts are built in
};

std::string EmitHeader(const Plan& plan, const Options& options);
std::string EmitSource(const Plan& plan, const Options& options);

}  // namespace platform::graphql::codegen
