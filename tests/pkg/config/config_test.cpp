// Value typing, text and whole-number forms, environment override and file search.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>

#include "pkg/config/config.h"
#include "pkg/config/loader.h"
#include "pkg/config/table.h"
#include "tests/pkg/config/helpers.h"

namespace {

using namespace pkg::config;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::WriteFile;

// One YAML spelling with both readings, since text and whole-number conversion follow separate
// rules: 60.9 stays 60.9 as text but is 60 as a number.
struct ValueCase {
  const char* yaml;  // the value as written after "v: "
  const char* text;  // Get
  int64_t whole;     // GetInt
};

// Whole numbers are cut toward zero, so -60.9 gives -60, and values beyond int64 stop at the
// nearest limit, so 1e20 gives the maximum. Text that is no number, null and collections give 0.
// Quoting matters: plain 60. is a float and reads as 60, while '60.' is text and must pass the
// stricter whole-text rules, which refuse it and yield 0.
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

// Failure sets error and leaves value empty, be it for broken syntax, a root that is not a mapping
// or a tag its value does not fit, such as !!int abc.
TEST(ConfigTable, RejectsWhatIsNotAMapping) {
  for (const char* yaml : {"", "# only a comment\n", "- a\n- b\n", "just text\n", "a: [1, 2\n", "a: b\n  c: d: e\n",
                           "a: !!int abc\n", "a: !!bool 1\n", "[[[[[[[[[[[[[[[["}) {
    auto table = ParseTable(yaml);
    EXPECT_TRUE(table.error) << yaml;
    EXPECT_FALSE(table.value) << yaml;
  }
  // An explicit empty mapping is valid, unlike empty text, which has no mapping at all.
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
  // Four entries are written but three remain: the one keyed by [x, y] is dropped without an
  // error, and the number 60 is kept under its text.
  EXPECT_EQ(table.value->size(), 3u);
}

// A leading zero means octal here, unlike in a plain YAML scalar: 074 is 7 * 8 + 4 = 60, and 08 is
// refused because 8 is no octal digit. A fraction is accepted only as a point followed by zeros,
// so 60.00 passes and 60. does not. Numbers out of range give nothing instead of stopping at the
// limit.
TEST(ConfigTable, WholeTextParsing) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"60", 60},
      {"60.00", 60},
      {"0x3c", 60},
      {"0X3C", 60},
      {"074", 60},
      {"0o74", 60},
      {"0b111100", 60},
      {"-0x3c", -60},
      {"+60", 60},
      {"0", 0},
      {"00", 0},
      {"-0", 0},
      {"0x3c.0", 60},
      {"60.", {}},
      {"60.5", {}},
      {"60.0.0", {}},
      {".0", {}},
      {"sixty", {}},
      {"", {}},
      {"-", {}},
      {"0x", {}},
      {"08", {}},
      {" 60", {}},
      {"60 ", {}},
      {"1_000", {}},
      {"--1", {}},
      {"0x-1", {}},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", {}},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", {}},
      {"0xffffffffffffffffff", {}},
  };
  // Comparing optionals keeps a parsed 0 apart from a refusal, which GetInt cannot do because it
  // returns 0 for both.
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
  // A variable that is set wins even when it does not parse: sixty gives 0, not the file's 60. An
  // empty one counts as unset, and the file is used.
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
    // The key need not be in the file. Get returns the variable's text unchanged, while GetInt
    // parses it: 0x10 is 16.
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
    // The extra /./ checks that File reports a cleaned path, equal to the one built from the plain
    // folder name.
    Loader loader(dir_.path() + "/./");
    ASSERT_FALSE(loader.Read());
    EXPECT_EQ(loader.File(), dir_ / "config.yaml");
  }
  std::filesystem::remove(dir_ / "config.yaml");
  // Of these three, config.toml is taken before config.ini and before the name without an
  // extension, which is reached once both others are gone.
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
  // No writer opens this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "config.yaml").c_str(), 0600), 0);
  {
    Loader loader(dir_.path());
    EXPECT_TRUE(loader.Read());
  }
}

}  // namespace

namespace {

// The token secret from a file (a service manager's credential): read at each use, one closing
// line end dropped, winning over secretkey; a file that cannot be read gives no secret.
TEST_F(ConfigLoader, TokenSecretFromAFile) {
  // Both variables are cleared because either would override the file written below.
  ScopedEnv key_env("SECRETKEY", std::nullopt), file_env("SECRETKEYFILE", std::nullopt);
  const std::string secret_file = dir_ / "secretkey";
  WriteFile(dir_ / "config.yaml", "secretkey: inline\nsecretkeyFile: " + secret_file + "\n");
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ConfigReader reader(&loader);
  struct Case {
    const char* content;
    const char* secret;
  };
  // Just one line end is dropped, with \r\n counting as one: two newlines leave one in the secret,
  // and spaces stay. A file holding a lone newline gives an empty secret without an error, so
  // callers must look at value as well as error.
  for (Case c : {Case{"s3cret\n", "s3cret"}, Case{"s3cret", "s3cret"}, Case{"s3cret\r\n", "s3cret"},
                 Case{"s3cret\n\n", "s3cret\n"}, Case{" spaced secret \n", " spaced secret "}, Case{"\n", ""}}) {
    // The loader is not read again between cases: the configuration holds just the path, so a new
    // secret is seen without a reload.
    WriteFile(secret_file, c.content);
    TokenSecret got = ReadTokenSecret(reader);
    EXPECT_EQ(got.value, c.secret) << '"' << c.content << '"';
    EXPECT_FALSE(got.error) << got.error->message;
    EXPECT_TRUE(got.from_file);
  }

  // A file that has not changed for a while is kept by the reading thread; a rewrite of the same
  // size is still seen at the next use.
  WriteFile(secret_file, "first\n");
  // Waits until the file counts as unchanged, so the two reads below can fill the kept copy and
  // then use it. Both contents are 6 bytes long, so a check on size alone would miss the rewrite.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(ReadTokenSecret(reader).value, "first");
  EXPECT_EQ(ReadTokenSecret(reader).value, "first");
  WriteFile(secret_file, "other\n");
  EXPECT_EQ(ReadTokenSecret(reader).value, "other");

  std::filesystem::remove(secret_file);
  // The inline secretkey is still configured but does not serve as a fallback: once a file is
  // named, a failure to read it yields no secret.
  TokenSecret missing = ReadTokenSecret(reader);
  EXPECT_EQ(missing.value, "");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message, "open " + secret_file + ": no such file or directory");

  // 70 << 10 is 71680 bytes. Too large a file is refused whole, not cut to the limit.
  WriteFile(secret_file, std::string(70 << 10, 'x'));
  TokenSecret large = ReadTokenSecret(reader);
  EXPECT_EQ(large.value, "");
  ASSERT_TRUE(large.error);
  EXPECT_NE(large.error->message.find("larger than"), std::string::npos) << large.error->message;

  // Without secretkeyFile (here emptied through the environment) the inline secret holds.
  ScopedEnv no_file("SECRETKEYFILE", std::nullopt);
  // The reader points at the same loader, so reading the rewritten file again changes what it
  // sees.
  WriteFile(dir_ / "config.yaml", "secretkey: inline\n");
  ASSERT_FALSE(loader.Read());
  TokenSecret inline_secret = ReadTokenSecret(reader);
  EXPECT_EQ(inline_secret.value, "inline");
  EXPECT_FALSE(inline_secret.from_file);
}

// What start-up and reloads say about the secret's sources; the secret itself is never written.
// No configuration is loaded in this process, so the settings come from the environment.
TEST_F(ConfigLoader, CheckSettingsNamesTheSecretsSource) {
  // An unset lifetime adds no message, so the log in these cases is about the secret alone.
  ScopedEnv lifetime("TOKENEXPIRATION", std::nullopt);
  const std::string secret_file = dir_ / "secretkey";
  struct Case {
    std::optional<std::string> key, file, content;  // content nullopt: no file there
    bool ok;
    // A fragment the log must contain; an empty string demands an empty log.
    const char* log;
  };
  const Case cases[] = {
      {"inline", std::nullopt, std::nullopt, true, ""},
      {std::nullopt, std::nullopt, std::nullopt, false,
       "config: secretkey is empty: no token is issued or accepted until it is set\n"},
      {std::nullopt, secret_file, "from file\n", true, ""},
      {"inline", secret_file, "from file\n", true,
       "config: secretkey is ignored: the token secret is read from secretkeyFile\n"},
      {std::nullopt, secret_file, std::nullopt, false, "no such file or directory: no token is issued or accepted"},
      {std::nullopt, secret_file, "\n", false, " is empty: no token is issued or accepted until it holds the secret\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv key("SECRETKEY", c.key), file("SECRETKEYFILE", c.file);
    // Clears the previous case's file first; removing a path that does not exist is no error.
    std::filesystem::remove(secret_file);
    if (c.content) WriteFile(secret_file, *c.content);
    ::testing::internal::CaptureStderr();
    const bool ok = CheckSettings();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << log;
    if (*c.log == '\0')
      EXPECT_EQ(log, "");
    else
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // The file's content must not leak into the log. The expected messages say "read from
    // secretkeyFile", which does not contain "from file", so they do not trip this check.
    EXPECT_EQ(log.find("from file"), std::string::npos) << log;
  }
}

}  // namespace
