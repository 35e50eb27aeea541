/*
 * Tests ReadAlertSettings, which turns a parsed TIniFile into TAlertSettings: the thresholds plus
 * the alert command's argv and timeout, all read from the alerts section. A key whose value cannot
 * be used falls back to its default and produces one report line. That line names the key, the
 * quoted value and the default. A missing section yields the defaults and no line. The last two
 * tests go from a file on disk through TTrackedTarget, to show that the thresholds read decide the
 * state changes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "AlertSettings.h"
#include "AlertTestSupport.h"
#include "IniFile.h"
#include "TempDirectory.h"

namespace {

// The path is built from UTF-8 bytes through std::u8string, so non-ASCII temporary paths open on
// Windows.
std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Binary mode keeps CRLF line ends and a byte order mark exactly as written.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(Utf8Path(path), std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AlertSettings, WithoutTheSectionAreTheDefaultsSilently) {
  TLineCollector lines;
  const TAlertSettings settings =
      ReadAlertSettings(TIniFile("[config]\r\nformwidth=900\r\n"), lines.Writer());
  // The defaults mean no command and a 30 s timeout.
  EXPECT_EQ(settings.Thresholds, TAlertThresholds{});
  EXPECT_TRUE(settings.Command.Argv.empty());
  EXPECT_EQ(settings.Command.Timeout, std::chrono::seconds(30));
  EXPECT_TRUE(lines.Lines().empty());
}

TEST(AlertSettings, ReadsEveryKey) {
  TLineCollector lines;
  // The section and key names match in any letter case, and blanks around '=' are trimmed.
  // latency_ms accepts hexadecimal (0x1F4 = 500), and loss_percent accepts a trailing %.
  const TAlertSettings settings = ReadAlertSettings(TIniFile("[Alerts]\n"
                                                             "down_after_lost=5\n"
                                                             "UP_AFTER_ANSWERS = 3\n"
                                                             "latency_ms=0x1F4\n"
                                                             "latency_count=4\n"
                                                             "latency_window=8\n"
                                                             "loss_percent=10%\n"
                                                             "loss_window=50\n"
                                                             "clear_after=2\n"
                                                             "command=/usr/bin/logger\n"
                                                             "command_arg1=-t\n"
                                                             "command_arg2=halvoro {memo}\n"
                                                             "command_arg3=\n"
                                                             "command_arg5=never read\n"
                                                             "command_timeout=5\n"),
                                                    lines.Writer());
  // The values follow the order of the keys above: 5, 3, 500, 4, 8, 10, 50, 2.
  const TAlertThresholds expected{5, 3, 500, 4, 8, 10, 50, 2};
  EXPECT_EQ(settings.Thresholds, expected);
  // command_arg3 is present but empty, so it is kept as an empty argument. command_arg4 is
  // missing, which ends the list and leaves command_arg5 unread.
  const std::vector<std::string> argv = {"/usr/bin/logger", "-t", "halvoro {memo}", ""};
  EXPECT_EQ(settings.Command.Argv, argv) << "up to the first missing argument";
  EXPECT_EQ(settings.Command.Timeout, std::chrono::seconds(5));
  EXPECT_TRUE(lines.Lines().empty());
}

TEST(AlertSettings, KeysOfOtherSectionsDoNotCount) {
  // The writer is nullptr here. Neither another section nor a section whose name merely begins
  // with alerts is read.
  const TAlertSettings settings = ReadAlertSettings(
      TIniFile("[config]\ndown_after_lost=9\ncommand=x\n[alertsx]\nlatency_ms=5\n"), nullptr);
  EXPECT_EQ(settings.Thresholds, TAlertThresholds{});
  EXPECT_TRUE(settings.Command.Argv.empty());
}

struct TBadValueCase {
  const char* Name;
  const char* Key;
  const char* Value;
  // Fallback is the default text that the report line must name.
  const char* Fallback;
};

// Failures name the case, not its bytes.
void PrintTo(const TBadValueCase& c, std::ostream* out) {
  *out << c.Name;
}

class BadSettingValue : public ::testing::TestWithParam<TBadValueCase> {};

TEST_P(BadSettingValue, FallsBackToTheDefaultWithOneLine) {
  const TBadValueCase& c = GetParam();
  TLineCollector lines;
  // The bad key comes first and loss_window=40 after it, to show that a bad value does not stop
  // the rest of the section being read.
  const std::string text = std::string("[alerts]\n") + c.Key + "=" + c.Value + "\nloss_window=40\n";
  const TAlertSettings settings = ReadAlertSettings(TIniFile(text), lines.Writer());
  TAlertThresholds expected;
  // When the bad key is loss_window itself, the expectation is the default 20, not the later 40. A
  // later duplicate line does not replace the first value.
  expected.LossWindow = c.Key == std::string("loss_window") ? 20 : 40;
  EXPECT_EQ(settings.Thresholds, expected) << "the other keys are read as usual";
  EXPECT_EQ(settings.Command.Timeout, std::chrono::seconds(30));
  const std::vector<std::string> reported = lines.Lines();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find(c.Key), std::string::npos) << reported[0];
  // The value is quoted in the line, so an empty value appears as a pair of quotes.
  EXPECT_NE(reported[0].find(std::string("\"") + c.Value + "\""), std::string::npos) << reported[0];
  EXPECT_NE(reported[0].find(std::string("默认值 ") + c.Fallback), std::string::npos)
      << reported[0];
}

// Values must be whole positive numbers. Text, zero, negatives, empty values, fractions and units
// are refused. A % is allowed only for loss_percent and only once, and 101% is refused.
// latency_window=1001 is too large, and 99999999999 overflows. A sign after the $ hex prefix is
// refused, and a zero timeout falls back to 30.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSettingValue,
    ::testing::Values(TBadValueCase{"Text", "down_after_lost", "three", "3"},
                      TBadValueCase{"Zero", "down_after_lost", "0", "3"},
                      TBadValueCase{"Negative", "up_after_answers", "-2", "2"},
                      TBadValueCase{"Empty", "latency_ms", "", "300"},
                      TBadValueCase{"Fraction", "latency_ms", "300.5", "300"},
                      TBadValueCase{"Unit", "latency_ms", "300ms", "300"},
                      TBadValueCase{"PercentOnlyForTheShare", "latency_ms", "30%", "300"},
                      TBadValueCase{"TooLarge", "latency_window", "1001", "5"},
                      TBadValueCase{"Overflow", "loss_window", "99999999999", "20"},
                      TBadValueCase{"MoreThanAll", "loss_percent", "101%", "20"},
                      TBadValueCase{"NoShare", "loss_percent", "0", "20"},
                      TBadValueCase{"TwoPercentSigns", "loss_percent", "20%%", "20"},
                      TBadValueCase{"HexadecimalWithSign", "clear_after", "$-5", "5"},
                      TBadValueCase{"TimeoutZero", "command_timeout", "0", "30"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Needing 7 slow answers in a window of 4 can never be met. Both keys fall back together, to 3 and
// 5, with a single line naming both.
TEST(AlertSettings, MoreSlowAnswersThanTheWindowHoldsTakesBothDefaults) {
  TLineCollector lines;
  const TAlertSettings settings =
      ReadAlertSettings(TIniFile("[alerts]\nlatency_count=7\nlatency_window=4\n"), lines.Writer());
  EXPECT_EQ(settings.Thresholds.SlowAnswers, 3);
  EXPECT_EQ(settings.Thresholds.LatencyWindow, 5);
  ASSERT_EQ(lines.Lines().size(), 1u);
  EXPECT_NE(lines.Lines()[0].find("latency_count"), std::string::npos);
  EXPECT_NE(lines.Lines()[0].find("latency_window"), std::string::npos);
}

// The whole road: the user's file, with the window's section beside it, decides the states.
TEST(AlertSettings, ThresholdsFromTheFileDecideTheStates) {
  TTempDirectory directory;
  const std::string path = directory.File("halvoro.ini");
  // The file has CRLF line ends and a [config] section ahead of [alerts].
  const std::string file =
      "[config]\r\nformwidth=1106\r\ncol0=150\r\n[alerts]\r\ndown_after_lost=5\r\n"
      "latency_ms=100\r\nlatency_count=1\r\nlatency_window=1\r\nloss_percent=100\r\n";
  WriteFile(path, file);
  TLineCollector lines;
  const TAlertSettings settings = ReadAlertSettings(TIniFile(ReadFile(path)), lines.Writer());
  EXPECT_TRUE(lines.Lines().empty());
  EXPECT_EQ(ReadFile(path), file) << "reading changes nothing";

  TTrackedTarget fourLost(settings.Thresholds);
  fourLost.Feed("aaxxxxaa");
  // Only the first Normal event appears. Four losses fall short of Down at 5, and with
  // loss_percent=100 they raise no HighLoss either.
  ASSERT_EQ(fourLost.Events.size(), 1u) << "four lost probes are not down with down_after_lost=5";

  TTrackedTarget fiveLost(settings.Thresholds);
  fiveLost.Feed("aaxxxxx");
  ASSERT_EQ(fiveLost.Events.size(), 2u);
  EXPECT_EQ(fiveLost.Events[1].NewState, TAlertState::Down);

  TTrackedTarget oneSlow(settings.Thresholds);
  oneSlow.Tracker.Probe(TTrackedTarget::kKey, {At(0), std::chrono::milliseconds(20)});
  oneSlow.Tracker.Probe(TTrackedTarget::kKey, {At(1), std::chrono::milliseconds(20)});
  // 101 ms is over latency_ms=100. With latency_count=1 and latency_window=1, this single slow
  // answer decides HighLatency.
  oneSlow.Tracker.Probe(TTrackedTarget::kKey, {At(2), std::chrono::milliseconds(101)});
  ASSERT_EQ(oneSlow.Events.size(), 2u) << "one slow answer of one is enough here";
  EXPECT_EQ(oneSlow.Events[1].NewState, TAlertState::HighLatency);
  EXPECT_EQ(oneSlow.Events[1].Detail, "平均 101 ms");
}

TEST(AlertSettings, BadValuesInTheFileFallBackWithALineEach) {
  TTempDirectory directory;
  const std::string path = directory.File("halvoro.ini");
  // A UTF-8 byte order mark comes before the section. Both values are bad, so there are two lines
  // and all defaults.
  WriteFile(path, "\xEF\xBB\xBF[alerts]\ndown_after_lost=abc\nup_after_answers=0\n");
  TLineCollector lines;
  const TAlertSettings settings = ReadAlertSettings(TIniFile(ReadFile(path)), lines.Writer());
  EXPECT_EQ(settings.Thresholds, TAlertThresholds{});
  EXPECT_EQ(lines.Lines().size(), 2u);

  TTrackedTarget target(settings.Thresholds);
  // With the fallback of 3, three losses reach Down.
  target.Feed("aaxxx");
  ASSERT_EQ(target.Events.size(), 2u);
  EXPECT_EQ(target.Events[1].NewState, TAlertState::Down) << "down after the default 3";
}

}  // namespace
