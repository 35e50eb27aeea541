#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ProbeWindows.h"

// The state of one target as the alerts see it. The codes are stored in the history database and
// exported as a Prometheus gauge, so they never change meaning:
//   0 未知    no probe decided anything yet (a new target)
//   1 正常    answering, fast enough, little loss
//   2 延迟高  answering, but too many answers are slow
//   3 丢包高  answering, but too many probes are lost
//   4 中断    not answering at all
// Among 1 to 4 a greater code is a worse state, so "the worst state of all targets" is the
// greatest code.
enum class TAlertState : uint8_t {
  Unknown = 0,
  Normal = 1,
  HighLatency = 2,
  HighLoss = 3,
  Down = 4,
};

inline constexpr int kAlertStateCount = 5;

constexpr int AlertStateCode(TAlertState state) {
  return static_cast<int>(state);
}
// 延迟高 and 丢包高: answering, but not well.
constexpr bool IsDegraded(TAlertState state) {
  return state == TAlertState::HighLatency || state == TAlertState::HighLoss;
}

// The state of a stored code; nothing for a code that names no state.
std::optional<TAlertState> AlertStateFromCode(int code);

// Probe times are UTC, as the history store keeps them.
using TUtcTime = std::chrono::system_clock::time_point;
using TMicroseconds = std::chrono::microseconds;

// One counted probe: answered after `RoundTrip`, or lost (no value).
struct TProbeOutcome {
  TUtcTime Time;
  std::optional<TMicroseconds> RoundTrip;
};

// The numbers that decide the states, as read from section "alerts" of the settings file.
struct TAlertThresholds {
  int32_t DownAfterLost = 3;   // consecutive lost probes that make a target 中断
  int32_t UpAfterAnswers = 2;  // consecutive answers that end 中断 (and 未知)
  int32_t LatencyMs = 300;     // an answer is slow when its round trip exceeds this
  int32_t SlowAnswers = 3;     // slow answers among ...
  int32_t LatencyWindow = 5;   // ... the last this many answers that make 延迟高
  int32_t LossPercent = 20;    // lost share of ...
  int32_t LossWindow = 20;     // ... the last this many probes that makes 丢包高
  int32_t ClearAfter = 5;      // probes in a row without its condition that end 延迟高/丢包高

  // Lost probes in the loss window that make 丢包高: LossPercent of a full window, rounded up,
  // so that 20 % of 20 is 4 lost probes, also while fewer than 20 probes have been seen.
  int32_t LostForHighLoss() const;

  friend bool operator==(const TAlertThresholds&, const TAlertThresholds&) = default;
};

// A change of state as the machine decides it; the tracker adds the target's names.
struct TStateChange {
  TAlertState Old = TAlertState::Unknown;
  TAlertState New = TAlertState::Unknown;
  TUtcTime Start;      // when the new state began (see TAlertMachine)
  TUtcTime DecidedAt;  // the probe that decided the change
  // How long the old state lasted: New's start minus Old's start; none when Old is 未知.
  std::optional<TMicroseconds> OldDuration;
  // Out of 中断: the probes lost from the outage's start until the answers that ended it.
  int32_t ProbesLost = 0;
  // Into 延迟高: the mean round trip of the slow answers in the latency window.
  std::optional<TMicroseconds> SlowAverage;
  // Into 丢包高: the lost share of the probes in the loss window, in whole percent, rounded.
  std::optional<int32_t> LossPercent;
};

// The state machine of one target, fed its probes in order.
//
// Every probe first updates the counts, then the worst condition that holds is found:
//   中断    the last DownAfterLost probes were all lost;
//   丢包高  at least LostForHighLoss() of the last LossWindow probes were lost;
//   延迟高  at least SlowAnswers of the last LatencyWindow answers took longer than LatencyMs;
//   正常    none of these.
// Loss wins over latency when both hold: a lost probe is worse than a slow answer, and the codes
// keep that order. Each condition is itself a count over several probes, so one lost probe or one
// slow answer never changes the state.
//
// Then the state moves:
//   未知         → 中断 or a degraded state as soon as that condition holds; → 正常 only after
//                  UpAfterAnswers answers in a row (so a new target shows 未知 until then).
//   正常         → any worse condition at once.
//   延迟高/丢包高 → a worse condition at once (丢包高 over 延迟高, 中断 over both). It leaves for a
//                  milder condition (延迟高 or 正常, whichever holds then) only after its own
//                  condition has not held for ClearAfter probes in a row, so a target near a
//                  threshold does not flap between states with every probe.
//   中断         → only after UpAfterAnswers answers in a row, to the condition that holds then.
//                  The loss and latency windows then restart with those answers: the outage's
//                  lost probes are the outage's, and must not make the recovered target 丢包高.
//
// When a state begins (TStateChange::Start):
//   中断: the first lost probe of the run that took the target down, or the previous state's start
//         if that came later (a run that began before the last change is counted from the change);
//   any state out of 中断, and 正常 out of 未知: the first answer of the run of answers that
//         decided it;
//   otherwise: the probe that decided the change.
//
// Counter resets and memo or group edits in the window do not touch the machine: they change the
// view, not the host, and forgetting the state would announce a false recovery. A target that is
// removed and added again starts over at 未知.
class TAlertMachine {
 public:
  explicit TAlertMachine(const TAlertThresholds& thresholds);

  // Feeds one probe; the change it causes, if any.
  std::optional<TStateChange> Step(const TAlertThresholds& thresholds, const TProbeOutcome& probe);

  TAlertState State() const { return FState; }

 private:
  void Count(const TProbeOutcome& probe);
  TAlertState Condition(const TAlertThresholds& thresholds) const;
  TAlertState Next(const TAlertThresholds& thresholds, TAlertState condition);
  TStateChange Change(TAlertState next, const TProbeOutcome& probe) const;
  void Enter(const TStateChange& change, const TProbeOutcome& probe);

  TAlertState FState = TAlertState::Unknown;
  std::optional<TUtcTime> FStateStart;  // none while 未知
  int32_t FConsecutiveLost = 0;
  int32_t FConsecutiveAnswers = 0;
  TUtcTime FLostRunStart;       // first lost probe of the current run, not before FStateStart
  TUtcTime FAnswerRunStart;     // first answer of the current run of answers
  int32_t FLostRunCounted = 0;  // lost probes of the run since FLostRunStart
  int32_t FOutageLost = 0;      // lost probes since the outage began, while 中断
  int32_t FProbesWithoutCondition =
      0;  // while degraded: probes in a row its condition did not hold
  TLossWindow FLoss;
  TAnswerWindow FAnswers;
};
