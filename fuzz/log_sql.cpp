// The SQL log's formatting over arbitrary statement texts and arguments of every kind, in both
// formats: the json entry is one line that parses, with every argument in its array.
// Input: the statement, then for each argument a NUL byte, a kind byte and the payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "pkg/database/database.h"
#include "platform/log/log.h"

using pkg::database::LogArg;

namespace {

LogArg MakeArg(uint8_t kind, std::string_view payload) {
  int64_t n = 0;
  double d = 0;
  std::memcpy(&n, payload.data(), payload.size() < 8 ? payload.size() : 8);
  std::memcpy(&d, payload.data(), payload.size() < 8 ? payload.size() : 8);
  switch (kind % 12) {
    case 0: return std::optional<double>(d);
    case 1: return std::optional<double>();
    case 2: return n;
    case 3: return std::optional<bool>(n & 1);
    case 4: return std::optional<bool>();
    case 5: return static_cast<bool>(n & 1);
    case 6: return static_cast<int>(n);
    case 7: return std::optional<int64_t>(n);
    case 8: return std::optional<int64_t>();
    case 9: return std::optional<std::string>(std::string(payload));
    case 10: return std::optional<std::string>();
    default: return std::string(payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string_view query = in.substr(0, cut);
  std::vector<LogArg> args;
  while (cut != std::string_view::npos && cut + 1 < in.size() && args.size() < 64) {
    uint8_t kind = static_cast<uint8_t>(in[cut + 1]);
    size_t next = in.find('\0', cut + 2);
    args.push_back(
        MakeArg(kind, in.substr(cut + 2, next == std::string_view::npos ? std::string_view::npos : next - cut - 2)));
    cut = next;
  }
  std::string out = pkg::database::FormatSQL(query, args);

  // Without arguments the placeholders vanish; without placeholders the text stays as it is.
  std::string bare;
  for (char c : query) {
    if (c != '?') bare.push_back(c);
  }
  if (args.empty() && out != bare) std::abort();
  if (query.find('?') == std::string_view::npos && out != query) std::abort();
  if (out.size() < bare.size()) std::abort();

  std::string args_json = pkg::database::ArgsJson(args);
  const platform::log::Field fields[] = {{"sql", query}, {"args", args_json, true}};
  std::string entry = platform::log::JsonEntry({platform::log::Level::kInfo, "statement", {"r"}, fields}, 0);
  if (entry.find('\n') != entry.size() - 1) std::abort();
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(entry, ec);
  if (ec || !v.is_object() || v.as_object().at("args").as_array().size() != args.size()) std::abort();
  return 0;
}
