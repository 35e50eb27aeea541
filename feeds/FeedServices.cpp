/*
 * Builds, from the settings file, the history store, the metrics registry, the optional alert
 * command runner, the target feeds and the metrics endpoint. It routes each state change from the
 * feeds to the caller's OnChange. A history that fails to open leaves FHistory null and is
 * reported once through OnHistoryStatus instead of throwing, so alerts and metrics still run
 * without it.
 */
#include "FeedServices.h"

#include "AlertCommand.h"
#include "HistorySettings.h"
#include "HistoryStore.h"
#include "MetricsEndpoint.h"
#include "MetricsRegistry.h"

TFeedServices::TFeedServices(const TIniFile& settings, TFeedServicesOptions options)
    : FOptions(std::move(options)), FMetrics(std::make_unique<TMetricsRegistry>()) {
  // Reads FOptions, which was moved in before this body runs. A line is dropped when no Log was
  // given.
  const TLineWriter log = [this](std::string_view line) {
    if (FOptions.Log) FOptions.Log(line);
  };
  const TAlertSettings alerts = ReadAlertSettings(settings, log);

  THistorySettings history = ReadHistorySettings(settings);
  for (const std::string& complaint : history.Complaints) log(complaint);
  THistoryStoreOptions storeOptions;
  storeOptions.Retention = history.Retention;
  storeOptions.OnStatusChange = FOptions.OnHistoryStatus;
  try {
    FHistory = std::make_unique<THistoryStore>(FOptions.HistoryPath, std::move(storeOptions));
  } catch (const std::exception& error) {
    if (FOptions.OnHistoryStatus) {
      FOptions.OnHistoryStatus({true, THistoryFault::CannotOpen, error.what(), 0, 0, 0});
    }
  }

  if (!alerts.Command.Argv.empty())
    FCommand = std::make_unique<TAlertCommandRunner>(alerts.Command, log);
  // Made after the history, so it receives the store pointer, which may be null.
  FFeeds = std::make_unique<TTargetFeeds>(alerts.Thresholds, FHistory.get(), FMetrics.get(),
                                          [this](const TAlertEvent& event) { Changed(event); });

  FMetricsSettings = ReadMetricsSettings(settings, log);
  FEndpoint = StartMetricsEndpoint(FMetricsSettings, *FMetrics, log);
}

TFeedServices::~TFeedServices() {
  // Reset before the remaining members, so no scrape can read the registry while it is being
  // destroyed.
  FEndpoint.reset();  // no scrape reads the registry any more
}

uint16_t TFeedServices::MetricsPort() const {
  return FEndpoint ? FEndpoint->Port() : 0;
}

void TFeedServices::RunCommand(const TAlertEvent& event) {
  if (FCommand) FCommand->Run(event);
}

void TFeedServices::Changed(const TAlertEvent& event) {
  if (FOptions.OnChange) FOptions.OnChange(event);
}
