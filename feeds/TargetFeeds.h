#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "AlertTracker.h"

class THistoryStore;
class TMetricsRegistry;
struct THistoryEvent;
struct TProbeResult;

// A change of state as the history store keeps it (and the outage log shows it before the store
// has written it).
THistoryEvent HistoryEventOf(const TAlertEvent& event);

// A target as the feeds know it: its key (the host text as entered), the address probed, and
// what the user calls it.
struct TFeedTarget {
  std::string Key;
  std::string Ip;
  std::string Memo;
  std::string Group;
  bool Notify = false;
};

// Hands every counted probe of every target to what keeps more than the figures: the alert state
// machine of the target, the history store and the metrics registry, either of the last two
// possibly absent. A change of state goes, in this order, to the history's events, to the metrics'
// state gauge and to `onChange` (the window's notifications, the agent's log line).
//
// One thread makes every call (the one the monitor hands its notifications to); the store and the
// registry are only queued into or stored to, so a probe never waits for a disk or a scrape.
class TTargetFeeds {
 public:
  // `history` and `metrics` may be null and must otherwise outlive the feeds.
  TTargetFeeds(const TAlertThresholds& thresholds, THistoryStore* history,
               TMetricsRegistry* metrics, TAlertEventSink onChange);
  TTargetFeeds(const TTargetFeeds&) = delete;
  TTargetFeeds& operator=(const TTargetFeeds&) = delete;

  // A target that is probed from now on; one whose key is there already keeps its state and
  // counts and takes the new names and address.
  void AddTarget(const TFeedTarget& target);
  // New memo, group or notify flag; the state and the counts stay.
  void UpdateTarget(const TFeedTarget& target);
  // Gone: no event, its series vanish, its stored history stays.
  void RemoveTarget(std::string_view key);
  // One counted probe of a target that was added; others are ignored.
  void Probe(std::string_view key, const TProbeResult& probe);

  TAlertState State(std::string_view key) const { return FAlerts.State(key); }
  const TAlertTracker& Alerts() const { return FAlerts; }

 private:
  void Changed(const TAlertEvent& event);

  THistoryStore* FHistory;
  TMetricsRegistry* FMetrics;
  TAlertEventSink FOnChange;
  TAlertTracker FAlerts;
};
