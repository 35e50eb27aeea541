/*
 * Keeps one TAlertMachine per target key, hashed and compared with the target-key functors. Each
 * probe goes to the matching machine along with the tracker's thresholds. Every state change a
 * machine reports is copied, with the target's key, memo, group and notify flag, into a
 * TAlertEvent for the sink. Probe and UpdateTarget return false for keys that are not there.
 */
#include "AlertTracker.h"

#include <utility>

#include "AlertTexts.h"

TAlertTracker::TAlertTracker(const TAlertThresholds& thresholds, TAlertEventSink sink)
    : FThresholds(thresholds), FSink(std::move(sink)) {}

void TAlertTracker::AddTarget(std::string_view key, TTargetInfo info) {
  const auto found = FTargets.find(key);
  if (found != FTargets.end()) {
    // An existing target keeps its machine and state; only its info is replaced.
    found->second.Info = std::move(info);
    return;
  }
  FTargets.emplace(std::string(key),
                   TTarget{std::string(key), std::move(info), TAlertMachine(FThresholds)});
}

bool TAlertTracker::UpdateTarget(std::string_view key, TTargetInfo info) {
  const auto found = FTargets.find(key);
  if (found == FTargets.end()) return false;
  found->second.Info = std::move(info);
  return true;
}

void TAlertTracker::RemoveTarget(std::string_view key) {
  const auto found = FTargets.find(key);
  // The machine is discarded, so adding the key again starts a fresh one at 未知.
  if (found != FTargets.end()) FTargets.erase(found);
}

bool TAlertTracker::Probe(std::string_view key, const TProbeOutcome& probe) {
  const auto found = FTargets.find(key);
  if (found == FTargets.end()) return false;
  TTarget& target = found->second;
  const std::optional<TStateChange> change = target.Machine.Step(FThresholds, probe);
  // Without a sink, the machine still changes state but nothing is reported.
  if (change && FSink) Emit(target, *change);
  return true;
}

TAlertState TAlertTracker::State(std::string_view key) const {
  const auto found = FTargets.find(key);
  // A missing key reads as 未知, the same as a target that has not decided yet.
  return found == FTargets.end() ? TAlertState::Unknown : found->second.Machine.State();
}

std::array<int32_t, kAlertStateCount> TAlertTracker::CountByState() const {
  std::array<int32_t, kAlertStateCount> counts{};
  // Codes 0 … 4 index the array of kAlertStateCount entries directly.
  for (const auto& [key, target] : FTargets) ++counts[AlertStateCode(target.Machine.State())];
  return counts;
}

void TAlertTracker::Emit(const TTarget& target, const TStateChange& change) const {
  TAlertEvent event;
  event.Key = target.Key;
  event.Memo = target.Info.Memo;
  event.Group = target.Info.Group;
  event.Notify = target.Info.Notify;
  event.OldState = change.Old;
  event.NewState = change.New;
  event.Start = change.Start;
  event.DecidedAt = change.DecidedAt;
  event.Duration = change.OldDuration;
  event.ProbesLost = change.ProbesLost;
  event.SlowAverage = change.SlowAverage;
  event.LossPercent = change.LossPercent;
  // Must come after NewState, SlowAverage and LossPercent are set, since the text is built from
  // those fields.
  event.Detail = DegradedDetailText(event);
  FSink(event);
}
