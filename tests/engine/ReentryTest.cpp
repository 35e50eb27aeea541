// Handlers that call back into the monitor while it stops workers: every re-entry returns, frees
// nothing twice and leaves no worker running. On the fake echo service, so no network is needed;
// run under AddressSanitizer and ThreadSanitizer too.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "FakeEchoService.h"
#include "MonitorHarness.h"

namespace {

using namespace std::chrono_literals;

// A deadlock must fail the test, not hang it: the scenario runs on a thread of its own (which
// plays the UI thread) and the process ends when it has not returned in time.
void WithinAMinute(const std::function<void()>& scenario) {
  std::packaged_task<void()> task(scenario);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(60s) != std::future_status::ready) {
    std::fprintf(stderr, "the scenario did not return: a deadlock\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

const std::string kA = "198.18.0.2", kB = "198.18.0.3", kC = "198.18.0.4";

struct TReentryCase {
  const char* Name;
  // Sets up the handler on the harness; returns the action the test thread takes.
  std::function<void(TMonitorHarness& harness, int& nestedCalls)> arrange;
  std::function<void(TMonitorHarness& harness)> act;
  std::vector<std::string> Remaining;  // targets still registered afterwards (before destruction)
};

void PrintTo(const TReentryCase& c, std::ostream* out) {
  *out << c.Name;
}

class Reentry : public ::testing::TestWithParam<TReentryCase> {};

TEST_P(Reentry, ReturnsAndLeavesNoWorkerBehind) {
  const TReentryCase& c = GetParam();
  auto echo = std::make_shared<TFakeEchoService>();
  for (const auto& address : {kA, kB, kC}) echo->Answer(address, 0ms);
  int nestedCalls = 0;
  WithinAMinute([&] {
    TMonitorHarness harness(echo);
    c.arrange(harness, nestedCalls);
    for (const auto& address : {kA, kB, kC}) harness.monitor().AddTarget(address, 0, 1000, address);
    // Not serviced meanwhile: every worker now waits in its notification, so the stops below run
    // the handlers while they join.
    std::this_thread::sleep_for(100ms);
    c.act(harness);
    std::vector<std::string> keys;
    harness.monitor().GetAllTargets(keys, false);
    EXPECT_EQ(keys, c.Remaining);
    harness.DestroyMonitor();
  });
  EXPECT_GE(nestedCalls, 1) << "the handler never called back during a stop";
  // Every worker is gone: nothing is probed any more.
  const int requests = echo->Requests(kA) + echo->Requests(kB) + echo->Requests(kC);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(echo->Requests(kA) + echo->Requests(kB) + echo->Requests(kC), requests);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, Reentry,
    ::testing::Values(
        // The worker waits for this very handler, so the removal cannot wait for the worker.
        TReentryCase{"RemovesItsOwnTarget",
                     [](TMonitorHarness& h, int& calls) {
                       h.onNotify = [&h, &calls](const std::string& host, const TPingStatistics&) {
                         if (host != kA) return;
                         ++calls;
                         h.monitor().RemoveTarget(kA);
                         EXPECT_EQ(h.monitor().FindThread(kA), nullptr);
                       };
                     },
                     [](TMonitorHarness& h) { h.ServiceFor(200ms); },
                     {kB, kC}},
        // The target's own handler runs during the join that removes it, and removes it again.
        TReentryCase{"RemovesTheTargetBeingRemoved",
                     [](TMonitorHarness& h, int& calls) {
                       h.onNotify = [&h, &calls](const std::string& host, const TPingStatistics&) {
                         if (host != kA) return;
                         ++calls;
                         h.monitor().RemoveTarget(kA);
                         EXPECT_NE(h.monitor().FindThread(kA), nullptr)
                             << "still listed while joined";
                       };
                     },
                     [](TMonitorHarness& h) { h.monitor().RemoveTarget(kA); },
                     {kB, kC}},
        TReentryCase{"RemovesAnotherTargetDuringARemoval",
                     [](TMonitorHarness& h, int& calls) {
                       h.onNotify = [&h, &calls](const std::string& host, const TPingStatistics&) {
                         if (host != kA) return;
                         ++calls;
                         h.monitor().RemoveTarget(kC);
                       };
                     },
                     [](TMonitorHarness& h) { h.monitor().RemoveTarget(kA); },
                     {kB}},
        // A later target's handler removes an earlier one while the destructor joins them all.
        TReentryCase{"RemovesAnEarlierTargetDuringDestruction",
                     [](TMonitorHarness& h, int& calls) {
                       h.onNotify = [&h, &calls](const std::string& host, const TPingStatistics&) {
                         if (host != kC) return;
                         ++calls;
                         h.monitor().RemoveTarget(kA);
                         h.monitor().AddTarget(kA, 0, 1000, "again");
                       };
                     },
                     [](TMonitorHarness&) {},
                     {kA, kB, kC}},
        // The closure that is running is replaced: it must stay alive until it returns.
        TReentryCase{"ReplacesTheHandler",
                     [](TMonitorHarness& h, int& calls) {
                       h.monitor().SetOnStatusUpdate([&h, &calls, text = std::string(1000, 'x')](
                                                         TICMPMonitor*, const std::string&,
                                                         const std::string&,
                                                         const TPingStatistics&) {
                         h.monitor().SetOnStatusUpdate({});
                         ++calls;
                         EXPECT_EQ(text.size(), 1000u) << "the running closure was destroyed";
                       });
                     },
                     [](TMonitorHarness& h) { h.monitor().RemoveTarget(kB); },
                     {kA, kC}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A removal that happened from the target's own notification ends its worker all the same.
TEST(Reentry, SelfRemovedWorkerEndsAndIsJoined) {
  auto echo = std::make_shared<TFakeEchoService>();
  echo->Answer(kA, 0ms);
  WithinAMinute([&] {
    TMonitorHarness harness(echo);
    harness.onNotify = [&](const std::string& host, const TPingStatistics&) {
      harness.monitor().RemoveTarget(host);
    };
    harness.monitor().AddTarget(kA, 0, 1000, "a");
    ASSERT_TRUE(harness.WaitForNotifications(kA, 1));
    const int requests = echo->Requests(kA);
    harness.ServiceFor(200ms);
    EXPECT_EQ(echo->Requests(kA), requests) << "the worker went on probing";
    EXPECT_EQ(harness.NotificationsOf(kA).size(), 1u);
    EXPECT_EQ(harness.CountLines("成功移除目标: " + kA), 1u);
    // Adding it again starts it afresh.
    harness.onNotify = nullptr;
    harness.monitor().AddTarget(kA, 0, 1000, "again");
    ASSERT_TRUE(harness.WaitForNotifications(kA, 3));
  });
}

}  // namespace
