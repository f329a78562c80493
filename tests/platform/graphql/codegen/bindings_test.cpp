// Bindings as the generator writes them, for a schema of the tests' own: the schema text built in
// byte for byte, and each field answered from the member of its name of the bound record.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>

#include "platform/graphql/transport/server.h"
#include "tests/platform/graphql/test_schema/resolvers.h"
#include "tests/support/run_until_done.h"

namespace {

namespace gql = platform::graphql;

TEST(GeneratedBindings, SchemaTextIsBuiltInByteForByte) {
  const char* name = "tests/platform/graphql/test_schema/echo.graphqls";
  std::ifstream in(std::string(ABSENSI_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  ASSERT_EQ(test_schema::generated::Sources().size(), 1u);
  EXPECT_EQ(test_schema::generated::Sources()[0].name, name);
  EXPECT_EQ(test_schema::generated::Sources()[0].text, file.str());
  EXPECT_NE(file.str().find("\t"), std::string::npos);  // the escapes the text needs are all there
  EXPECT_NE(file.str().find("\\backslashes\\"), std::string::npos);
}

TEST(GeneratedBindings, FieldsReadTheRecordsMembers) {
  auto root = std::make_shared<test_schema::Root>();
  gql::transport::Server server(test_schema::Executable(root));
  auto run = [&](std::string query) {
    gql::transport::RawParams params;
    params.query = std::move(query);
    gql::transport::Prepared prepared = server.Prepare(params);
    if (!prepared.operation) return gql::transport::Server::ResponseJson(prepared.errors, "null");
    boost::asio::io_context io;
    return tests::support::RunUntilDone(io, server.Execute(*prepared.operation, nullptr)).body;
  };
  EXPECT_EQ(run(R"({ echo(times: 2, text: "a\"b") { __typename text tag times loud } })"),
            R"({"data":{"echo":{"__typename":"Reply","text":"a\"b","tag":null,"times":2,"loud":null}}})");
  EXPECT_EQ(run(R"({ echo(text: "t", tag: "g", loud: false) { loud tag } })"),
            R"({"data":{"echo":{"loud":false,"tag":"g"}}})");
  EXPECT_EQ(run(R"({ echo(text: "fail") { text } })"),
            R"({"errors":[{"message":"refused: fail","path":["echo"]}],"data":null})");
  EXPECT_EQ(run(R"(mutation { shout(text: "x") { text } })"),
            R"({"errors":[{"message":"shout refused","path":["shout"]}],"data":null})");
  EXPECT_EQ(root->queries.load(), 3);
  EXPECT_EQ(root->mutations.load(), 1);
}

}  // namespace
