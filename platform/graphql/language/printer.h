#pragma once
// Writes value literals back as GraphQL text, as the reference printer does: strings quoted with
// escapes (block strings too), lists "[a, b]", objects "{a: 1, b: 2}", variables "$v".
#include <string>
#include <string_view>

#include "platform/graphql/language/ast.h"

namespace platform::graphql {

void AppendValue(std::string& out, const ast::Value& value);
std::string PrintValue(const ast::Value& value);
// A GraphQL string literal for `text`, with the reference printer's escapes.
void AppendGraphQLString(std::string& out, std::string_view text);
// A type reference as written: "[Staff!]!".
std::string PrintType(const ast::Type& type);

}  // namespace platform::graphql
