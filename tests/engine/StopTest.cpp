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

// Remove stops one target through the monitor, while Destroy tears the whole monitor down; the
// test times whichever one the case chooses.
enum class TStop { Remove, Destroy };

struct TStopCase {
  const char* Name;
  bool Ipv6;
  bool Raw;
  // Each case uses one of two values: 60000, or -5 cast to uint32_t, which wraps to 4294967291.
  // Both are far longer than the 10 s bound on the stop.
  uint32_t TimeoutMs;
  TStop Stop;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const TStopCase& c, std::ostream* out) {
  *out << c.Name;
}

class StopWhileWaiting : public ::testing::TestWithParam<TStopCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TTestHost>();
  }
  std::unique_ptr<TTestHost> FHost;
};

TEST_P(StopWhileWaiting, ReturnsAtOnceAndCountsNothing) {
  const TStopCase& c = GetParam();
  const std::string silent = c.Ipv6 ? TTestHost::V6(20) : TTestHost::V4(20);
  const std::string neighbour = c.Ipv6 ? TTestHost::V6(21) : TTestHost::V4(21);
  FHost->Drop(silent);
  FHost->Answer(neighbour, 0ms);
  // The Raw cases run with the ping group range off, and the Datagram cases with it on.
  SetPingGroupRange(!c.Raw);

  TMonitorHarness harness;
  harness.monitor().AddTarget(silent, 1000, c.TimeoutMs, "silent");
  harness.monitor().AddTarget(neighbour, 20, 1000, "neighbour");
  // Once a request reaches the silent host, its probe is waiting for a reply that never comes,
  // which is the moment the stop must cut short.
  ASSERT_TRUE(harness.ServiceUntil([&] { return !FHost->RequestsTo(silent).empty(); }));
  // Three answered probes of the neighbour show that the monitor is delivering notifications
  // before the stop.
  ASSERT_TRUE(harness.WaitForNotifications(neighbour, 3));

  const auto start = Clock::now();
  if (c.Stop == TStop::Remove) {
    harness.monitor().RemoveTarget(silent);
  } else {
    harness.DestroyMonitor();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("[ figure ] %s: the stop returned after %lld ms\n", c.Name,
              static_cast<long long>(took.count()));
  EXPECT_LT(took, 10s) << "the stop waited for the timeout";
  EXPECT_TRUE(harness.NotificationsOf(silent).empty()) << "a cut-short probe tells nothing";

  if (c.Stop == TStop::Remove) {
    // The neighbour went on meanwhile and goes on, every probe answered.
    const std::size_t seen = harness.NotificationsOf(neighbour).size();
    ASSERT_TRUE(harness.WaitForNotifications(neighbour, seen + 5));
    for (const auto& n : harness.NotificationsOf(neighbour)) EXPECT_EQ(n.Stats.Lost, 0);
    // After removal, the monitor has no worker thread left for the silent address.
    EXPECT_EQ(harness.monitor().FindThread(silent), nullptr);
  }
}

std::vector<TStopCase> AllStopCases() {
  std::vector<TStopCase> cases;
  // Static so the names outlive this function: each case keeps only a c_str pointer into them,
  // which gtest reads later when it names the tests.
  static std::vector<std::string> names;
  // The 16 cases fit well within this capacity, so no reallocation moves earlier strings and
  // leaves their pointers dangling.
  names.reserve(32);
  for (const bool ipv6 : {false, true}) {
    for (const bool raw : {false, true}) {
      for (const uint32_t timeout : {60000u, static_cast<uint32_t>(-5)}) {
        for (const TStop stop : {TStop::Remove, TStop::Destroy}) {
          names.push_back(std::string(ipv6 ? "IPv6" : "IPv4") + (raw ? "Raw" : "Datagram") +
                          (timeout == 60000u ? "Timeout60s" : "TimeoutMinus5") +
                          (stop == TStop::Remove ? "Remove" : "Destroy"));
          cases.push_back({names.back().c_str(), ipv6, raw, timeout, stop});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, StopWhileWaiting, ::testing::ValuesIn(AllStopCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
