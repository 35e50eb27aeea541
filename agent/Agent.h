#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Exposition.h"

class TEchoService;

// Where the agent's files are: the targets it is given, its settings beside them (named after the
// program, as the window's are), and its probe history beside them too, or in the state directory
// a service manager gives it.
struct TAgentFiles {
  std::string Config;
  std::string Settings;
  std::string History;
};
TAgentFiles AgentFilesFor(const std::string& configPath, const std::string& stateDirectory);

// A service's log is read by people: the engine's lines of every single probe (several thousand
// a second for a thousand targets) are left out, every other line goes to standard error.
void KeepProbeLinesOutOfTheLog();

// One saved target as the agent probes it.
struct TAgentTarget {
  std::string Host;
  uint32_t Interval = 0;
  uint32_t Timeout = 0;
  std::string Memo;
  std::string Group;
  bool Notify = false;

  friend bool operator==(const TAgentTarget&, const TAgentTarget&) = default;
};

// The targets of a hostconfig.json, each host once (the first entry wins), or why there are none:
// a file that is missing, cannot be read or is not JSON.
struct TAgentConfig {
  std::vector<TAgentTarget> Targets;
  std::string Error;
};
TAgentConfig LoadAgentConfig(const std::string& path);

// What a reload changed.
struct TAgentChanges {
  std::size_t Added = 0, Removed = 0, Changed = 0;
};

// The engine, the alert states, the history and the metrics endpoint of the agent, on the thread
// that makes it. Run() services the monitor's notifications until told to stop; a reload applies
// the file's targets: new ones start, gone ones stop, a changed interval or timeout restarts that
// target alone, a changed memo, group or notify flag changes its names; the others go on probing
// with their figures.
class TAgent {
 public:
  // `echo` null: the platform's echo service.
  explicit TAgent(TAgentFiles files, std::shared_ptr<TEchoService> echo = nullptr);
  ~TAgent();
  TAgent(const TAgent&) = delete;
  TAgent& operator=(const TAgent&) = delete;

  TAgentChanges Apply(const std::vector<TAgentTarget>& targets);
  // Loads the file again and applies it; a file that cannot be used changes nothing and is said.
  void Reload();

  // Any thread: ask Run() to reload or to return; safe from a signal-waiting thread.
  void RequestReload();
  void RequestStop();
  // Services until RequestStop() (which it consumes, so Run() may be called again); every call of
  // the engine's and the feeds' runs here.
  void Run();

  // Every target's figures as a scrape reads them.
  std::vector<TTargetSample> Samples() const;

  // The metrics endpoint's port, 0 when it does not serve.
  uint16_t MetricsPort() const;
  std::size_t TargetCount() const;

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};
