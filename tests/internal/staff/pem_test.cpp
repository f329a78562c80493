#include "internal/staff/pem.h"

#include <gtest/gtest.h>

namespace {

using internal::staff::FirstPemBlock;

TEST(Pem, FirstWellFormedBlock) {
  struct Case {
    const char* name;
    std::string data;
    const char* wantType;  // nullptr: no block
    std::string wantBytes;
  } cases[] = {
      {"plain", "-----BEGIN RSA PRIVATE KEY-----\nQUJD\n-----END RSA PRIVATE KEY-----\n", "RSA PRIVATE KEY", "ABC"},
      {"text before, CRLF, blanks in body", "junk\r\n-----BEGIN X-----\r\nQU JD\r\n\tREVG\r\n-----END X-----  \r\n",
       "X", "ABCDEF"},
      {"headers skipped", "-----BEGIN K-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\nQUJD\n-----END K-----", "K",
       "ABC"},
      {"line breaks inside a group and the padding", "-----BEGIN L-----\nQUJDRE\nVG\nQQ\r\n=\n=\n-----END L-----\n",
       "L", std::string("ABCDEF") + "A"},
      {"empty body", "-----BEGIN E-----\n-----END E-----\n", "E", ""},
      {"bad body skipped", "-----BEGIN A-----\n!!!!\n-----END A-----\n-----BEGIN B-----\nQUJD\n-----END B-----\n", "B",
       "ABC"},
      {"mismatched end skipped", "-----BEGIN A-----\nQUJD\n-----END Z-----\n-----BEGIN B-----\nQUJD\n-----END B-----\n",
       "B", "ABC"},
      {"begin line without dashes skipped",
       "-----BEGIN A\nQUJD\n-----END A-----\n-----BEGIN C-----\nQQ==\n-----END C-----", "C", "A"},
      {"text after end line", "-----BEGIN A-----\nQUJD\n-----END A----- x\n", nullptr, ""},
      {"no end", "-----BEGIN A-----\nQUJD\n", nullptr, ""},
      {"begin alone", "-----BEGIN A-----", nullptr, ""},
      {"not pem", "hello", nullptr, ""},
      {"empty", "", nullptr, ""},
      {"begin not at line start", "x-----BEGIN A-----\nQUJD\n-----END A-----\n", nullptr, ""},
      {"lower-case label kept", "-----BEGIN rsa private key-----\nQUJD\n-----END rsa private key-----\n",
       "rsa private key", "ABC"},
  };
  for (const auto& c : cases) {
    auto block = FirstPemBlock(c.data);
    if (c.wantType == nullptr) {
      EXPECT_FALSE(block) << c.name;
      continue;
    }
    ASSERT_TRUE(block) << c.name;
    EXPECT_EQ(block->type, c.wantType) << c.name;
    EXPECT_EQ(block->bytes, c.wantBytes) << c.name;
  }
}

}  // namespace
