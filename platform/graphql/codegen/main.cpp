// graphql_codegen: writes the executable schema of a set of schema files, its object types read
// from the records they are bound to.
//   graphql_codegen --out DIR --source NAME=PATH... [--record TYPE=CXX_TYPE...] [--record-header H...]
//                   [--exec-namespace NS] [--exec-header REL] [--exec-source REL]
// NAME is how a file is known in messages and comments (graphqls/staff.graphqls); the texts are
// built into the source. Files are only rewritten when their text changes, so unchanged schemas
// rebuild nothing. Unsupported schema shapes, answered types without a record and load errors
// are printed as NAME:LINE: message, and the exit status is 1.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphql/codegen/emit.h"
#include "platform/graphql/codegen/plan.h"
#include "platform/graphql/schema/schema.h"

namespace {

namespace codegen = platform::graphql::codegen;
namespace fs = std::filesystem;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteIfChanged(const fs::path& path, const std::string& text) {
  std::string old;
  if (ReadFile(path.string(), old) && old == text) return true;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  fs::rename(tmp, path, ec);
  return !ec;
}

int Usage() {
  std::cerr << "usage: graphql_codegen --out DIR --source NAME=PATH... [--record TYPE=CXX_TYPE...]\n"
               "       [--record-header H...] [--exec-namespace NS] [--exec-header REL] [--exec-source REL]\n";
  return 2;
}

// "a=b" into its two sides; false without "=".
bool SplitPair(const std::string& value, std::string& left, std::string& right) {
  size_t eq = value.find('=');
  if (eq == std::string::npos) return false;
  left = value.substr(0, eq);
  right = value.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  codegen::Options options;
  codegen::Records records;
  std::string out_dir;
  std::string exec_source = "graph/generated/generated.cpp";
  std::vector<std::pair<std::string, std::string>> files;  // name, path
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    std::string left, right;
    if (arg == "--out") {
      out_dir = value;
    } else if (arg == "--source") {
      if (!SplitPair(value, left, right)) return Usage();
      files.emplace_back(left, right);
    } else if (arg == "--record") {
      if (!SplitPair(value, left, right)) return Usage();
      records[left] = right;
    } else if (arg == "--record-header") {
      options.record_headers.push_back(value);
    } else if (arg == "--exec-namespace") {
      options.exec_namespace = value;
    } else if (arg == "--exec-header") {
      options.exec_header = value;
    } else if (arg == "--exec-source") {
      exec_source = value;
    } else {
      return Usage();
    }
  }
  if (out_dir.empty() || files.empty()) return Usage();

  std::vector<std::string> texts(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ReadFile(files[i].second, texts[i])) {
      std::cerr << files[i].second << ": cannot read\n";
      return 1;
    }
    options.sources.push_back({files[i].first, texts[i]});
  }
  const std::vector<platform::graphql::schema::Source>& sources = options.sources;

  platform::graphql::schema::BuildResult built = platform::graphql::schema::Schema::Build(sources);
  if (!built.schema) {
    for (const auto& e : built.errors) std::cerr << e.ToString() << "\n";
    return 1;
  }
  codegen::Plan plan = codegen::MakePlan(*built.schema, sources, records);
  if (!plan.errors.empty()) {
    for (const std::string& e : plan.errors) std::cerr << e << "\n";
    return 1;
  }
  fs::path out(out_dir);
  if (!WriteIfChanged(out / options.exec_header, codegen::EmitHeader(plan, options)) ||
      !WriteIfChanged(out / exec_source, codegen::EmitSource(plan, options))) {
    std::cerr << out_dir << ": cannot write the generated files\n";
    return 1;
  }
  return 0;
}
