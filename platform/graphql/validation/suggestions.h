#pragma once
// Pieces the rules' messages share: "Did you mean" lists ranked by lexical distance, shortened
// names, and values and types printed as the reference implementation prints them in errors.
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding/shorten.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"

namespace platform::graphql::validation {

// The options close enough to `input` (an edit distance within 40% of its length, a change of
// letter case counting as one edit), nearest first, ties in natural order.
std::vector<std::string> SuggestionList(std::string_view input, const std::vector<std::string_view>& options);

// " Did you mean "a", "b", or "c"?" (at most five), with `sub_message` after "mean" when given;
// empty for no suggestions.
std::string DidYouMean(const std::vector<std::string>& suggestions, std::string_view sub_message = {});

// Every name or value a message quotes from the document or the variables goes through it.
using encoding::Shorten;

// A value literal as written in GraphQL, shortened as Shorten does.
std::string PrintValueForError(const ast::Value& value);

// "[Staff!]!"
inline std::string TypeString(const schema::Type* type) { return type == nullptr ? std::string() : type->ToString(); }

}  // namespace platform::graphql::validation
