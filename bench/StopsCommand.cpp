// Stops that must not wait for replies: silent targets whose probes wait with a timeout of a
// minute, or of 4294967295 ms (a saved -1), are removed one by one, then the monitor is destroyed
// with the rest. Prints "remove_ms" (median and maximum of the removals, each measured until the
// call returns, as the window's delete command returns to its event loop) and "destroy_ms".
//
// The test host runs inside this process, dropping every request, so the probes really wait.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "ICMPMonitor.h"
#include "Options.h"
#include "PrivateNetwork.h"
#include "SocketLibrary.h"
#include "Synchronizer.h"
#include "TargetPlan.h"
#include "TestHost.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int RunStops(int argc, char** argv) {
  const TOptions options(argc, argv, {"targets", "timeout", "removals"}, {"raw"});
  std::string whyNot;
  if (!InFreshNetworkNamespace(whyNot)) throw std::runtime_error(whyNot);
  const int count = static_cast<int>(options.Number("targets", 500));
  const auto timeout = static_cast<uint32_t>(options.Number("timeout", 60000));
  const int removals = static_cast<int>(options.Number("removals", 20));
  SetPingGroupRange(!options.Has("raw"));
  TTestHost host;  // drops every request: no address is told to answer
  const auto targets = BenchTargets(count, true);

  const TSocketLibrary sockets;
  TSynchronizer ui;
  auto monitor = std::make_unique<TICMPMonitor>(ui);
  monitor->SetOnStatusUpdate(
      [](TICMPMonitor*, const std::string&, const std::string&, const TPingStatistics&) {});
  for (const auto& target : targets) monitor->AddTarget(target.Address, 1000, timeout, "");
  // Every probe in the middle of its wait.
  if (!ui.ServiceUntil([&] { return host.Requests().size() >= targets.size(); },
                       Clock::now() + std::chrono::seconds(30))) {
    throw std::runtime_error("not every target sent its first request");
  }
  std::vector<double> removeMs;
  for (int i = 0; i < removals && i < count; ++i) {
    const auto start = Clock::now();
    monitor->RemoveTarget(targets[static_cast<std::size_t>(i)].Address);
    removeMs.push_back(Ms(Clock::now() - start));
  }
  const auto start = Clock::now();
  monitor.reset();
  const double destroyMs = Ms(Clock::now() - start);
  std::sort(removeMs.begin(), removeMs.end());
  std::printf("targets %d timeout_ms %u sockets %s\n", count, timeout,
              options.Has("raw") ? "raw" : "datagram");
  if (!removeMs.empty()) {
    std::printf("remove_ms median %.3f max %.3f (%zu removals)\n", removeMs[removeMs.size() / 2],
                removeMs.back(), removeMs.size());
  }
  std::printf("destroy_ms %.3f (%d targets)\n", destroyMs, count - removals);
  return 0;
}
