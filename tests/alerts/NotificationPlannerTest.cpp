/*
 * Checks how the notification planner turns alert events into desktop notifications under a steady
 * clock the test moves. Add hands it an event, Take returns what is due at the clock's current
 * time, and NextDue tells when something still waits. The tests move TFakeClock::Now between calls
 * to step through bursts and limits. They pin these rules: the first change of a burst is told at
 * once, and the rest are summarised in one notification that replaces it. A target is told at most
 * once a minute, with changes in between folded into the latest. Muting drops news for good.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlertTestSupport.h"
#include "NotificationPlanner.h"

namespace {

using namespace std::chrono_literals;

// The planner's clock, moved by the test.
struct TFakeClock {
  TSteadyTime Now = TSteadyTime(1000h);
  TSteadyClock Clock() {
    // The lambda reads Now on each call, so moving Now changes what the planner sees; the clock
    // must outlive the planner.
    return [this] { return Now; };
  }
};

TAlertEvent Change(std::string key, std::string memo, TAlertState from, TAlertState to) {
  TAlertEvent event;
  event.Key = std::move(key);
  event.Memo = std::move(memo);
  event.Group = "总部";
  event.Notify = true;
  event.OldState = from;
  event.NewState = to;
  return event;
}

TAlertEvent Down(const std::string& key, const std::string& memo = "") {
  return Change(key, memo, TAlertState::Normal, TAlertState::Down);
}

TAlertEvent Up(const std::string& key, std::chrono::seconds outage, const std::string& memo = "") {
  TAlertEvent event = Change(key, memo, TAlertState::Down, TAlertState::Normal);
  event.Duration = outage;
  return event;
}

class Planner : public ::testing::Test {
 protected:
  TFakeClock Time;
  // Declared after Time, so Time is built before the planner takes its clock and destroyed after
  // it.
  TNotificationPlanner Plan{Time.Clock()};

  // Moves the clock by `wait`, then takes whatever became due by then.
  std::vector<TNotification> After(std::chrono::milliseconds wait) {
    Time.Now += wait;
    return Plan.Take();
  }
};

TEST_F(Planner, TellsALoneChangeAtOnce) {
  Plan.Add(Down("10.0.0.1", "办公室"));
  const std::vector<TNotification> told = Plan.Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Title, "办公室 (10.0.0.1)");
  EXPECT_EQ(told[0].Body, "中断");
  EXPECT_FALSE(told[0].Replaces);
  EXPECT_TRUE(After(2s).empty()) << "a burst of one has nothing to summarise";

  Time.Now += 3min;
  Plan.Add(Up("10.0.0.1", 3min + 12s, "办公室"));
  const std::vector<TNotification> recovered = Plan.Take();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].Body, "恢复，中断了 3 分 12 秒");
  EXPECT_GT(recovered[0].Id, told[0].Id);
}

TEST_F(Planner, TellsNothingForTargetsNotMarkedNotifyOrForAFineStart) {
  TAlertEvent quiet = Down("10.0.0.2");
  quiet.Notify = false;
  Plan.Add(quiet);
  Plan.Add(Change("10.0.0.3", "", TAlertState::Unknown, TAlertState::Normal));
  EXPECT_TRUE(Plan.Take().empty());
  EXPECT_FALSE(Plan.NextDue());
  // A target that starts badly is worth telling.
  Plan.Add(Change("10.0.0.4", "", TAlertState::Unknown, TAlertState::Down));
  EXPECT_EQ(Plan.Take().size(), 1u);
}

// The tracker still records the change of a target not marked notify; only the telling is left.
TEST_F(Planner, NotifyFalseStillGivesTheEvent) {
  std::vector<TAlertEvent> events;
  TAlertTracker tracker({}, [&](const TAlertEvent& event) {
    events.push_back(event);
    Plan.Add(event);
  });
  tracker.AddTarget("10.0.0.9", {"仓库", "分部", false});
  // The probes "aaxxx" give Normal at probe 1 and Down at probe 4, and both events reach the
  // planner, which tells neither because the target was added with notify false.
  for (int i = 0; i < 5; ++i) tracker.Probe("10.0.0.9", ProbeOf("aaxxx"[i], i));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].NewState, TAlertState::Down);
  EXPECT_TRUE(Plan.Take().empty());
}

TEST_F(Planner, SummarisesAStormOfFiftyInOneNotification) {
  std::vector<TNotification> told;
  for (int i = 0; i < 50; ++i) {
    Plan.Add(Down("10.0.1." + std::to_string(i), "主机" + std::to_string(i)));
    // 50 adds, each 30 ms after the one before, span 1.5 s. No gap reaches two seconds, so the
    // burst never ends while it is being fed.
    for (TNotification& n : After(30ms)) told.push_back(std::move(n));  // 1.5 s in all
  }
  ASSERT_EQ(told.size(), 1u) << "the first is told at once, the rest wait for the summary";
  EXPECT_EQ(told[0].Body, "中断");
  ASSERT_TRUE(Plan.NextDue());
  // Setting the clock exactly to NextDue gives the summary: at most eight memos, then an ellipsis.
  Time.Now = *Plan.NextDue();
  const std::vector<TNotification> summary = Plan.Take();
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].Replaces, told[0].Id) << "the storm stays one notification on the desktop";
  EXPECT_EQ(summary[0].Title, "50 个目标中断");
  EXPECT_EQ(summary[0].Body, "主机0、主机1、主机2、主机3、主机4、主机5、主机6、主机7 …");
  EXPECT_TRUE(After(1h).empty());
}

TEST_F(Planner, SummarisesMixedChangesPerKind) {
  Plan.Add(Down("10.0.0.1", "办公室"));
  Plan.Add(Down("10.0.0.2"));
  Plan.Add(Up("10.0.0.3", 10s, "机房"));
  TAlertEvent slow = Change("10.0.0.4", "前台", TAlertState::Normal, TAlertState::HighLatency);
  Plan.Add(slow);
  ASSERT_EQ(Plan.Take().size(), 1u);
  const std::vector<TNotification> summary = After(2s);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].Title, "4 个目标状态变化");
  // Each kind gets its count and its targets. A target without a memo is shown by its host.
  EXPECT_EQ(summary[0].Body, "中断 2 个：办公室、10.0.0.2\n延迟高 1 个：前台\n恢复 1 个：机房");
}

TEST_F(Planner, ChangesMoreThanTwoSecondsApartAreToldAlone) {
  Plan.Add(Down("10.0.0.1"));
  EXPECT_EQ(Plan.Take().size(), 1u);
  // Changes exactly two seconds apart already count as a new burst.
  Time.Now += 2s;
  Plan.Add(Down("10.0.0.2"));
  const std::vector<TNotification> told = Plan.Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0].Replaces);
  EXPECT_EQ(told[0].Title, "10.0.0.2");
}

TEST_F(Planner, TellsATargetAtMostOncePerMinute) {
  Plan.Add(Down("10.0.0.1", "办公室"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  Time.Now += 10s;
  Plan.Add(Up("10.0.0.1", 10s, "办公室"));
  EXPECT_TRUE(Plan.Take().empty());
  ASSERT_TRUE(Plan.NextDue());
  // Told at 0 s and changed at 10 s, the target waits until 60 s after it was last told, which is
  // 50 s from now.
  EXPECT_EQ(*Plan.NextDue(), Time.Now + 50s);
  EXPECT_TRUE(After(49s).empty());
  const std::vector<TNotification> told = After(1s);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Body, "恢复，中断了 10 秒");
}

TEST_F(Planner, FoldsChangesWithinTheMinuteIntoTheLatest) {
  Plan.Add(Down("10.0.0.1"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  // Up at 10 s, Down at 20 s and Up at 30 s: only the latest, a recovery, is told at 60 s, along
  // with the count of three changes.
  for (int i = 0; i < 3; ++i) {
    Time.Now += 10s;
    Plan.Add(i % 2 == 0 ? Up("10.0.0.1", 10s) : Down("10.0.0.1"));
  }
  const std::vector<TNotification> told = After(30s);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Body, "恢复，中断了 10 秒（期间共变化 3 次）");
}

TEST_F(Planner, SaysNothingWhenATargetIsBackWhereItWasLastTold) {
  Plan.Add(Down("10.0.0.1"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  Time.Now += 10s;
  Plan.Add(Up("10.0.0.1", 10s));
  Time.Now += 10s;
  // Down was told and Up then Down followed within the minute, so the target ends where it was
  // last told and nothing waits.
  Plan.Add(Down("10.0.0.1"));
  EXPECT_TRUE(After(1min).empty());
  EXPECT_FALSE(Plan.NextDue());
}

TEST_F(Planner, AStormDoesNotLiftTheLimitOfATargetToldBefore) {
  Plan.Add(Down("10.0.0.1"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  Time.Now += 10s;
  Plan.Add(Down("10.0.0.2"));
  Plan.Add(Up("10.0.0.1", 10s));
  Plan.Add(Down("10.0.0.3"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  const std::vector<TNotification> summary = After(2s);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].Title, "2 个目标中断") << "10.0.0.1 waits for its minute";
  const std::vector<TNotification> later = After(48s);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].Title, "10.0.0.1");
}

TEST_F(Planner, MuteDropsWhatWouldBeToldAndDoesNotCatchUp) {
  Plan.MuteUntil(Time.Now + 1h);
  EXPECT_TRUE(Plan.Muted());
  Plan.Add(Down("10.0.0.1"));
  for (int i = 0; i < 50; ++i) Plan.Add(Down("10.0.1." + std::to_string(i)));
  EXPECT_TRUE(Plan.Take().empty());
  EXPECT_TRUE(After(59min).empty());
  EXPECT_TRUE(After(1min).empty()) << "the mute is over; old news is not told";
  EXPECT_FALSE(Plan.Muted());
  Plan.Add(Up("10.0.0.1", 1h));
  const std::vector<TNotification> told = Plan.Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Body, "恢复，中断了 1 小时");
}

TEST_F(Planner, MuteDropsAChangeWaitingForItsMinute) {
  Plan.Add(Down("10.0.0.1"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  Time.Now += 10s;
  Plan.Add(Up("10.0.0.1", 10s));
  // The recovery waiting for its minute is dropped but counted as told, so a later Down differs
  // from the last told state.
  Plan.MuteUntil(Time.Now + 1h);
  EXPECT_TRUE(After(2h).empty());
  Plan.Unmute();
  Plan.Add(Down("10.0.0.1"));
  EXPECT_EQ(Plan.Take().size(), 1u) << "the recovery was taken as told, so this is news";
}

TEST_F(Planner, UnmuteTellsAgainAtOnce) {
  Plan.MuteUntil(Time.Now + 1h);
  Plan.Unmute();
  Plan.Add(Down("10.0.0.1"));
  EXPECT_EQ(Plan.Take().size(), 1u);
}

TEST_F(Planner, AForgottenTargetIsNotToldLater) {
  Plan.Add(Down("10.0.0.1"));
  Plan.Add(Down("10.0.0.2"));
  ASSERT_EQ(Plan.Take().size(), 1u);
  Plan.Forget("10.0.0.2");
  EXPECT_TRUE(After(2s).empty()) << "nothing left to summarise";
}

}  // namespace
