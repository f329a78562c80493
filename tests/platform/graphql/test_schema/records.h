#pragma once
// The record echo.graphqls's Reply is read from.
#include <cstdint>
#include <optional>
#include <string>

namespace test_schema {

struct Reply {
  std::string text;
  std::optional<std::string> tag;
  std::optional<int64_t> times;
  std::optional<bool> loud;
};

}  // namespace test_schema
