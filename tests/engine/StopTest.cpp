// A stop never waits for a reply: removing a target, or destroying the monitor, while its probe
// waits on a silent host returns at once whatever the timeout, on both socket kinds and both
// families. The cut-short probe counts nothing and tells nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "MonitorHarness.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Stop { Remove, Destroy };

struct StopCase {
  const char* name;
  bool ipv6;
  bool raw;
  uint32_t timeoutMs;
  Stop stop;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class StopWhileWaiting : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TestHost>();
  }
  std::unique_ptr<TestHost> FHost;
};

TEST_P(StopWhileWaiting, ReturnsAtOnceAndCountsNothing) {
  const StopCase& c = GetParam();
  const std::string silent = c.ipv6 ? TestHost::V6(20) : TestHost::V4(20);
  const std::string neighbour = c.ipv6 ? TestHost::V6(21) : TestHost::V4(21);
  FHost->Drop(silent);
  FHost->Answer(neighbour, 0ms);
  SetPingGroupRange(!c.raw);

  MonitorHarness harness;
  harness.monitor().AddTarget(silent, 1000, c.timeoutMs, "silent");
  harness.monitor().AddTarget(neighbour, 20, 1000, "neighbour");
  ASSERT_TRUE(harness.ServiceUntil([&] { return !FHost->RequestsTo(silent).empty(); }));
  ASSERT_TRUE(harness.WaitForNotifications(neighbour, 3));

  const auto start = Clock::now();
  if (c.stop == Stop::Remove) {
    harness.monitor().RemoveTarget(silent);
  } else {
    harness.DestroyMonitor();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("[ figure ] %s: the stop returned after %lld ms\n", c.name,
              static_cast<long long>(took.count()));
  EXPECT_LT(took, 10s) << "the stop waited for the timeout";
  EXPECT_TRUE(harness.NotificationsOf(silent).empty()) << "a cut-short probe tells nothing";

  if (c.stop == Stop::Remove) {
    // The neighbour went on meanwhile and goes on, every probe answered.
    const std::size_t seen = harness.NotificationsOf(neighbour).size();
    ASSERT_TRUE(harness.WaitForNotifications(neighbour, seen + 5));
    for (const auto& n : harness.NotificationsOf(neighbour)) EXPECT_EQ(n.stats.Lost, 0);
    EXPECT_EQ(harness.monitor().FindThread(silent), nullptr);
  }
}

std::vector<StopCase> AllStopCases() {
  std::vector<StopCase> cases;
  static std::vector<std::string> names;
  names.reserve(32);
  for (const bool ipv6 : {false, true}) {
    for (const bool raw : {false, true}) {
      for (const uint32_t timeout : {60000u, static_cast<uint32_t>(-5)}) {
        for (const Stop stop : {Stop::Remove, Stop::Destroy}) {
          names.push_back(std::string(ipv6 ? "IPv6" : "IPv4") + (raw ? "Raw" : "Datagram") +
                          (timeout == 60000u ? "Timeout60s" : "TimeoutMinus5") +
                          (stop == Stop::Remove ? "Remove" : "Destroy"));
          cases.push_back({names.back().c_str(), ipv6, raw, timeout, stop});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, StopWhileWaiting, ::testing::ValuesIn(AllStopCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
