/*
 * Turns the monitor's probe results into outcomes for the alert tracker. For probes the tracker
 * accepts, it also writes metrics records and history rows. State changes the tracker reports come
 * back through Changed and fan out to the history's events, the metrics' state gauge and the
 * owner's callback. HistoryEventOf converts an alert event into the stored event form, with times
 * in microseconds of the system clock.
 */
#include "TargetFeeds.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "HistoryStore.h"
#include "ICMPMonitor.h"
#include "MetricsRegistry.h"

namespace {

int64_t UtcMicros(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

}  // namespace

THistoryEvent HistoryEventOf(const TAlertEvent& event) {
  THistoryEvent stored;
  stored.Target = event.Key;
  stored.Memo = event.Memo;
  stored.Group = event.Group;
  stored.OldState = static_cast<uint8_t>(AlertStateCode(event.OldState));
  stored.NewState = static_cast<uint8_t>(AlertStateCode(event.NewState));
  stored.StartUtcMicros = UtcMicros(event.Start);
  // The outage's length and its lost probes are kept for the end of an outage only.
  if (event.OldState == TAlertState::Down && event.Duration) {
    stored.DurationMicros = event.Duration->count();
    stored.LostProbes = static_cast<uint32_t>(std::max(event.ProbesLost, 0));
  }
  if (!event.Detail.empty()) stored.Detail = event.Detail;
  return stored;
}

TTargetFeeds::TTargetFeeds(const TAlertThresholds& thresholds, THistoryStore* history,
                           TMetricsRegistry* metrics, TAlertEventSink onChange)
    : FHistory(history),
      FMetrics(metrics),
      FOnChange(std::move(onChange)),
      FAlerts(thresholds, [this](const TAlertEvent& event) { Changed(event); }) {}

void TTargetFeeds::AddTarget(const TFeedTarget& target) {
  FAlerts.AddTarget(target.Key, {target.Memo, target.Group, target.Notify});
  if (FMetrics) {
    FMetrics->AddTarget({target.Key, target.Ip, target.Memo, target.Group});
    // Takes the tracker's current state for this key, so the gauge matches it from the start.
    FMetrics->SetState(target.Key, FAlerts.State(target.Key));
  }
}

void TTargetFeeds::UpdateTarget(const TFeedTarget& target) {
  FAlerts.UpdateTarget(target.Key, {target.Memo, target.Group, target.Notify});
  if (FMetrics) FMetrics->RenameTarget(target.Key, target.Memo, target.Group);
}

void TTargetFeeds::RemoveTarget(std::string_view key) {
  FAlerts.RemoveTarget(key);
  if (FMetrics) FMetrics->RemoveTarget(key);
}

void TTargetFeeds::Probe(std::string_view key, const TProbeResult& probe) {
  TProbeOutcome outcome;
  outcome.Time = probe.SentAt;
  if (probe.Answered) outcome.RoundTrip = std::chrono::microseconds(probe.RoundTripMicros);
  // The tracker decides first, so metrics and history only see probes of targets it still knows.
  if (!FAlerts.Probe(key, outcome)) return;  // not (or no longer) fed
  if (FMetrics) FMetrics->RecordProbe(key, probe);
  if (FHistory) {
    THistoryProbe stored;
    stored.Target = std::string(key);
    stored.UtcMicros = UtcMicros(probe.SentAt);
    if (probe.Answered) {
      // Round trips above 4294967295 µs are stored clamped to the largest uint32 value.
      stored.RoundTripMicros = static_cast<uint32_t>(
          std::min<uint64_t>(probe.RoundTripMicros, std::numeric_limits<uint32_t>::max()));
    } else {
      // Only a lost probe's status is copied.
      stored.Status = probe.Status;
    }
    FHistory->Record(stored);
  }
}

// Order matters: the owner's sink runs last, after the history and the metrics have taken the
// event.
void TTargetFeeds::Changed(const TAlertEvent& event) {
  if (FHistory) FHistory->RecordEvent(HistoryEventOf(event));
  if (FMetrics) FMetrics->SetState(event.Key, event.NewState);
  if (FOnChange) FOnChange(event);
}
