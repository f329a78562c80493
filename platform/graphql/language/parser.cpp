#include "platform/graphql/language/parser.h"
namespace platform::graphql {
ParseResult Parse(std::string, const ParseOptions&) {
  ParseResult r;
  r.error = GraphQLError("Syntax Error: not implemented yet.");
  return r;
}
}  // namespace platform::graphql
