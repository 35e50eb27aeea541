/*
 * Checks the texts shown for alert events: duration wording, the body for each kind of state
 * change, the title from memo and host, and the displayed state names. Durations show at most the
 * two largest units, and the smaller ones are dropped rather than rounded. Anything under a second
 * gets its own wording. Change texts come from a hand-filled TAlertEvent whose optional fields
 * carry only what each change uses.
 */
#include <gtest/gtest.h>

#include "AlertTestSupport.h"
#include "AlertTexts.h"

namespace {

using namespace std::chrono_literals;

struct TDurationCase {
  std::chrono::microseconds Duration;
  const char* Text;
};

class DurationTexts : public ::testing::TestWithParam<TDurationCase> {};

TEST_P(DurationTexts, SayTheTwoLargestUnits) {
  EXPECT_EQ(DurationText(GetParam().Duration), GetParam().Text);
}

// Examples of truncation: 59.999 s shows 59 seconds, 2 h 5 min 59 s shows hours and minutes only,
// and 400 days stays in days with no larger unit.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DurationTexts,
    ::testing::Values(TDurationCase{0us, "不到 1 秒"}, TDurationCase{999999us, "不到 1 秒"},
                      TDurationCase{1s, "1 秒"}, TDurationCase{59s + 999ms, "59 秒"},
                      TDurationCase{60s, "1 分钟"}, TDurationCase{3min + 12s, "3 分 12 秒"},
                      TDurationCase{1h, "1 小时"}, TDurationCase{2h + 5min + 59s, "2 小时 5 分"},
                      TDurationCase{24h, "1 天"}, TDurationCase{27h + 30min, "1 天 3 小时"},
                      TDurationCase{400 * 24h, "400 天"}));

struct TChangeCase {
  const char* Name;
  TAlertState From, To;
  std::optional<std::chrono::microseconds> Duration;
  std::optional<std::chrono::microseconds> SlowAverage;
  std::optional<int32_t> LossPercent;
  const char* Text;
};

// Failures name the case, not its bytes.
void PrintTo(const TChangeCase& c, std::ostream* out) {
  *out << c.Name;
}

class ChangeTexts : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(ChangeTexts, SayWhatHappened) {
  const TChangeCase& c = GetParam();
  TAlertEvent event;
  event.Key = "10.0.0.1";
  event.OldState = c.From;
  event.NewState = c.To;
  event.Duration = c.Duration;
  event.SlowAverage = c.SlowAverage;
  event.LossPercent = c.LossPercent;
  EXPECT_EQ(ChangeText(event), c.Text);
}

constexpr TAlertState U = TAlertState::Unknown, N = TAlertState::Normal,
                      Lat = TAlertState::HighLatency, Loss = TAlertState::HighLoss,
                      D = TAlertState::Down;

// A change into Normal says how long the state it left lasted, from Duration. A change into
// HighLatency or HighLoss quotes SlowAverage in whole ms (812400 µs shows 812) or LossPercent
// instead. A recovery from Down into HighLatency joins both parts.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTexts,
    ::testing::Values(
        TChangeCase{"Down", N, D, 5s, {}, {}, "中断"},
        TChangeCase{"DownFromTheStart", U, D, {}, {}, {}, "中断"},
        TChangeCase{"Recovered", D, N, 3min + 12s, {}, {}, "恢复，中断了 3 分 12 秒"},
        TChangeCase{"Slow", N, Lat, 1min, 812400us, {}, "延迟高：平均 812 ms"},
        TChangeCase{"Lossy", N, Loss, 1min, {}, 25, "丢包高：丢包率 25%"},
        TChangeCase{"LossyAfterSlow", Lat, Loss, 1min, {}, 30, "丢包高：丢包率 30%"},
        TChangeCase{"SlowNoLongerLossy", Loss, Lat, 2min, 900ms, {}, "延迟高：平均 900 ms"},
        TChangeCase{"LatencyOver", Lat, N, 4min + 10s, {}, {}, "恢复，延迟高持续了 4 分 10 秒"},
        TChangeCase{"LossOver", Loss, N, 65s, {}, {}, "恢复，丢包高持续了 1 分 5 秒"},
        TChangeCase{
            "RecoveredButSlow", D, Lat, 20s, 450ms, {}, "恢复，中断了 20 秒；延迟高：平均 450 ms"},
        TChangeCase{"SlowFromTheStart", U, Lat, {}, 500ms, {}, "延迟高：平均 500 ms"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The memo goes before the host in brackets, unless it is empty or the same as the host, when the
// host stands alone.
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
