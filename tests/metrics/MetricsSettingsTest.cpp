// Section [metrics] of the settings file: off unless switched on, loopback by default, and any
// bad value falls back with one line.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "IniFile.h"
#include "MetricsSettings.h"
#include "MetricsTexts.h"

namespace {

// Collects the lines ReadMetricsSettings writes. The writer captures this, so it must not outlive
// its TLines.
struct TLines {
  std::vector<std::string> Lines;
  TLineWriter Writer() {
    return [this](std::string_view line) { Lines.emplace_back(line); };
  }
};

TEST(MetricsSettings, OffOnLoopbackWithoutTheSection) {
  TLines lines;
  const TMetricsSettings settings =
      ReadMetricsSettings(TIniFile("[config]\nformwidth=900\nenabled=1\n"), lines.Writer());
  EXPECT_FALSE(settings.Enabled);
  EXPECT_EQ(settings.Listen, (TListenAddress{"127.0.0.1", 9464}));
  EXPECT_TRUE(lines.Lines.empty());
}

// A section text and the settings it must give.
struct TGoodCase {
  const char* Name;
  const char* Section;
  TMetricsSettings Expected;
};

void PrintTo(const TGoodCase& c, std::ostream* out) {
  *out << c.Name;
}

class GoodValues : public testing::TestWithParam<TGoodCase> {};

TEST_P(GoodValues, AreTakenSilently) {
  TLines lines;
  EXPECT_EQ(ReadMetricsSettings(TIniFile(GetParam().Section), lines.Writer()), GetParam().Expected);
  EXPECT_TRUE(lines.Lines.empty());
}

// Section and key names match without regard to case, and blanks and CR are trimmed. An IPv6 host
// is bracketed in the file but stored bare. listen is read even when metrics are off, and of two
// [metrics] sections the first decides.
INSTANTIATE_TEST_SUITE_P(
    Sections, GoodValues,
    testing::Values(TGoodCase{"EnabledOnly", "[metrics]\nenabled=1\n", {true, {"127.0.0.1", 9464}}},
                    TGoodCase{"Disabled",
                              "[metrics]\nenabled=0\nlisten=0.0.0.0:80\n",
                              {false, {"0.0.0.0", 80}}},
                    TGoodCase{"CaseAndBlanks",
                              "[Metrics]\r\n ENABLED = 1 \r\nListen= 192.0.2.7:65535\r\n",
                              {true, {"192.0.2.7", 65535}}},
                    TGoodCase{"IPv6Loopback",
                              "[metrics]\nenabled=1\nlisten=[::1]:9464\n",
                              {true, {"::1", 9464}}},
                    TGoodCase{"IPv6Any", "[metrics]\nlisten=[::]:1\n", {false, {"::", 1}}},
                    TGoodCase{"FirstSectionCounts",
                              "[metrics]\nenabled=1\n[metrics]\nenabled=0\n",
                              {true, {"127.0.0.1", 9464}}}),
    [](const testing::TestParamInfo<TGoodCase>& info) { return std::string(info.param.Name); });

struct TBadCase {
  const char* Name;
  const char* Key;
  const char* Value;
};

void PrintTo(const TBadCase& c, std::ostream* out) {
  *out << c.Name;
}

class BadValues : public testing::TestWithParam<TBadCase> {};

// Each case pairs the bad key with a good value for the other key, so the test also shows that one
// bad value does not spoil the rest.
TEST_P(BadValues, FallBackWithOneLine) {
  const TBadCase& c = GetParam();
  const std::string other = std::string(c.Key) == "enabled" ? "listen=[::1]:9000" : "enabled=1";
  TLines lines;
  const TMetricsSettings settings = ReadMetricsSettings(
      TIniFile("[metrics]\n" + std::string(c.Key) + "=" + c.Value + "\n" + other + "\n"),
      lines.Writer());
  // A bad enabled falls back to off while listen=[::1]:9000 is still taken; a bad listen falls
  // back to the default-constructed address while enabled=1 stays on.
  const bool badEnabled = std::string(c.Key) == "enabled";
  EXPECT_EQ(settings.Enabled, !badEnabled) << "the other key is still read";
  EXPECT_EQ(settings.Listen, (badEnabled ? TListenAddress{"::1", 9000} : TListenAddress{}));
  ASSERT_EQ(lines.Lines.size(), 1u);
  // The single line carries the key, the value as written and the text of the value used instead.
  EXPECT_EQ(lines.Lines[0],
            BadMetricsSettingLine(c.Key, c.Value, badEnabled ? "0" : "127.0.0.1:9464"));
}

// Refused here: a missing port or one outside 1..65535, a port that is not plain digits, an empty
// host, a name, an unbracketed IPv6 host, a zone, brackets around IPv4, the short IPv4 form and
// non-ASCII text.
INSTANTIATE_TEST_SUITE_P(Values, BadValues,
                         testing::Values(TBadCase{"EnabledTwo", "enabled", "2"},
                                         TBadCase{"EnabledWord", "enabled", "yes"},
                                         TBadCase{"EnabledEmpty", "enabled", ""},
                                         TBadCase{"NoPort", "listen", "127.0.0.1"},
                                         TBadCase{"PortZero", "listen", "127.0.0.1:0"},
                                         TBadCase{"PortTooLarge", "listen", "127.0.0.1:65536"},
                                         TBadCase{"PortNotANumber", "listen", "127.0.0.1:http"},
                                         TBadCase{"PortSigned", "listen", "127.0.0.1:+80"},
                                         // No host must never mean every interface.
                                         TBadCase{"NoHost", "listen", ":9464"},
                                         TBadCase{"HostName", "listen", "localhost:9464"},
                                         TBadCase{"IPv6WithoutBrackets", "listen", "::1:9464"},
                                         TBadCase{"IPv6WithZone", "listen", "[fe80::1%eth0]:9464"},
                                         TBadCase{"IPv4InBrackets", "listen", "[127.0.0.1]:9464"},
                                         TBadCase{"ShortIPv4", "listen", "127.1:9464"},
                                         TBadCase{"Chinese", "listen", "本机:9464"}),
                         [](const testing::TestParamInfo<TBadCase>& info) {
                           return std::string(info.param.Name);
                         });

// Text brackets an IPv6 host so the port's colon stays apart from the address, and
// ParseListenAddress removes the brackets again.
TEST(MetricsSettings, AddressesPrintAsTheyAreWritten) {
  EXPECT_EQ((TListenAddress{"127.0.0.1", 9464}).Text(), "127.0.0.1:9464");
  EXPECT_EQ((TListenAddress{"::1", 9464}).Text(), "[::1]:9464");
  EXPECT_EQ(ParseListenAddress("[2001:db8::5]:8080"), (TListenAddress{"2001:db8::5", 8080}));
}

}  // namespace
