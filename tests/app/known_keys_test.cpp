// The one list of configuration keys: the README's settings table and the list name the same
// keys, and a misspelt key finds the one meant.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "app/known_keys.h"

namespace {

// The keys in the first cell of each row of the README's settings table ("| `DBuser`, `DBpass` |").
std::set<std::string> ReadmeKeys() {
  std::ifstream in(std::string(ABSENSI_SOURCE_DIR) + "/README.md");
  std::set<std::string> keys;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("| Key |")) in_table = true;
    if (!in_table) continue;
    if (!line.starts_with("|")) break;
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    static const std::regex key("`([A-Za-z0-9_]+)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), key), end; it != end; ++it) keys.insert((*it)[1]);
  }
  return keys;
}

TEST(KnownKeys, AreTheReadmeTableKeys) {
  const std::set<std::string> readme = ReadmeKeys();
  ASSERT_FALSE(readme.empty()) << "no settings table in README.md";
  std::set<std::string> known(app::KnownKeys().begin(), app::KnownKeys().end());
  for (const std::string& key : known) EXPECT_TRUE(readme.contains(key)) << key << " has no row in README.md";
  for (const std::string& key : readme) EXPECT_TRUE(known.contains(key)) << key << " is missing in app/known_keys.cpp";
}

TEST(KnownKeys, NearestOfAMisspeltKey) {
  struct Case {
    const char* key;
    std::optional<std::string_view> nearest;
  };
  for (const Case& c : std::initializer_list<Case>{{"dbpasword", "DBpass"},
                                                   {"idletimout", "idleTimeout"},
                                                   {"clockinfolders", "clockInFolder"},
                                                   {"secretkeys", "secretkey"},
                                                   {"listenaddress", "listenAddr"},
                                                   {"colour", std::nullopt}}) {
    EXPECT_FALSE(app::IsKnownKey(c.key)) << c.key;
    EXPECT_EQ(app::NearestKnownKey(c.key), c.nearest) << c.key;
  }
  EXPECT_TRUE(app::IsKnownKey("dbpass"));
  EXPECT_TRUE(app::IsKnownKey("CLOCKINFOLDER"));
}

}  // namespace
