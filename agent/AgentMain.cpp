// halvoro-agent: the window's engine without the window, for a machine without a desktop. It
// probes the targets of a hostconfig.json, keeps their history and serves their figures to
// Prometheus; SIGHUP reloads the file, SIGTERM ends it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Agent.h"
#include "AgentOptions.h"
#include "AgentTexts.h"
#include "Diagnostics.h"
#include "EchoService.h"
#include "SocketLibrary.h"
#include "platform/AgentSignals.h"
#include "platform/ProcessPrivileges.h"

namespace {

// Exit statuses: 2 for a command line or a file that cannot be used, as tools of its kind do.
constexpr int kUsageError = 2;

void SayLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TAgentSignals signals;  // before any other thread
  IgnoreBrokenPipes();
  PrepareEchoSockets();
  std::string why;
  if (!DropPrivileges(why)) {
    SayLine(why);
    return 1;
  }

  const TAgentOptions options = ParseAgentOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.Error.empty()) {
    SayLine(AgentTexts::BadArguments(options.Error));
    return kUsageError;
  }
  if (options.Help) {
    std::printf("%s\n", AgentTexts::Usage().c_str());
    return 0;
  }
  const TAgentConfig config = LoadAgentConfig(options.ConfigPath);
  if (!config.Error.empty()) {
    SayLine(config.Error);
    return kUsageError;
  }

  KeepProbeLinesOutOfTheLog();
  try {
    const TSocketLibrary sockets;
    const char* state = std::getenv("STATE_DIRECTORY");
    TAgent agent(AgentFilesFor(options.ConfigPath, state ? state : ""));
    signals.Handle([&agent] { agent.RequestReload(); }, [&agent] { agent.RequestStop(); });
    agent.Apply(config.Targets);
    DebugOutput(AgentTexts::Started(config.Targets.size(), options.ConfigPath));
    agent.Run();
    signals.Handle(nullptr, nullptr);
  } catch (const std::exception& error) {
    SayLine(error.what());
    return 1;
  }
  return 0;
}
