#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AlertSettings.h"
#include "HistoryStatus.h"
#include "MetricsSettings.h"
#include "TargetFeeds.h"

class TAlertCommandRunner;
class THistoryStore;
class TIniFile;
class TMetricsEndpoint;
class TMetricsRegistry;

struct TFeedServicesOptions {
  std::string HistoryPath;  // the probe history's file; its directory must exist
  TLineWriter Log;          // diagnostic lines, from any thread
  // Each change of a target's state, after the history and the metrics took it; on the feeding
  // thread.
  TAlertEventSink OnChange;
  // The history's pauses and resumptions, on its writer thread; a file that cannot be opened at
  // all is reported here once, as a pause.
  THistoryStatusEvent OnHistoryStatus;
};

// What a program that probes keeps beside its figures, made from its settings file: the probe
// history (section [history]), the alert states and the command of [alerts], and the metrics with
// the endpoint that [metrics] may switch on. The window and the agent each own one, and feed it
// from the monitor's notifications through Feeds().
//
// The monitor that feeds it must be destroyed first: its last notifications still reach the feeds,
// and the history writes them when it is destroyed here.
class TFeedServices {
 public:
  TFeedServices(const TIniFile& settings, TFeedServicesOptions options);
  ~TFeedServices();
  TFeedServices(const TFeedServices&) = delete;
  TFeedServices& operator=(const TFeedServices&) = delete;

  TTargetFeeds& Feeds() { return *FFeeds; }
  const TTargetFeeds& Feeds() const { return *FFeeds; }
  // Null when the history could not be made at all.
  THistoryStore* History() { return FHistory.get(); }
  TMetricsRegistry& Metrics() { return *FMetrics; }
  const TMetricsSettings& MetricsSettings() const { return FMetricsSettings; }
  // The endpoint's port, 0 when it does not serve.
  uint16_t MetricsPort() const;

  // Runs the [alerts] command for a change worth telling (a target marked notify), in the
  // background; nothing when no command is set.
  void RunCommand(const TAlertEvent& event);

 private:
  void Changed(const TAlertEvent& event);

  TFeedServicesOptions FOptions;
  std::unique_ptr<THistoryStore> FHistory;
  std::unique_ptr<TMetricsRegistry> FMetrics;
  std::unique_ptr<TAlertCommandRunner> FCommand;
  std::unique_ptr<TTargetFeeds> FFeeds;
  TMetricsSettings FMetricsSettings;
  std::unique_ptr<TMetricsEndpoint> FEndpoint;  // last: it reads the registry while it serves
};
