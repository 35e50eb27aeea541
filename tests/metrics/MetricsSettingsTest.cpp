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

struct Lines {
  std::vector<std::string> lines;
  TLineWriter Writer() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(MetricsSettings, OffOnLoopbackWithoutTheSection) {
  Lines lines;
  const TMetricsSettings settings =
      ReadMetricsSettings(TIniFile("[config]\nformwidth=900\nenabled=1\n"), lines.Writer());
  EXPECT_FALSE(settings.Enabled);
  EXPECT_EQ(settings.Listen, (TListenAddress{"127.0.0.1", 9464}));
  EXPECT_TRUE(lines.lines.empty());
}

struct GoodCase {
  const char* name;
  const char* section;
  TMetricsSettings expected;
};

void PrintTo(const GoodCase& c, std::ostream* out) {
  *out << c.name;
}

class GoodValues : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodValues, AreTakenSilently) {
  Lines lines;
  EXPECT_EQ(ReadMetricsSettings(TIniFile(GetParam().section), lines.Writer()), GetParam().expected);
  EXPECT_TRUE(lines.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sections, GoodValues,
    testing::Values(
        GoodCase{"EnabledOnly", "[metrics]\nenabled=1\n", {true, {"127.0.0.1", 9464}}},
        GoodCase{"Disabled", "[metrics]\nenabled=0\nlisten=0.0.0.0:80\n", {false, {"0.0.0.0", 80}}},
        GoodCase{"CaseAndBlanks",
                 "[Metrics]\r\n ENABLED = 1 \r\nListen= 192.0.2.7:65535\r\n",
                 {true, {"192.0.2.7", 65535}}},
        GoodCase{
            "IPv6Loopback", "[metrics]\nenabled=1\nlisten=[::1]:9464\n", {true, {"::1", 9464}}},
        GoodCase{"IPv6Any", "[metrics]\nlisten=[::]:1\n", {false, {"::", 1}}},
        GoodCase{"FirstSectionCounts",
                 "[metrics]\nenabled=1\n[metrics]\nenabled=0\n",
                 {true, {"127.0.0.1", 9464}}}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* key;
  const char* value;
};

void PrintTo(const BadCase& c, std::ostream* out) {
  *out << c.name;
}

class BadValues : public testing::TestWithParam<BadCase> {};

TEST_P(BadValues, FallBackWithOneLine) {
  const BadCase& c = GetParam();
  const std::string other = std::string(c.key) == "enabled" ? "listen=[::1]:9000" : "enabled=1";
  Lines lines;
  const TMetricsSettings settings = ReadMetricsSettings(
      TIniFile("[metrics]\n" + std::string(c.key) + "=" + c.value + "\n" + other + "\n"),
      lines.Writer());
  const bool badEnabled = std::string(c.key) == "enabled";
  EXPECT_EQ(settings.Enabled, !badEnabled) << "the other key is still read";
  EXPECT_EQ(settings.Listen, (badEnabled ? TListenAddress{"::1", 9000} : TListenAddress{}));
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(lines.lines[0],
            BadMetricsSettingLine(c.key, c.value, badEnabled ? "0" : "127.0.0.1:9464"));
}

INSTANTIATE_TEST_SUITE_P(Values, BadValues,
                         testing::Values(BadCase{"EnabledTwo", "enabled", "2"},
                                         BadCase{"EnabledWord", "enabled", "yes"},
                                         BadCase{"EnabledEmpty", "enabled", ""},
                                         BadCase{"NoPort", "listen", "127.0.0.1"},
                                         BadCase{"PortZero", "listen", "127.0.0.1:0"},
                                         BadCase{"PortTooLarge", "listen", "127.0.0.1:65536"},
                                         BadCase{"PortNotANumber", "listen", "127.0.0.1:http"},
                                         BadCase{"PortSigned", "listen", "127.0.0.1:+80"},
                                         // No host must never mean every interface.
                                         BadCase{"NoHost", "listen", ":9464"},
                                         BadCase{"HostName", "listen", "localhost:9464"},
                                         BadCase{"IPv6WithoutBrackets", "listen", "::1:9464"},
                                         BadCase{"IPv6WithZone", "listen", "[fe80::1%eth0]:9464"},
                                         BadCase{"IPv4InBrackets", "listen", "[127.0.0.1]:9464"},
                                         BadCase{"ShortIPv4", "listen", "127.1:9464"},
                                         BadCase{"Chinese", "listen", "本机:9464"}),
                         [](const testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MetricsSettings, AddressesPrintAsTheyAreWritten) {
  EXPECT_EQ((TListenAddress{"127.0.0.1", 9464}).Text(), "127.0.0.1:9464");
  EXPECT_EQ((TListenAddress{"::1", 9464}).Text(), "[::1]:9464");
  EXPECT_EQ(ParseListenAddress("[2001:db8::5]:8080"), (TListenAddress{"2001:db8::5", 8080}));
}

}  // namespace
