/*
 * Turns a hostconfig.json into running probes and keeps them in step with it. LoadAgentConfig
 * reads the targets and keeps one entry per host. TAgent::TImpl owns the feed services, the ICMP
 * monitor and the pending-target queue. Its Apply compares the wanted list with FTargets to stop,
 * start, restart or rename targets. A newly started target reaches the feeds in Started, which
 * looks the host up in FTargets, so FTargets is replaced before any Start. Run is the loop that
 * services FSync and acts on the request flags that other threads set.
 */
#include "Agent.h"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "AgentTexts.h"
#include "AlertTexts.h"
#include "Diagnostics.h"
#include "FeedServices.h"
#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "IniFile.h"
#include "MetricsRegistry.h"
#include "PendingTargets.h"
#include "Synchronizer.h"
#include "TargetKeys.h"
#include "UserFile.h"
#include "WindowSettings.h"
#include "platform/DebugChannel.h"

namespace {

// Base name of the settings file and of the history database that AgentFilesFor builds.
constexpr const char* kProgramName = "halvoro-agent";
// Byte limit handed to ReadUserFile for the settings file: 1024 × 1024.
constexpr std::uint64_t kMaxSettingsBytes = 1024 * 1024;

// Directory part of a path: "conf/hosts.json" gives "conf", "/hosts.json" gives "/" rather than an
// empty string, and a bare "hosts.json" gives ".".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void Log(std::string_view line) {
  DebugOutput(std::string(line));
}

// A settings file that cannot be read counts as one without keys: every section takes defaults.
TIniFile ReadSettings(const std::string& path) {
  // A missing file and a read error both end at the default-constructed TIniFile; only the error
  // is logged.
  try {
    if (FileExists(path)) return TIniFile(ReadUserFile(path, kMaxSettingsBytes));
  } catch (const std::exception& error) {
    Log(std::string("无法读取设置文件 ") + path + ": " + error.what());
  }
  return TIniFile();
}

// Maps keyed by host with the target-key hash and equality, so Apply matches hosts the same way
// LoadAgentConfig de-duplicates them.
template <typename Value>
using TByKey = std::unordered_map<std::string, Value, TTargetKeyHash, TTargetKeyEqual>;

}  // namespace

void KeepProbeLinesOutOfTheLog() {
  SetProbeLinesWanted(false);  // the engine does not make them
  // Should one be made all the same, it stays out.
  SetDiagnosticSink([](std::string_view line) {
    // A line is dropped when it begins with one of these prefixes; a line shorter than a prefix
    // cannot equal it, so it passes through.
    for (const std::string_view probeLine : {"Ping成功 ", "Ping Success状态", "Ping失败"}) {
      if (line.substr(0, probeLine.size()) == probeLine) return;
    }
    WriteToDebugChannel(line);
  });
}

// Settings sit beside the config under the program's name, and history goes to the first state
// directory when one is given. Example: config "/etc/x/hosts.json" with state
// "/var/lib/a:/var/lib/b" puts history in "/var/lib/a", while an empty state puts it in "/etc/x".
TAgentFiles AgentFilesFor(const std::string& configPath, const std::string& stateDirectory) {
  const std::string directory = DirectoryOf(configPath);
  TAgentFiles files;
  files.Config = configPath;
  files.Settings = SettingsPathFor(directory + "/" + kProgramName);
  // A service manager may give several directories, separated by colons: the first is ours.
  const std::string state = stateDirectory.substr(0, stateDirectory.find(':'));
  files.History = (state.empty() ? directory : state) + "/" + kProgramName + "-history.db";
  return files;
}

// Each failure returns with Error set and Targets empty, and the catch also covers exceptions from
// FileExists and LoadFromFile. Only the NotJson outcome counts as a failure; other outcomes go on
// to the entries.
TAgentConfig LoadAgentConfig(const std::string& path) {
  TAgentConfig config;
  THostConfigManager manager;
  try {
    if (!FileExists(path)) {
      config.Error = AgentTexts::NoConfigFile(path);
      return config;
    }
    if (manager.LoadFromFile(path) == TLoadOutcome::NotJson) {
      config.Error = AgentTexts::ConfigNotJson(path);
      return config;
    }
  } catch (const std::exception& error) {
    config.Error = AgentTexts::ConfigUnreadable(path, error.what());
    return config;
  }
  // The first entry for a host wins, and later duplicates and null entries are skipped.
  // SendFrequency and Delay become Interval and Timeout as uint32_t.
  std::unordered_set<std::string, TTargetKeyHash, TTargetKeyEqual> seen;
  for (const THostConfig* entry : manager.GetAll()) {
    if (!entry || !seen.insert(entry->HostName()).second) continue;
    config.Targets.push_back({entry->HostName(), static_cast<uint32_t>(entry->SendFrequency()),
                              static_cast<uint32_t>(entry->Delay()), entry->Memo(),
                              entry->GroupName(), entry->Notify()});
  }
  return config;
}

// The Request* methods and the resolver's wake callback are the parts called from other threads.
// They only set an atomic flag and signal FSync; Run does the work.
class TAgent::TImpl {
 public:
  TImpl(TAgentFiles files, std::shared_ptr<TEchoService> echo);
  ~TImpl();

  TAgentChanges Apply(const std::vector<TAgentTarget>& targets);
  void Reload();
  void Run();
  std::vector<TTargetSample> Samples() const { return FServices->Metrics().Collect(); }

  void RequestReload() {
    FReloadRequested = true;
    FSync.Signal();
  }
  void RequestStop() {
    FStopRequested = true;
    FSync.Signal();
  }
  uint16_t MetricsPort() const { return FServices->MetricsPort(); }
  std::size_t TargetCount() const { return FTargets.size(); }

 private:
  void Start(const TAgentTarget& target);
  void Stop(const TAgentTarget& target);
  void Started(const TPendingTarget& pending);
  void Changed(const TAlertEvent& event);

  const TAgentFiles FFiles;
  // Notifications wait up to a frame while a burst of them comes in, instead of waking the
  // agent's thread for each: nothing the agent feeds needs them sooner.
  TSynchronizer FSync{{}, TSynchronizer::kOneFrame};
  // Set from other threads and consumed by Run with exchange(false), so each request is acted on
  // once.
  std::atomic<bool> FStopRequested{false};
  std::atomic<bool> FReloadRequested{false};
  std::atomic<bool> FDeliverRequested{false};
  // Made first in the constructor, because the monitor's probe callback and Changed both call into
  // it.
  std::unique_ptr<TFeedServices> FServices;
  // Destroyed before the feeds it feeds: its workers are joined while notifications still land.
  std::unique_ptr<TICMPMonitor> FMonitor;
  // Holds a reference to *FMonitor, which is why ~TImpl destroys it first.
  std::unique_ptr<TPendingTargets> FPending;
  // Replaced as a whole by Apply, and searched linearly by Started for a host.
  std::vector<TAgentTarget> FTargets;  // in file order
};

// The order of construction matters: FServices must exist before the monitor's probe callback can
// fire, and FMonitor before FPending, which is given a reference to it.
TAgent::TImpl::TImpl(TAgentFiles files, std::shared_ptr<TEchoService> echo)
    : FFiles(std::move(files)) {
  TFeedServicesOptions options;
  options.HistoryPath = FFiles.History;
  options.Log = Log;
  options.OnChange = [this](const TAlertEvent& event) { Changed(event); };
  // Only pauses are logged. The path is captured by value, so the message does not read FFiles.
  options.OnHistoryStatus = [path = FFiles.History](const THistoryStatus& status) {
    if (status.Paused) Log(AgentTexts::HistoryUnavailable(path, status.Detail));
  };
  FServices = std::make_unique<TFeedServices>(ReadSettings(FFiles.Settings), std::move(options));
  if (!FServices->MetricsSettings().Enabled) Log(AgentTexts::MetricsOff(FFiles.Settings));

  FMonitor = std::make_unique<TICMPMonitor>(FSync, std::move(echo));
  FMonitor->SetOnProbeResult(
      [this](TICMPMonitor*, const std::string& host, const std::string&, const TPingStatistics&,
             const TProbeResult& probe) { FServices->Feeds().Probe(host, probe); });
  TPendingTargets::TEvents events;
  events.Started = [this](const TPendingTarget& target) { Started(target); };
  events.Failed = [](const TPendingTarget& target, const std::string& message) {
    Log("目标添加失败: " + target.Host + " (" + message + ")");
  };
  // The count is taken from FPending at the moment the callback runs.
  events.OutOfThreads = [this] {
    Log("系统无法再为监控目标创建线程：" + std::to_string(FPending->CountWithoutThread()) +
        " 个目标暂未探测，每 30 秒重试一次。");
  };
  // Called on the resolving thread: the delivery itself happens in Run().
  auto wake = [this] {
    FDeliverRequested = true;
    FSync.Signal();
  };
  FPending = std::make_unique<TPendingTargets>(*FMonitor, wake, std::move(events));
}

// FServices is declared before FMonitor, so it is destroyed after both of these resets.
TAgent::TImpl::~TImpl() {
  FPending.reset();
  FMonitor.reset();  // joins every worker; the last notifications still reach the feeds
}

// The host is looked up in FTargets rather than taken from the pending entry, so the feeds get the
// current memo, group and notify flag. A host no longer in FTargets is ignored, and the address is
// empty when the monitor has no thread for the host.
void TAgent::TImpl::Started(const TPendingTarget& pending) {
  for (const TAgentTarget& target : FTargets) {
    if (!SameHost(target.Host, pending.Host)) continue;
    const TMonitorThread* thread = FMonitor->FindThread(target.Host);
    FServices->Feeds().AddTarget({target.Host, thread ? thread->IP() : std::string(), target.Memo,
                                  target.Group, target.Notify});
    return;
  }
}

// Each alert change is logged and then handed to FServices->RunCommand.
void TAgent::TImpl::Changed(const TAlertEvent& event) {
  Log(AgentTexts::StateChanged(event.Memo, event.Key, std::string(AlertStateName(event.OldState)),
                               std::string(AlertStateName(event.NewState)), event.Detail));
  FServices->RunCommand(event);
}

void TAgent::TImpl::Start(const TAgentTarget& target) {
  FPending->Start({target.Host, target.Interval, target.Timeout, target.Memo});
}

// Used both for a removal and, in Apply, as the first half of a restart.
void TAgent::TImpl::Stop(const TAgentTarget& target) {
  FPending->Remove(target.Host);
  FMonitor->RemoveTarget(target.Host);
  FServices->Feeds().RemoveTarget(target.Host);
}

// Hosts are matched through the target-key equality, and removals are done before the new list is
// installed. Example: old {a, b}, new {b', c}, where b' has a new interval. Then a is stopped
// (Removed 1), c is started (Added 1), and b is stopped and started again (Changed 1).
TAgentChanges TAgent::TImpl::Apply(const std::vector<TAgentTarget>& targets) {
  TAgentChanges changes;
  TByKey<const TAgentTarget*> wanted;
  // emplace keeps the first of any duplicate hosts, as LoadAgentConfig does.
  for (const TAgentTarget& target : targets) wanted.emplace(target.Host, &target);
  TByKey<TAgentTarget> current;
  for (const TAgentTarget& target : FTargets) current.emplace(target.Host, target);

  for (const TAgentTarget& target : std::vector<TAgentTarget>(FTargets)) {
    if (wanted.count(target.Host)) continue;
    Stop(target);
    ++changes.Removed;
  }
  FTargets = targets;  // Started() looks the names up here
  for (const TAgentTarget& target : targets) {
    const auto found = current.find(target.Host);
    if (found == current.end()) {
      Start(target);
      ++changes.Added;
      continue;
    }
    const TAgentTarget& before = found->second;
    // The equality compares all six fields; an unchanged target is left alone and keeps probing.
    if (before == target) continue;
    ++changes.Changed;
    if (before.Interval != target.Interval || before.Timeout != target.Timeout) {
      Stop(before);  // the only way to change a worker's schedule
      Start(target);
    } else {
      // The monitor takes only the memo, while the feeds get all the names with the current
      // address.
      FMonitor->EditTarget(target.Host, target.Memo);
      const TMonitorThread* thread = FMonitor->FindThread(target.Host);
      FServices->Feeds().UpdateTarget({target.Host, thread ? thread->IP() : std::string(),
                                       target.Memo, target.Group, target.Notify});
    }
  }
  return changes;
}

// A file that fails to load leaves FTargets and all probing as they are. A valid file with no
// targets has no Error, so Apply then stops every target.
void TAgent::TImpl::Reload() {
  const TAgentConfig config = LoadAgentConfig(FFiles.Config);
  if (!config.Error.empty()) {
    Log(AgentTexts::ReloadFailed(config.Error));
    return;
  }
  const TAgentChanges changes = Apply(config.Targets);
  Log(AgentTexts::Reloaded(changes.Added, changes.Removed, changes.Changed));
}

// exchange clears the stop flag as the loop ends, so a later Run starts fresh. A stop seen after
// the wait also skips a pending reload. The one-second deadline bounds each wait, so the flags are
// checked at least once a second.
void TAgent::TImpl::Run() {
  while (!FStopRequested.exchange(false)) {
    // Wakes for the monitor's hand-offs, the resolver, a signal, or once a second to look.
    FSync.ServiceUntil([this] { return FStopRequested || FReloadRequested || FDeliverRequested; },
                       std::chrono::steady_clock::now() + std::chrono::seconds(1));
    // Results are delivered before a reload in the same pass.
    if (FDeliverRequested.exchange(false)) FPending->DeliverResults();
    if (!FStopRequested && FReloadRequested.exchange(false)) Reload();
  }
  Log(AgentTexts::Stopping());
}

// Each TAgent call is forwarded to TImpl, so Agent.h needs none of the engine's headers.
TAgent::TAgent(TAgentFiles files, std::shared_ptr<TEchoService> echo)
    : FImpl(std::make_unique<TImpl>(std::move(files), std::move(echo))) {}
TAgent::~TAgent() = default;
TAgentChanges TAgent::Apply(const std::vector<TAgentTarget>& targets) {
  return FImpl->Apply(targets);
}
void TAgent::Reload() {
  FImpl->Reload();
}
void TAgent::RequestReload() {
  FImpl->RequestReload();
}
void TAgent::RequestStop() {
  FImpl->RequestStop();
}
void TAgent::Run() {
  FImpl->Run();
}
uint16_t TAgent::MetricsPort() const {
  return FImpl->MetricsPort();
}
std::vector<TTargetSample> TAgent::Samples() const {
  return FImpl->Samples();
}
std::size_t TAgent::TargetCount() const {
  return FImpl->TargetCount();
}
