/*
 * Builds two kinds of text for error messages. For hints, candidate names are filtered by length
 * and edit distance to the input, sorted nearest first, and the list is then phrased as a
 * question. For quoted literals, a recursive printer appends to one shared buffer and tests its
 * size as it goes, and a final cut brings the result to the limit. Nothing is kept between calls.
 */
#include "platform/graphql/validation/suggestions.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/encoding/ascii.h"
#include "platform/graphql/language/printer.h"

namespace platform::graphql::validation {

namespace {

// Works byte by byte, so the length stays the same and size differences taken before or after
// lowering agree.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = encoding::AsciiLower(c);
  return out;
}

// Optimal string alignment distance (Damerau-Levenshtein with adjacent swaps), giving up once
// the distance must exceed `threshold`.
std::optional<std::size_t> LexicalDistance(std::string_view input, std::string_view input_lower,
                                           std::string_view option, std::size_t threshold) {
  if (input == option) return 0;
  std::string option_lower = Lower(option);
  // A difference in case alone costs 1. Beyond this point both texts are lowered, so case adds
  // nothing to other edits: NMAE against name also costs 1, for the swap.
  if (input_lower == option_lower) return 1;
  std::string_view a = option_lower, b = input_lower;
  // The shorter text goes to b, which sets the length of the rows.
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > threshold) return std::nullopt;
  // Three rows are enough, as a cell looks back one row for plain edits and two for a swap; the
  // row number modulo 3 reuses them in turn.
  std::vector<std::size_t> rows[3] = {std::vector<std::size_t>(b.size() + 1), std::vector<std::size_t>(b.size() + 1),
                                      std::vector<std::size_t>(b.size() + 1)};
  for (std::size_t j = 0; j <= b.size(); ++j) rows[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::vector<std::size_t>& up = rows[(i - 1) % 3];
    std::vector<std::size_t>& current = rows[i % 3];
    std::size_t smallest = current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t cell = std::min({up[j] + 1, current[j - 1] + 1, up[j - 1] + cost});
      // Two adjacent letters swapped count as one edit. For name and nmae, i = 3 and j = 3 see m
      // and a crossed and take the cell two back on both axes, 0, plus 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cell = std::min(cell, rows[(i - 2) % 3][j - 2] + 1);
      }
      smallest = std::min(smallest, cell);
      current[j] = cell;
    }
    // Later rows build on this one or, through a swap, on the one before it, whose cells are at
    // most 1 lower. Neither path can come back under the threshold, so the rest need not be
    // computed.
    if (smallest > threshold) return std::nullopt;
  }
  std::size_t distance = rows[a.size() % 3][b.size()];
  if (distance > threshold) return std::nullopt;
  return distance;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Natural order: runs of digits compare by value.
int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      unsigned long long x = 0, y = 0;
      // Each loop takes at least one digit, so the scan always advances. Stopping once the value
      // reaches 2^60 keeps the next multiplication by ten from overflowing 64 bits.
      do {
        x = x * 10 + static_cast<unsigned>(a[i] - '0');
        ++i;
      } while (i < a.size() && IsDigit(a[i]) && x > 0 && x < (1ull << 60));
      do {
        y = y * 10 + static_cast<unsigned>(b[j] - '0');
        ++j;
      } while (j < b.size() && IsDigit(b[j]) && y > 0 && y < (1ull << 60));
      if (x != y) return x < y ? -1 : 1;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

std::vector<std::string> SuggestionList(std::string_view input, const std::vector<std::string_view>& options) {
  // Integer division rounds down and the 1 gives short inputs some room: 4 letters allow 2 edits,
  // 10 allow 5, and an empty input allows 1.
  std::size_t threshold = input.size() * 4 / 10 + 1;
  std::string input_lower = Lower(input);
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (std::string_view option : options) {
    // The option cannot be nearer than the difference of lengths.
    std::size_t gap = option.size() > input.size() ? option.size() - input.size() : input.size() - option.size();
    if (gap > threshold) continue;
    if (auto distance = LexicalDistance(input, input_lower, option, threshold)) {
      bool repeated = false;
      // An option listed twice keeps its single entry, so a hint does not offer the same name
      // again.
      for (auto& [d, name] : found) {
        if (name == option) {
          d = *distance;
          repeated = true;
        }
      }
      if (!repeated) found.emplace_back(*distance, option);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return NaturalCompare(x.second, y.second) < 0;
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [distance, name] : found) out.emplace_back(name);
  return out;
}

std::string DidYouMean(const std::vector<std::string>& suggestions, std::string_view sub_message) {
  if (suggestions.empty()) return {};
  std::string message = " Did you mean ";
  if (!sub_message.empty()) {
    message.append(sub_message);
    message.push_back(' ');
  }
  auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  if (suggestions.size() == 1) return message + quoted(suggestions[0]) + "?";
  if (suggestions.size() == 2) return message + quoted(suggestions[0]) + " or " + quoted(suggestions[1]) + "?";
  // With three or more, all but the last shown get a comma and the last gets "or". Seven
  // suggestions print the first four, then the fifth after "or", and drop the other two.
  std::size_t shown = std::min<std::size_t>(5, suggestions.size());
  for (std::size_t i = 0; i + 1 < shown; ++i) message += quoted(suggestions[i]) + ", ";
  return message + "or " + quoted(suggestions[shown - 1]) + "?";
}

namespace {

constexpr std::size_t kMaxErrorValueLength = encoding::kQuotedBytes;

// Prints into `out` until it holds more than the limit; the caller cuts the rest.
void AppendBounded(std::string& out, const ast::Value& value) {
  // Nested values share the buffer, so this test also ends the recursion. Brackets may stay open
  // on an early return, because the text is already over the limit and its tail will be cut.
  if (out.size() > kMaxErrorValueLength) return;
  switch (value.kind) {
    case ast::Kind::ListValue: {
      const auto& list = *ast::As<ast::ListValue>(&value);
      out.push_back('[');
      bool first = true;
      for (const ast::Value* item : list.values) {
        if (out.size() > kMaxErrorValueLength) return;
        if (!first) out += ", ";
        first = false;
        AppendBounded(out, *item);
      }
      out.push_back(']');
      return;
    }
    case ast::Kind::ObjectValue: {
      const auto& object = *ast::As<ast::ObjectValue>(&value);
      out.push_back('{');
      bool first = true;
      for (const ast::ObjectField* field : object.fields) {
        if (out.size() > kMaxErrorValueLength) return;
        if (!first) out += ", ";
        first = false;
        // One byte more than the limit is kept so that a long name still pushes the buffer over it
        // and the final cut takes place.
        out.append(field->name.value.substr(0, kMaxErrorValueLength + 1));
        out += ": ";
        AppendBounded(out, *field->value);
      }
      out.push_back('}');
      return;
    }
    case ast::Kind::StringValue: {
      const auto& string = *ast::As<ast::StringValue>(&value);
      // An oversized quoted string is clipped before it is escaped, which saves escaping all of a
      // large literal. Block strings go to the general printer whole.
      if (string.value.size() > kMaxErrorValueLength && !string.block) {
        AppendGraphQLString(out, string.value.substr(0, kMaxErrorValueLength + 1));
        return;
      }
      AppendValue(out, value);
      return;
    }
    default: AppendValue(out, value); return;
  }
}

}  // namespace

std::string PrintValueForError(const ast::Value& value) {
  std::string out;
  AppendBounded(out, value);
  return Shorten(out, kMaxErrorValueLength);
}

}  // namespace platform::graphql::validation
