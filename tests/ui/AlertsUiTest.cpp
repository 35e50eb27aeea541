// The tray icon, the notifications and the outage log beside the real window, fed by the real
// engine probing the test host in the private network.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSystemTrayIcon>

#include "AlertsUi.h"
#include "PrivateNetwork.h"
#include "StatisticsList.h"
#include "TestHost.h"
#include "WindowTestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAnswering = "198.18.0.2";
constexpr const char* kSilentTold = "198.18.0.3";   // never answers, marked notify
constexpr const char* kSilentQuiet = "198.18.0.4";  // never answers, not marked notify

class AlertsBesideTheWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    SetPingGroupRange(true);
    window.SystemEcho = true;  // the states follow real probes of the test host
    // No desktop bus here: notifications take the tray's way, and none reaches a real desktop.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    host.Answer(kAnswering, 1ms);
    window.WriteConfig(
        R"([{"memo": "应答", "hostname": "198.18.0.2", "frequency": 200, "groupname": "总部", "notify": true},)"
        R"( {"memo": "告知", "hostname": "198.18.0.3", "frequency": 200, "groupname": "总部", "notify": true},)"
        R"( {"memo": "不告知", "hostname": "198.18.0.4", "frequency": 200, "groupname": "机房", "notify": false}])");
  }

  TTestHost host;
  TWindowFixture window;
};

TEST_F(AlertsBesideTheWindow, TrayLogAndNotificationsFollowTheWindowsChanges) {
  TForm1& form = window.Open();
  TAlertsUi alerts(form, window.Desktop);
  std::vector<std::string> told;
  QObject::connect(
      &alerts.Notifier(), &TDesktopNotifier::Shown,
      [&](const TNotification& notification, bool) { told.push_back(notification.Title); });
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
    return form.AlertStates().State(kSilentTold) == TAlertState::Down &&
           form.AlertStates().State(kSilentQuiet) == TAlertState::Down &&
           form.AlertStates().State(kAnswering) == TAlertState::Normal;
  }));
  TWindowFixture::ProcessEventsFor(500ms);

  EXPECT_EQ(alerts.Tray().Shown(), TAlertState::Down);
  const QString tip = alerts.Tray().Icon().toolTip();
  EXPECT_TRUE(tip.contains("中断 2 个") && tip.contains("正常 1 个")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("告知") && tip.contains("不告知")) << tip.toStdString();

  // Only the target marked notify is told; 未知 → 正常 is not news.
  EXPECT_EQ(told, std::vector<std::string>{"告知 (198.18.0.3)"});

  // The log has every change, the quiet target's too, newest first.
  QStringList targets;
  for (const TStoredEvent& stored : alerts.OutageLog().Model().Events()) {
    targets << QString::fromStdString(stored.Event.Target);
  }
  EXPECT_TRUE(targets.contains(kSilentQuiet) && targets.contains(kSilentTold) &&
              targets.contains(kAnswering))
      << targets.join(' ').toStdString();
}

TEST_F(AlertsBesideTheWindow, TheRowMenuItemAfterTheDesignedOnesOpensTheLogOnItsRow) {
  TForm1& form = window.Open();
  TAlertsUi alerts(form, window.Desktop);
  ASSERT_TRUE(window.SettleSavedTargets());
  const QList<QAction*> items = form.PopupMenu1->actions();
  ASSERT_EQ(items.size(), 13);
  EXPECT_EQ(items[10], form.N9);
  EXPECT_TRUE(items[11]->isSeparator());
  EXPECT_EQ(items[12], form.OutageLogItem);
  EXPECT_EQ(form.OutageLogItem->text(), "中断日志…");

  form.lvStatistics->SetSelected(2);
  form.OutageLogItem->trigger();
  EXPECT_TRUE(alerts.OutageLog().isVisible());
  EXPECT_EQ(alerts.OutageLog().TargetFilter->currentText(), kSilentQuiet);
}

TEST_F(AlertsBesideTheWindow, QuittingFromTheTraySavesAsClosingTheWindowDoes) {
  TForm1& form = window.Open();
  TAlertsUi alerts(form, window.Desktop);
  form.show();
  alerts.ShowHideWindow();
  EXPECT_FALSE(form.isVisible());
  alerts.ShowHideWindow();
  EXPECT_TRUE(form.isVisible());
  alerts.ShowHideWindow();  // quitting from the tray while the window is hidden there

  ASSERT_FALSE(window.Exists("halvoro.ini"));
  alerts.Quit();
  EXPECT_NE(window.ReadFile("halvoro.ini").find("[config]"), std::string::npos);
  EXPECT_NE(window.ReadFile("hostconfig.json").find("不告知"), std::string::npos);
}

// A target's second change waits for the per-target minute; deleting the target drops it, so
// nothing is told of a target that is gone. On the fake echo service, which can change its mind.
TEST(AlertsOfADeletedTarget, AreNotToldAfterwards) {
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  TWindowFixture window;
  window.WriteConfig(
      R"([{"memo": "告知", "hostname": "198.18.0.7", "frequency": 100, "delay": 100, "notify": true}])");
  TForm1& form = window.Open();
  TAlertsUi alerts(form, window.Desktop);
  int told = 0;
  QObject::connect(&alerts.Notifier(), &TDesktopNotifier::Shown,
                   [&](const TNotification&, bool) { ++told; });
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form.AlertStates().State("198.18.0.7") == TAlertState::Down && told == 1; }));
  TWindowFixture::ProcessEventsFor(2500ms);  // the burst the outage opened is over

  window.Echo->Answer("198.18.0.7", 1ms);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form.AlertStates().State("198.18.0.7") == TAlertState::Normal; }));
  ASSERT_TRUE(alerts.Planner().NextDue()) << "the recovery waits for the target's minute";

  form.lvStatistics->SetSelected(0);
  form.N4Click();
  EXPECT_EQ(window.RowCount(), 0);
  EXPECT_FALSE(alerts.Planner().NextDue()) << "nothing is left to tell of it";
  EXPECT_EQ(told, 1);
}

}  // namespace
