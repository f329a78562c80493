#pragma once
// Recursive-descent parser for the whole GraphQL grammar (October 2021 edition): one pass over
// the source, linear in its size, no regular expressions. A failed parse gives exactly one error
// with its location and the code GRAPHQL_PARSE_FAILED, worded as the reference implementation
// words it ("Syntax Error: Expected Name, found <EOF>.").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"

namespace platform::graphql {

// The names a directive definition may list as its locations, in the grammar's order
// (schema::DirectiveLocation numbers them alike).
inline constexpr std::string_view kDirectiveLocationNames[] = {"QUERY",
                                                               "MUTATION",
                                                               "SUBSCRIPTION",
                                                               "FIELD",
                                                               "FRAGMENT_DEFINITION",
                                                               "FRAGMENT_SPREAD",
                                                               "INLINE_FRAGMENT",
                                                               "VARIABLE_DEFINITION",
                                                               "SCHEMA",
                                                               "SCALAR",
                                                               "OBJECT",
                                                               "FIELD_DEFINITION",
                                                               "ARGUMENT_DEFINITION",
                                                               "INTERFACE",
                                                               "UNION",
                                                               "ENUM",
                                                               "ENUM_VALUE",
                                                               "INPUT_OBJECT",
                                                               "INPUT_FIELD_DEFINITION"};

// Nesting allowed by default: selection sets, list and object values and list types count
// together; one level more is a syntax error, never a stack overflow.
inline constexpr uint32_t kDefaultMaxDepth = 1000;

struct ParseOptions {
  uint32_t max_depth = kDefaultMaxDepth;
  // Tokens allowed in the document (the end marker not counted); 0 means no limit.
  uint32_t max_tokens = 0;
  // The grammar asks for at least one definition; schema files (and callers that report an
  // empty document themselves) may allow a document with none.
  bool allow_empty = false;
};

struct ParseResult {
  std::shared_ptr<const ast::Document> document;  // null on failure
  std::optional<GraphQLError> error;              // set on failure

  explicit operator bool() const { return document != nullptr; }
};

// Parses a document (executable and type-system definitions are both accepted; validation
// decides what a context allows). The document keeps `source`.
ParseResult Parse(std::string source, const ParseOptions& options = {});

}  // namespace platform::graphql
