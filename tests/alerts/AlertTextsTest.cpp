#include <gtest/gtest.h>

#include "AlertTestSupport.h"
#include "AlertTexts.h"

namespace {

using namespace std::chrono_literals;

struct DurationCase {
  std::chrono::microseconds duration;
  const char* text;
};

class DurationTexts : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTexts, SayTheTwoLargestUnits) {
  EXPECT_EQ(DurationText(GetParam().duration), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DurationTexts,
    ::testing::Values(DurationCase{0us, "不到 1 秒"}, DurationCase{999999us, "不到 1 秒"},
                      DurationCase{1s, "1 秒"}, DurationCase{59s + 999ms, "59 秒"},
                      DurationCase{60s, "1 分钟"}, DurationCase{3min + 12s, "3 分 12 秒"},
                      DurationCase{1h, "1 小时"}, DurationCase{2h + 5min + 59s, "2 小时 5 分"},
                      DurationCase{24h, "1 天"}, DurationCase{27h + 30min, "1 天 3 小时"},
                      DurationCase{400 * 24h, "400 天"}));

struct ChangeCase {
  const char* name;
  TAlertState from, to;
  std::optional<std::chrono::microseconds> duration;
  std::optional<std::chrono::microseconds> slowAverage;
  std::optional<int32_t> lossPercent;
  const char* text;
};

// Failures name the case, not its bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangeTexts : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTexts, SayWhatHappened) {
  const ChangeCase& c = GetParam();
  TAlertEvent event;
  event.Key = "10.0.0.1";
  event.OldState = c.from;
  event.NewState = c.to;
  event.Duration = c.duration;
  event.SlowAverage = c.slowAverage;
  event.LossPercent = c.lossPercent;
  EXPECT_EQ(ChangeText(event), c.text);
}

constexpr TAlertState U = TAlertState::Unknown, N = TAlertState::Normal,
                      Lat = TAlertState::HighLatency, Loss = TAlertState::HighLoss,
                      D = TAlertState::Down;

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTexts,
    ::testing::Values(
        ChangeCase{"Down", N, D, 5s, {}, {}, "中断"},
        ChangeCase{"DownFromTheStart", U, D, {}, {}, {}, "中断"},
        ChangeCase{"Recovered", D, N, 3min + 12s, {}, {}, "恢复，中断了 3 分 12 秒"},
        ChangeCase{"Slow", N, Lat, 1min, 812400us, {}, "延迟高：平均 812 ms"},
        ChangeCase{"Lossy", N, Loss, 1min, {}, 25, "丢包高：丢包率 25%"},
        ChangeCase{"LossyAfterSlow", Lat, Loss, 1min, {}, 30, "丢包高：丢包率 30%"},
        ChangeCase{"SlowNoLongerLossy", Loss, Lat, 2min, 900ms, {}, "延迟高：平均 900 ms"},
        ChangeCase{"LatencyOver", Lat, N, 4min + 10s, {}, {}, "恢复，延迟高持续了 4 分 10 秒"},
        ChangeCase{"LossOver", Loss, N, 65s, {}, {}, "恢复，丢包高持续了 1 分 5 秒"},
        ChangeCase{
            "RecoveredButSlow", D, Lat, 20s, 450ms, {}, "恢复，中断了 20 秒；延迟高：平均 450 ms"},
        ChangeCase{"SlowFromTheStart", U, Lat, {}, 500ms, {}, "延迟高：平均 500 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TargetTitle, NamesMemoAndHost) {
  TAlertEvent event;
  event.Key = "gw.example.net";
  event.Memo = "办公室";
  EXPECT_EQ(TargetTitle(event), "办公室 (gw.example.net)");
  event.Memo = "";
  EXPECT_EQ(TargetTitle(event), "gw.example.net");
  event.Memo = "gw.example.net";
  EXPECT_EQ(TargetTitle(event), "gw.example.net");
}

TEST(StateNames, AreTheDisplayedOnes) {
  EXPECT_EQ(AlertStateName(U), "未知");
  EXPECT_EQ(AlertStateName(N), "正常");
  EXPECT_EQ(AlertStateName(Lat), "延迟高");
  EXPECT_EQ(AlertStateName(Loss), "丢包高");
  EXPECT_EQ(AlertStateName(D), "中断");
}

}  // namespace
