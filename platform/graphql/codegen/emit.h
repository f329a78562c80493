#pragma once
// The three files written from a plan: the result records, the header of the executable schema
// (resolver interfaces, complexity table, construction) and its source (argument coercion, field
// functions, marshallers, binding table, complexity lookup).
#include <span>
#include <string>
#include <vector>

#include "platform/graphql/codegen/plan.h"

namespace platform::graphql::codegen {

struct Options {
  std::string model_namespace = "graph::model";
  std::string model_header = "graph/model/models_gen.h";
  std::string exec_namespace = "graph::generated";
  std::string exec_header = "graph/generated/generated.h";
  std::string sources_header;  // declares the schema texts, e.g. "graphqls/sources.h"
  std::string sources_call;    // the expression giving them, e.g. "graphqls::Sources()"
  std::vector<std::string> source_names;
};

std::string EmitModels(const Plan& plan, const Options& options);
std::string EmitHeader(const Plan& plan, const Options& options);
std::string EmitSource(const Plan& plan, const Options& options);

}  // namespace platform::graphql::codegen
