// End to end: halvoro-agent's engine probes pretend hosts in the private network, the alerts
// decide their states, its endpoint serves both, and a real Prometheus server (Debian's) scrapes
// it every second. What Prometheus then answers through its HTTP API is what a user's dashboard
// and alert rules would see. Everything listens on this namespace's own loopback. The window's
// endpoint has the same case among the window's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "Agent.h"
#include "Diagnostics.h"
#include "PrivateNetwork.h"
#include "PrometheusServer.h"
#include "TempDirectory.h"
#include "TestHost.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr uint16_t kEndpointPort = 9464;

// The probes' diagnostic lines would only flood the test's output.
class TQuiet {
 public:
  TQuiet() : FPrevious(SetDiagnosticSink([](std::string_view) {})) {}
  ~TQuiet() { SetDiagnosticSink(std::move(FPrevious)); }

 private:
  TDiagnosticSink FPrevious;
};

TEST(PrometheusEndToEnd, SeesTheAgentsLossStatesAndRoundTrips) {
  REQUIRE_PRIVATE_NETWORK();
  if (TPrometheusServer::Binary().empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") GTEST_FAIL() << "prometheus not found";
    GTEST_SKIP() << "prometheus not found (Debian package prometheus)";
  }
  SetPingGroupRange(true);
  TTestHost host;
  const TScrapedHosts hosts = TScrapedHosts::Play(host);
  TTempDirectory directory;
  const std::string config = directory.File("hostconfig.json");
  std::ofstream(config) << hosts.HostConfigJson();
  std::ofstream(directory.File("halvoro-agent.ini"))
      << "[metrics]\nenabled=1\nlisten=127.0.0.1:" << kEndpointPort << "\n";
  const TQuiet quiet;

  // The agent lives on a thread of its own, which runs its loop as the program's main thread does.
  std::promise<TAgent*> made;
  std::promise<void> done;
  std::thread runner([&] {
    TAgent agent(AgentFilesFor(config, ""));
    agent.Apply(LoadAgentConfig(config).Targets);
    made.set_value(&agent);
    agent.Run();
    done.set_value();
  });
  TAgent* agent = made.get_future().get();
  ASSERT_EQ(agent->MetricsPort(), kEndpointPort);

  {
    TPrometheusServer prometheus(directory, kEndpointPort);
    ASSERT_TRUE(prometheus.Started());
    ExpectPrometheusSeesTheHosts(prometheus, hosts,
                                 [](milliseconds period) { std::this_thread::sleep_for(period); });
  }
  agent->RequestStop();
  done.get_future().wait();
  runner.join();
}

}  // namespace
