#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "AlertState.h"
#include "TargetKeys.h"

// What the alerts know of a target besides its probes.
struct TTargetInfo {
  std::string Memo;
  std::string Group;
  bool Notify = false;  // the saved entry's flag: tell the user about this target's changes
};

// One change of a target's state, as the history store keeps it and the notifications tell it.
struct TAlertEvent {
  std::string Key;  // the target key: the host text as entered
  std::string Memo;
  std::string Group;
  bool Notify = false;
  TAlertState OldState = TAlertState::Unknown;
  TAlertState NewState = TAlertState::Unknown;
  TUtcTime Start;      // when the new state began (rules at TAlertMachine)
  TUtcTime DecidedAt;  // the probe that decided the change
  // How long the old state lasted; none out of 未知. Out of 中断 this is the outage's length.
  std::optional<TMicroseconds> Duration;
  // Out of 中断: the probes lost during the outage; otherwise 0.
  int32_t ProbesLost = 0;
  // Into 延迟高: the mean round trip of the slow answers that decided it.
  std::optional<TMicroseconds> SlowAverage;
  // Into 丢包高: the loss in the loss window, whole percent.
  std::optional<int32_t> LossPercent;
  // Into a degraded state: a short Chinese text of the figures, "平均 812 ms" or "丢包率 25%";
  // empty otherwise.
  std::string Detail;
};

using TAlertEventSink = std::function<void(const TAlertEvent& event)>;

// The states of all targets, one TAlertMachine each, keyed by target key under the host match.
// Every change of state goes to the sink as it happens, inside Probe.
//
// One thread uses a tracker (the UI thread in the window, the agent's loop in the agent); the
// sink runs on it. The window's counter reset and memo edits change no state (see TAlertMachine);
// an edit calls UpdateTarget so that later events carry the new memo and group.
class TAlertTracker {
 public:
  TAlertTracker(const TAlertThresholds& thresholds, TAlertEventSink sink);

  // Starts a target at 未知. A key that is already there keeps its state and takes the new info.
  void AddTarget(std::string_view key, TTargetInfo info);
  // New memo, group or notify flag; false for a key that is not there.
  bool UpdateTarget(std::string_view key, TTargetInfo info);
  // Forgets the target without an event: it is gone, not changed.
  void RemoveTarget(std::string_view key);

  // Feeds one probe of a target; false for a key that is not there.
  bool Probe(std::string_view key, const TProbeOutcome& probe);

  // 未知 for a key that is not there.
  TAlertState State(std::string_view key) const;
  // How many targets are in each state, indexed by state code.
  std::array<int32_t, kAlertStateCount> CountByState() const;

  const TAlertThresholds& Thresholds() const { return FThresholds; }

 private:
  struct TTarget {
    std::string Key;
    TTargetInfo Info;
    TAlertMachine Machine;
  };

  void Emit(const TTarget& target, const TStateChange& change) const;

  TAlertThresholds FThresholds;
  TAlertEventSink FSink;
  std::unordered_map<std::string, TTarget, TTargetKeyHash, TTargetKeyEqual> FTargets;
};
