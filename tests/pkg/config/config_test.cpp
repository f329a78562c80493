// Value typing, text and whole-number forms, environment override and file search.
#include <gtest/gtest.h>

#include <limits>

#include "pkg/config/loader.h"
#include "pkg/config/table.h"
#include "tests/pkg/config/helpers.h"

namespace {

using namespace pkg::config;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::WriteFile;

struct ValueCase {
  const char* yaml;  // the value as written after "v: "
  const char* text;  // Get
  int64_t whole;     // GetInt
};

TEST(ConfigTable, ValueForms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const ValueCase cases[] = {
      {"60", "60", 60},
      {"+60", "60", 60},
      {"-60", "-60", -60},
      {"0x3c", "60", 60},
      {"0o74", "60", 60},
      {"060", "60", 60},  // plain decimal in the core schema
      {"9223372036854775807", "9223372036854775807", kMax},
      {"-9223372036854775808", "-9223372036854775808", kMin},
      {"18446744073709551615", "18446744073709551615", kMax},
      {"60.9", "60.9", 60},
      {"-60.9", "-60.9", -60},
      {"60.", "60", 60},
      {"1.50", "1.5", 1},
      {".5", "0.5", 0},
      {"6e1", "60", 60},
      {"1e20", "100000000000000000000", kMax},
      {"1e-7", "0.0000001", 0},
      {"-0.0", "-0", 0},
      {"1e400", "+Inf", kMax},
      {"-.inf", "-Inf", kMin},
      {".NaN", "NaN", 0},
      {"true", "true", 1},
      {"True", "true", 1},
      {"FALSE", "false", 0},
      {"yes", "yes", 0},  // text in the core schema
      {"sixty", "sixty", 0},
      {"0x3g", "0x3g", 0},
      {"'60'", "60", 60},
      {"'0x3c'", "0x3c", 60},
      {"'60.00'", "60.00", 60},
      {"'60.'", "60.", 0},
      {"\"true\"", "true", 0},
      {"'~'", "~", 0},
      {"!!str 60", "60", 60},
      {"!!float 5", "5", 5},
      {"|\n  two\n  lines", "two\nlines\n", 0},
      {"~", "", 0},
      {"null", "", 0},
      {"", "", 0},
      {"[1, 2]", "", 0},
      {"{a: 1}", "", 0},
  };
  for (const auto& c : cases) {
    auto table = ParseTable(std::string("v: ") + c.yaml + "\n");
    ASSERT_FALSE(table.error) << c.yaml << ": " << table.error->message;
    const Value& v = table.value->at("v");
    EXPECT_EQ(TextOf(v), c.text) << c.yaml;
    EXPECT_EQ(IntOf(v), c.whole) << c.yaml;
  }
}

TEST(ConfigTable, RejectsWhatIsNotAMapping) {
  for (const char* yaml : {"", "# only a comment\n", "- a\n- b\n", "just text\n", "a: [1, 2\n", "a: b\n  c: d: e\n",
                           "a: !!int abc\n", "a: !!bool 1\n", "[[[[[[[[[[[[[[[["}) {
    auto table = ParseTable(yaml);
    EXPECT_TRUE(table.error) << yaml;
    EXPECT_FALSE(table.value) << yaml;
  }
  auto empty = ParseTable("{}");
  ASSERT_FALSE(empty.error);
  EXPECT_TRUE(empty.value->empty());
}

TEST(ConfigTable, KeysAreLowerCasedAndNonScalarKeysSkipped) {
  auto table = ParseTable("DBUSER: a\ndbPass: b\n? [x, y]\n: c\n60: d\n");
  ASSERT_FALSE(table.error);
  EXPECT_EQ(TextOf(table.value->at("dbuser")), "a");
  EXPECT_EQ(TextOf(table.value->at("dbpass")), "b");
  EXPECT_EQ(TextOf(table.value->at("60")), "d");
  EXPECT_EQ(table.value->size(), 3u);
}

TEST(ConfigTable, WholeTextParsing) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"60", 60},        {"60.00", 60},      {"0x3c", 60},  {"0X3C", 60},        {"074", 60},   {"0o74", 60},
      {"0b111100", 60},  {"-0x3c", -60},     {"+60", 60},   {"0", 0},            {"00", 0},     {"-0", 0},
      {"0x3c.0", 60},    {"60.", {}},        {"60.5", {}},  {"60.0.0", {}},      {".0", {}},    {"sixty", {}},
      {"", {}},          {"-", {}},          {"0x", {}},    {"08", {}},          {" 60", {}},   {"60 ", {}},
      {"1_000", {}},     {"--1", {}},        {"0x-1", {}},  {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", {}}, {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", {}}, {"0xffffffffffffffffff", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWholeText(c.text), c.want) << '"' << c.text << '"';
}

class ConfigLoader : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ConfigLoader, GetIntFromFileAndEnvironment) {
  WriteFile(dir_ / "config.yaml", "tokenExpiration: 60\nsecretkey: s3cret\n");
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  {
    ScopedEnv unset("TOKENEXPIRATION", std::nullopt);
    EXPECT_EQ(loader.GetInt("tokenExpiration"), 60);
    EXPECT_EQ(loader.Get("tokenExpiration"), "60");
  }
  const std::pair<const char*, int64_t> env_cases[] = {
      {"60", 60}, {"60.00", 60}, {"0x3c", 60}, {"sixty", 0}, {"60.", 0}, {"", 60} /* set but empty: the file */,
  };
  for (const auto& [text, want] : env_cases) {
    ScopedEnv env("TOKENEXPIRATION", text);
    EXPECT_EQ(loader.GetInt("tokenExpiration"), want) << '"' << text << '"';
    EXPECT_EQ(loader.GetInt("TOKENexpiration"), want) << '"' << text << '"';
  }
  EXPECT_EQ(loader.GetInt("missing"), 0);
  EXPECT_EQ(loader.Get("missing"), "");
  EXPECT_EQ(loader.GetInt("secretkey"), 0);
}

TEST_F(ConfigLoader, EnvironmentOverridesEveryLookup) {
  WriteFile(dir_ / "config.yaml", "dbuser: fromfile\nclockInFolder: /photos/in/\n");
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ScopedEnv clear("CLOCKINFOLDER", std::nullopt);
  {
    ScopedEnv empty("DBUSER", "");
    EXPECT_EQ(loader.Get("DBuser"), "fromfile");
  }
  {
    ScopedEnv set("DBUSER", "fromenv");
    EXPECT_EQ(loader.Get("DBuser"), "fromenv");
    EXPECT_EQ(loader.Get("dbuser"), "fromenv");
  }
  EXPECT_EQ(loader.Get("DBuser"), "fromfile");  // not cached
  EXPECT_EQ(loader.Get("clockinfolder"), "/photos/in/");
  {
    ScopedEnv set("CLOCKINFOLDER", "/elsewhere/");
    EXPECT_EQ(loader.Get("clockInFolder"), "/elsewhere/");
  }
  {
    ScopedEnv only_env("NOTINFILE", "0x10");
    EXPECT_EQ(loader.Get("notInFile"), "0x10");
    EXPECT_EQ(loader.GetInt("notInFile"), 16);
  }
}

TEST_F(ConfigLoader, KeysOfAnyCaseInTheFile) {
  for (const char* spelling : {"dbuser", "DBUSER", "DBuser"}) {
    WriteFile(dir_ / "config.yaml", std::string(spelling) + ": alice\n");
    Loader loader(dir_.path());
    ASSERT_FALSE(loader.Read());
    ScopedEnv unset("DBUSER", std::nullopt);
    EXPECT_EQ(loader.Get("DBuser"), "alice") << spelling;
  }
}

TEST_F(ConfigLoader, SearchOrder) {
  // config.json is tried first and read as YAML, whatever its extension says.
  WriteFile(dir_ / "config.yaml", "secretkey: fromyaml\n");
  WriteFile(dir_ / "config.json", "secretkey: fromjson\n");
  {
    Loader loader(dir_.path());
    ASSERT_FALSE(loader.Read());
    EXPECT_EQ(loader.File(), dir_ / "config.json");
    EXPECT_EQ(loader.Get("secretkey"), "fromjson");
  }
  // A directory in an earlier name's place is passed over.
  std::filesystem::remove(dir_ / "config.json");
  std::filesystem::create_directory(dir_ / "config.json");
  {
    Loader loader(dir_.path() + "/./");
    ASSERT_FALSE(loader.Read());
    EXPECT_EQ(loader.File(), dir_ / "config.yaml");
  }
  std::filesystem::remove(dir_ / "config.yaml");
  WriteFile(dir_ / "config.ini", "secretkey: fromini\n");
  WriteFile(dir_ / "config.toml", "secretkey: fromtoml\n");
  WriteFile(dir_ / "config", "secretkey: plain\n");
  {
    Loader loader(dir_.path());
    ASSERT_FALSE(loader.Read());
    EXPECT_EQ(loader.Get("secretkey"), "fromtoml");
  }
  std::filesystem::remove(dir_ / "config.ini");
  std::filesystem::remove(dir_ / "config.toml");
  {
    Loader loader(dir_.path());
    ASSERT_FALSE(loader.Read());
    EXPECT_EQ(loader.Get("secretkey"), "plain");
  }
}

TEST_F(ConfigLoader, ReadFailures) {
  {
    Loader loader(dir_.path());
    EXPECT_TRUE(loader.Read());  // no file
    EXPECT_EQ(loader.Snapshot(), nullptr);
    EXPECT_EQ(loader.Get("secretkey"), "");
  }
  WriteFile(dir_ / "config.yaml", "secretkey: [unclosed\n");
  {
    Loader loader(dir_.path());
    EXPECT_TRUE(loader.Read());
    EXPECT_EQ(loader.Snapshot(), nullptr);
  }
  WriteFile(dir_ / "config.yaml", std::string(kMaxFileBytes + 1, '#'));
  {
    Loader loader(dir_.path());
    EXPECT_TRUE(loader.Read());
  }
  // A FIFO in the file's place must not block the reader.
  std::filesystem::remove(dir_ / "config.yaml");
  ASSERT_EQ(::mkfifo((dir_ / "config.yaml").c_str(), 0600), 0);
  {
    Loader loader(dir_.path());
    EXPECT_TRUE(loader.Read());
  }
}

}  // namespace
