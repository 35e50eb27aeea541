/*
 * Tests the tray from two sides. A table drives the free functions WorstState, TrayToolTip and
 * TrayImage and compares the state, the tooltip text and the icon's colour with the expected
 * values. TTrayIcon objects are then fed alert-change events, each with the state counts after the
 * change, and the tests check the down names, the shown state and the icon it keeps. The last test
 * checks the menu captions and that the mute caption follows SetMuted.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include "AlertTracker.h"
#include "TrayIcon.h"

namespace {

struct TTrayCase {
  const char* Name;
  TStateCounts Counts;  // 未知, 正常, 延迟高, 丢包高, 中断
  QStringList Down;
  TAlertState Worst;
  QString Tooltip;
};

class TrayStates : public testing::TestWithParam<TTrayCase> {};

// Only the pixel at the middle of a 32 x 32 rendering is compared, so an icon passes whatever its
// edges hold as long as its centre is in the state's colour.
QColor CentreColour(const QIcon& icon) {
  const QImage image = icon.pixmap(32, 32).toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_P(TrayStates, ColourIsTheWorstStateAndTheTooltipCountsAndNamesTheDown) {
  const TTrayCase& c = GetParam();
  EXPECT_EQ(WorstState(c.Counts), c.Worst);
  // The limit of 3 is why the five-down case names a, b and c and then ends with an ellipsis.
  EXPECT_EQ(TrayToolTip(c.Counts, c.Down, 3), c.Tooltip);
  EXPECT_EQ(CentreColour(TrayImage(c.Worst)), StateColour(c.Worst));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrayStates,
    testing::Values(
        TTrayCase{"NoTargets", {0, 0, 0, 0, 0}, {}, TAlertState::Unknown, "Halvoro\n没有监控目标"},
        TTrayCase{"AllNew", {4, 0, 0, 0, 0}, {}, TAlertState::Unknown, "Halvoro\n未知 4 个"},
        // A target not decided yet is not worse than one that answers.
        TTrayCase{"NewBesideNormal",
                  {2, 5, 0, 0, 0},
                  {},
                  TAlertState::Normal,
                  "Halvoro\n正常 5 个，未知 2 个"},
        TTrayCase{"OneSlow",
                  {0, 9, 1, 0, 0},
                  {},
                  TAlertState::HighLatency,
                  "Halvoro\n延迟高 1 个，正常 9 个"},
        // Loss is worse than latency, as the codes order them.
        TTrayCase{"LossOverLatency",
                  {0, 1, 3, 1, 0},
                  {},
                  TAlertState::HighLoss,
                  "Halvoro\n丢包高 1 个，延迟高 3 个，正常 1 个"},
        TTrayCase{
            "OneDownAmongAll",
            {1, 2, 1, 1, 1},
            {"办公室"},
            TAlertState::Down,
            "Halvoro\n中断 1 个，丢包高 1 个，延迟高 1 个，正常 2 个，未知 1 个\n中断：办公室"},
        TTrayCase{"ManyDownNamedUpToTheLimit",
                  {0, 0, 0, 0, 5},
                  {"a", "b", "c", "d", "e"},
                  TAlertState::Down,
                  "Halvoro\n中断 5 个\n中断：a、b、c、…"}),
    [](const testing::TestParamInfo<TTrayCase>& info) { return std::string(info.param.Name); });

// Only the key, memo and the two states are set; every other field of the event keeps its default.
TAlertEvent Change(const char* key, const char* memo, TAlertState from, TAlertState to) {
  TAlertEvent event;
  event.Key = key;
  event.Memo = memo;
  event.OldState = from;
  event.NewState = to;
  return event;
}

TEST(TrayIcon, NamesTheDownTargetsUntilTheyRecoverOrGo) {
  TTrayIcon tray;
  // The second argument is the counts after the change, in TStateCounts order, so here one target
  // is normal and one is down.
  tray.Changed(Change("10.0.0.1", "办公室", TAlertState::Normal, TAlertState::Down),
               {0, 1, 0, 0, 1});
  tray.Changed(Change("host.example", "", TAlertState::Unknown, TAlertState::Down),
               {0, 0, 0, 0, 2});
  EXPECT_EQ(tray.Shown(), TAlertState::Down);
  EXPECT_EQ(CentreColour(tray.Icon().icon()), StateColour(TAlertState::Down));
  // Without a memo the host names the target; the same host in other letter case is one target.
  EXPECT_TRUE(tray.DownNames().contains("host.example"));
  tray.Changed(Change("HOST.EXAMPLE", "", TAlertState::Down, TAlertState::Normal), {0, 1, 0, 0, 1});
  EXPECT_EQ(tray.DownNames(), QStringList{"办公室"});
  EXPECT_TRUE(tray.Icon().toolTip().endsWith("中断：办公室"));
  // Forget takes the target away by its key, and the new counts no longer hold a down target, so
  // the tray falls back to Normal.
  tray.Forget("10.0.0.1", {0, 1, 0, 0, 0});
  EXPECT_TRUE(tray.DownNames().isEmpty());
  EXPECT_EQ(tray.Shown(), TAlertState::Normal);
  EXPECT_EQ(CentreColour(tray.Icon().icon()), StateColour(TAlertState::Normal));
}

TEST(TrayIcon, MenuOffersItsFourChoicesAndTheMuteCaptionFollowsTheMute) {
  TTrayIcon tray;
  QStringList captions;
  for (QAction* action : tray.Menu().actions()) {
    if (!action->isSeparator()) captions << action->text();
  }
  EXPECT_EQ(captions, (QStringList{"显示/隐藏窗口", "中断日志…", "静音 1 小时", "退出"}));

  std::vector<bool> asked;
  QObject::connect(&tray, &TTrayIcon::MuteRequested, [&](bool mute) { asked.push_back(mute); });
  // Triggering alone does not change the caption; the test calls SetMuted in place of whoever
  // handles the request. The expected {true, false} shows that each request asks for the opposite
  // of the state last set.
  tray.MuteAction->trigger();
  tray.SetMuted(true);
  EXPECT_EQ(tray.MuteAction->text(), "取消静音");
  tray.MuteAction->trigger();
  tray.SetMuted(false);
  EXPECT_EQ(tray.MuteAction->text(), "静音 1 小时");
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

}  // namespace
