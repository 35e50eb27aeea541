/*
 * Runs the alert state machine of one target. Step sends each probe through Count, which updates
 * the run counters and the two windows. Condition then finds the worst condition the counts meet,
 * and Next applies the entry and exit rules of the current state. Only when the state differs do
 * Change and Enter run. Change builds the record from the old state, its start and the outage
 * count, and Enter then overwrites those fields, so Change must come first. Next is not const
 * because leaving 中断 trims the windows.
 */
#include "AlertState.h"

#include <algorithm>

namespace {

// Among the known states a greater code is worse.
bool Worse(TAlertState a, TAlertState b) {
  // Codes are compared directly, so 未知 (0) counts as milder than everything. Next only calls this
  // with a degraded state as the first argument.
  return AlertStateCode(a) > AlertStateCode(b);
}

std::chrono::microseconds SlowAbove(const TAlertThresholds& thresholds) {
  // Converts the millisecond limit to the answer window's unit: 300 becomes 300000 µs.
  return std::chrono::milliseconds(thresholds.LatencyMs);
}

// Thresholds made in code rather than read from the file may be out of range.
std::size_t WindowSize(int32_t size) {
  // A zero or negative size becomes 1, so a window always holds at least one entry.
  return static_cast<std::size_t>(std::max(size, 1));
}

}  // namespace

std::optional<TAlertState> AlertStateFromCode(int code) {
  // Rejects codes outside 0 … 4, for example -1 or 5.
  if (code < 0 || code >= kAlertStateCount) return std::nullopt;
  return static_cast<TAlertState>(code);
}

int32_t TAlertThresholds::LostForHighLoss() const {
  // The product is taken in 64 bits, and adding 99 makes the division round up: 20 % of 20 gives
  // 499 / 100 = 4, and 15 % of 7 gives 204 / 100 = 2. The max keeps the threshold at one or more
  // lost probes.
  const int64_t product = int64_t{LossPercent} * LossWindow;
  return static_cast<int32_t>(std::max<int64_t>(1, (product + 99) / 100));
}

// The window lengths and the slow limit are taken from these thresholds once, here. Step uses its
// thresholds only for the counts it compares.
TAlertMachine::TAlertMachine(const TAlertThresholds& thresholds)
    : FLoss(WindowSize(thresholds.LossWindow)),
      FAnswers(WindowSize(thresholds.LatencyWindow), SlowAbove(thresholds)) {}

std::optional<TStateChange> TAlertMachine::Step(const TAlertThresholds& thresholds,
                                                const TProbeOutcome& probe) {
  Count(probe);
  const TAlertState next = Next(thresholds, Condition(thresholds));
  // With no change, Enter is skipped, so FProbesWithoutCondition keeps counting across probes.
  if (next == FState) return std::nullopt;
  const TStateChange change = Change(next, probe);
  Enter(change, probe);
  return change;
}

void TAlertMachine::Count(const TProbeOutcome& probe) {
  const bool lost = !probe.RoundTrip;
  FLoss.Push(lost);
  if (lost) {
    // The post-increment is true only on the first lost probe of a run, which records where the
    // run started.
    if (FConsecutiveLost++ == 0) {
      FLostRunStart = probe.Time;
      FLostRunCounted = 0;
    }
    ++FLostRunCounted;
    FConsecutiveAnswers = 0;
    // Only probes lost after entering 中断 are added here. The run that caused the outage is seeded
    // by Enter.
    if (FState == TAlertState::Down) ++FOutageLost;
  } else {
    FAnswers.Push(*probe.RoundTrip);
    if (FConsecutiveAnswers++ == 0) FAnswerRunStart = probe.Time;
    FConsecutiveLost = 0;
  }
}

TAlertState TAlertMachine::Condition(const TAlertThresholds& thresholds) const {
  // Checked worst first, so 中断 hides loss and loss hides latency.
  if (FConsecutiveLost >= thresholds.DownAfterLost) return TAlertState::Down;
  if (FLoss.Lost() >= thresholds.LostForHighLoss()) return TAlertState::HighLoss;
  if (FAnswers.Slow() >= thresholds.SlowAnswers) return TAlertState::HighLatency;
  return TAlertState::Normal;
}

TAlertState TAlertMachine::Next(const TAlertThresholds& thresholds, TAlertState condition) {
  const bool answeredEnough = FConsecutiveAnswers >= thresholds.UpAfterAnswers;
  switch (FState) {
    case TAlertState::Unknown:
      if (condition != TAlertState::Normal) return condition;
      return answeredEnough ? TAlertState::Normal : FState;
    case TAlertState::Down:
      if (!answeredEnough) return FState;
      // The windows restart with the answers that ended the outage.
      FLoss.KeepNewest(static_cast<std::size_t>(FConsecutiveAnswers));
      FAnswers.KeepNewest(static_cast<std::size_t>(FConsecutiveAnswers));
      // The condition passed in was computed before the windows were trimmed, so it is found again
      // from the trimmed windows.
      return Condition(thresholds);
    case TAlertState::Normal:
      return condition;
    case TAlertState::HighLatency:
    case TAlertState::HighLoss:
      // The same or a worse condition is taken at once: 延迟高 with loss holding goes to 丢包高, and any
      // degraded state goes to 中断.
      if (!Worse(FState, condition)) {
        FProbesWithoutCondition = 0;
        return condition;
      }
      // Pre-increment: with ClearAfter 5, the fifth milder probe in a row returns the milder
      // condition.
      if (++FProbesWithoutCondition < thresholds.ClearAfter) return FState;
      return condition;
  }
  // Reached only for a value outside the enum.
  return FState;
}

TStateChange TAlertMachine::Change(TAlertState next, const TProbeOutcome& probe) const {
  TStateChange change;
  change.Old = FState;
  change.New = next;
  change.DecidedAt = probe.Time;
  if (next == TAlertState::Down) {
    change.Start = FLostRunStart;
  } else if (FState == TAlertState::Down ||
             (FState == TAlertState::Unknown && next == TAlertState::Normal)) {
    change.Start = FAnswerRunStart;
  } else {
    change.Start = probe.Time;
  }
  if (FStateStart) {
    change.OldDuration =
        std::chrono::duration_cast<std::chrono::microseconds>(change.Start - *FStateStart);
  }
  if (FState == TAlertState::Down) change.ProbesLost = FOutageLost;
  if (next == TAlertState::HighLatency) change.SlowAverage = FAnswers.SlowAverage();
  if (next == TAlertState::HighLoss && FLoss.Size() > 0) {
    const auto size = static_cast<int32_t>(FLoss.Size());
    // Rounded to the nearest whole percent: 5 lost of 20 gives (500 + 10) / 20 = 25, and 3 of 7
    // gives 303 / 7 = 43.
    change.LossPercent = (FLoss.Lost() * 100 + size / 2) / size;
  }
  return change;
}

void TAlertMachine::Enter(const TStateChange& change, const TProbeOutcome& probe) {
  FState = change.New;
  FStateStart = change.Start;
  FProbesWithoutCondition = 0;
  if (FState == TAlertState::Down) {
    // Seeds the outage count with the run that took the target down; Count adds each later loss.
    FOutageLost = FLostRunCounted;
  } else if (!probe.RoundTrip) {
    // A run of lost probes that goes on is counted from this change on.
    FLostRunStart = probe.Time;
    // One, because this probe is the first loss of the count that restarts here.
    FLostRunCounted = 1;
  }
}
