/*
 * Tests what the alert tracker puts in each TAlertEvent: its start, decision time, the duration of
 * the state it leaves, the lost-probe count, the detail text and the target's memo, group and
 * Notify. TTrackedTarget feeds one probe per second from a string and collects the events. In that
 * string 'a' is an answer and 'x' a lost probe, starting at At(0) or at the given second. With the
 * default thresholds, Down takes three lost probes in a run and recovery takes two answers.
 */
#include <gtest/gtest.h>

#include "AlertTestSupport.h"

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

TEST(OutageEvent, CarriesItsStartDurationAndLostProbes) {
  TTrackedTarget target;
  // Lost from 2 to 6, one answer at 7 that does not end it, lost at 8, answers from 9.
  target.Feed("aa" + Repeat("x", 5) + "axaa");
  ASSERT_EQ(target.Events.size(), 3u);

  // Down is decided at 4, the third loss, but dated from 2. Its Duration is how long Normal
  // lasted, from 0 to 2.
  const TAlertEvent& down = target.Events[1];
  EXPECT_EQ(down.OldState, TAlertState::Normal);
  EXPECT_EQ(down.NewState, TAlertState::Down);
  EXPECT_EQ(down.Start, At(2)) << "the outage began with its first lost probe";
  EXPECT_EQ(down.DecidedAt, At(4));
  EXPECT_EQ(down.Duration, microseconds(seconds(2))) << "正常 from its first answer (0) until 2";

  // Recovery is decided at 10 by the second answer and dated from 9. Its Duration of 7 s is the
  // Down state from 2 to 9. ProbesLost 6 counts seconds 2–6 plus 8.
  const TAlertEvent& up = target.Events[2];
  EXPECT_EQ(up.OldState, TAlertState::Down);
  EXPECT_EQ(up.NewState, TAlertState::Normal);
  EXPECT_EQ(up.Start, At(9)) << "the first answer of the run that ended it";
  EXPECT_EQ(up.DecidedAt, At(10));
  EXPECT_EQ(up.Duration, microseconds(seconds(7)));
  EXPECT_EQ(up.ProbesLost, 6);
}

TEST(OutageEvent, BeganInsideALossyStretchStartsAtTheChange) {
  TTrackedTarget target;
  // The fourth lost probe (7) makes it 丢包高; the run that takes it down began at 6.
  target.Feed(
      "aaxaxaxx"
      "x"
      "aa");
  // Seconds 2, 4, 6, 7 and 8 are lost. The fourth loss, at 7, gives HighLoss. The run 6–8 gives
  // Down at 8, but its start is clamped to 7, so HighLoss lasted 0. Recovery dates from 9, Down
  // lasted 9−7 = 2 s, and only the losses at 7 and 8 are counted.
  ASSERT_EQ(target.Events.size(), 4u);
  EXPECT_EQ(target.Events[1].NewState, TAlertState::HighLoss);
  EXPECT_EQ(target.Events[1].Start, At(7));
  const TAlertEvent& down = target.Events[2];
  EXPECT_EQ(down.NewState, TAlertState::Down);
  EXPECT_EQ(down.Start, At(7)) << "no state starts before the one it ends";
  EXPECT_EQ(down.Duration, microseconds(0));
  const TAlertEvent& up = target.Events[3];
  EXPECT_EQ(up.Duration, microseconds(seconds(2)));
  EXPECT_EQ(up.ProbesLost, 2);
}

TEST(FirstEvent, HasNoDurationOutOfUnknown) {
  TTrackedTarget target;
  // Three losses reach Down straight from Unknown. There is no earlier state to measure, so
  // Duration stays empty.
  target.Feed("xxx");
  ASSERT_EQ(target.Events.size(), 1u);
  EXPECT_EQ(target.Events[0].OldState, TAlertState::Unknown);
  EXPECT_FALSE(target.Events[0].Duration);
  EXPECT_EQ(target.Events[0].Start, At(0));
  EXPECT_EQ(target.Events[0].ProbesLost, 0) << "only an ended outage counts its lost probes";
}

TEST(DegradedEvent, SaysTheAverageOfTheSlowAnswers) {
  TTrackedTarget target;
  target.Feed("aa");
  int second = 2;
  // These probes fall at seconds 2–5. Against the default 300 ms, 700, 800 and 930 are slow. Their
  // average, 2430/3 = 810 ms, is reported, and the 20 ms answer is left out.
  for (const int ms : {700, 20, 800, 930}) {
    target.Tracker.Probe(TTrackedTarget::kKey, {At(second++), microseconds(ms * 1000)});
  }
  ASSERT_EQ(target.Events.size(), 2u);
  const TAlertEvent& slow = target.Events[1];
  EXPECT_EQ(slow.NewState, TAlertState::HighLatency);
  EXPECT_EQ(slow.SlowAverage, microseconds(810000));
  EXPECT_EQ(slow.Detail, "平均 810 ms");
  // A latency event carries no loss percentage.
  EXPECT_FALSE(slow.LossPercent);
}

TEST(DegradedEvent, SaysTheLossOfTheProbesInTheWindow) {
  TTrackedTarget target;
  target.Feed("aaaa" + Repeat("a", 16) + "xaxaxax");  // 4 of the last 20 lost
  ASSERT_EQ(target.Events.size(), 2u);
  EXPECT_EQ(target.Events[1].NewState, TAlertState::HighLoss);
  // The percentage is lost probes over probes in the window: 4 of 20 gives 20.
  EXPECT_EQ(target.Events[1].LossPercent, 20);
  EXPECT_EQ(target.Events[1].Detail, "丢包率 20%");

  TTrackedTarget young;
  young.Feed("aaxaxaxax");  // 4 of the 9 probes seen so far
  ASSERT_EQ(young.Events.size(), 2u);
  // Before the window fills, the share is taken over the probes seen so far: 4/9 gives 44.
  EXPECT_EQ(young.Events[1].LossPercent, 44);
}

TEST(Tracker, EventsNameTheTargetAsItIsNow) {
  TTrackedTarget target;
  target.Feed("aa");
  EXPECT_EQ(target.Events.at(0).Key, "10.0.0.1");
  EXPECT_EQ(target.Events.at(0).Memo, "办公室");
  EXPECT_EQ(target.Events.at(0).Group, "总部");
  EXPECT_TRUE(target.Events.at(0).Notify);

  // An edit renames; the state stays, so the outage is still told as one.
  target.Feed("xxx", 2);
  // UpdateTarget returns true for a key it tracks. The new memo, group and Notify false apply to
  // events after this call.
  ASSERT_TRUE(target.Tracker.UpdateTarget("10.0.0.1", {"机房", "分部", false}));
  EXPECT_EQ(target.Tracker.State("10.0.0.1"), TAlertState::Down);
  target.Feed("aa", 5);
  ASSERT_EQ(target.Events.size(), 3u);
  EXPECT_EQ(target.Events[2].Memo, "机房");
  EXPECT_EQ(target.Events[2].Group, "分部");
  EXPECT_FALSE(target.Events[2].Notify);
  // ProbesLost counts across the edit: the three losses at 2–4.
  EXPECT_EQ(target.Events[2].ProbesLost, 3);
}

TEST(Tracker, FindsTargetsByTheHostMatch) {
  TTrackedTarget target;
  TAlertTracker& tracker = target.Tracker;
  // This target is added beside the default 10.0.0.1. Keys match without regard to letter case,
  // and Probe returns whether any target matched.
  tracker.AddTarget("Example.COM", {"例子", "", true});
  EXPECT_TRUE(tracker.Probe("EXAMPLE.com", ProbeOf('a', 0)));
  EXPECT_TRUE(tracker.Probe("example.com", ProbeOf('a', 1)));
  EXPECT_EQ(tracker.State("EXAMPLE.COM"), TAlertState::Normal);
  ASSERT_EQ(target.Events.size(), 1u);
  EXPECT_EQ(target.Events[0].Key, "Example.COM") << "the key as it was added";
  EXPECT_FALSE(tracker.Probe("example.com ", ProbeOf('a', 2))) << "nothing else is folded";
}

TEST(Tracker, ARemovedTargetIsForgottenAndStartsOverWhenAddedAgain) {
  TTrackedTarget target;
  target.Feed("aaxxx");
  target.Tracker.RemoveTarget("10.0.0.1");
  const std::size_t events = target.Events.size();
  // After removal, Probe reports no match and the state reads Unknown.
  EXPECT_FALSE(target.Tracker.Probe("10.0.0.1", ProbeOf('a', 5)));
  EXPECT_EQ(target.Tracker.State("10.0.0.1"), TAlertState::Unknown);
  EXPECT_EQ(target.Events.size(), events) << "a removal is no change of state";

  target.Tracker.AddTarget("10.0.0.1", {"办公室", "总部", true});
  target.Feed("aa", 6);
  // Once re-added, the target starts from Unknown, so two answers give one event out of Unknown.
  ASSERT_EQ(target.Events.size(), events + 1);
  EXPECT_EQ(target.Events.back().OldState, TAlertState::Unknown);
}

TEST(Tracker, AddingAKeyTwiceKeepsItsState) {
  TTrackedTarget target;
  target.Feed("aaxxx");
  // Adding an existing key again does not reset it; after its three losses it stays Down.
  target.Tracker.AddTarget("10.0.0.1", {"新名", "", true});
  EXPECT_EQ(target.Tracker.State("10.0.0.1"), TAlertState::Down);
}

TEST(Tracker, CountsTargetsPerState) {
  // The tracker is built directly with default thresholds. Target d is never probed.
  TAlertTracker tracker({}, nullptr);
  for (const char* key : {"a", "b", "c", "d"}) tracker.AddTarget(key, {});
  for (int i = 0; i < 3; ++i) {
    tracker.Probe("a", ProbeOf('a', i));
    tracker.Probe("b", ProbeOf('x', i));
    tracker.Probe("c", ProbeOf('S', i));
  }
  // After three probes each, a is Normal, b is Down, c is in whatever state three 'S' probes give,
  // and d stays Unknown. The array expects one target in each of four slots and none in the fifth.
  const std::array<int32_t, kAlertStateCount> expected = {1, 1, 1, 0, 1};
  EXPECT_EQ(tracker.CountByState(), expected);
}

}  // namespace
