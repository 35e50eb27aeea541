#include <gtest/gtest.h>

#include "HostMatch.h"

namespace {

struct TMatchCase {
  const char* A;
  const char* B;
  bool Same;
};

class HostMatchTest : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(HostMatchTest, FoldsOnlyAsciiLetters) {
  const TMatchCase& c = GetParam();
  EXPECT_EQ(SameHost(c.A, c.B), c.Same) << '"' << c.A << "\" vs \"" << c.B << '"';
  EXPECT_EQ(SameHost(c.B, c.A), c.Same) << "the rule is symmetric";
}

// The window compares UTF-16 texts with the same rule.
TEST(HostMatchUtf16, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameHost(u"Office", u"oFFICE"));
  EXPECT_FALSE(SameHost(u"\u00C41", u"\u00E41"));  // Ä1 / ä1
  EXPECT_FALSE(SameHost(u"\uFF21", u"\uFF41"));    // full-width A / a
  EXPECT_FALSE(SameHost(u"abc", u"abc "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostMatchTest,
    ::testing::Values(TMatchCase{"ABC", "abc", true},
                      TMatchCase{"Host.Example", "hOST.eXAMPLE", true}, TMatchCase{"", "", true},
                      TMatchCase{"abc", "abc ", false}, TMatchCase{"abc", " abc", false},
                      TMatchCase{"\xC3\x84"
                                 "1",
                                 "\xC3\xA4"
                                 "1",
                                 false},                                  // Ä1 / ä1
                      TMatchCase{"\xEF\xBC\xA1", "\xEF\xBD\x81", false},  // full-width A / a
                      TMatchCase{"a-1_z", "A-1_Z", true},
                      TMatchCase{"[", "{",
                                 false},  // 0x5B and 0x7B differ by 0x20 but are no letters
                      TMatchCase{"@", "`", false}));

}  // namespace
