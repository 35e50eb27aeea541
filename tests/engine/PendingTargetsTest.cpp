// Saved targets that reach the monitor without the owner's thread ever waiting for a name
// server: numeric ones at once, names in order on a background thread, failures retried on a
// schedule and when the network changes, and workers that got no thread retried too.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "MonitorHarness.h"
#include "MountNamespace.h"
#include "PendingTargets.h"
#include "PrivateNetwork.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;

// A stand-in for the name servers: answers from a table the test changes, holds a name until
// the test lets it go, and records what was asked on which thread. Shared with the resolving
// thread, which may outlive the test's objects.
class TFakeResolver {
 public:
  TResolveFunction Function() const {
    return [state = FState](const std::string& host) {
      std::unique_lock<std::mutex> hold(state->Lock);
      state->Asked.push_back(host);
      state->Threads.insert(std::this_thread::get_id());
      state->Changed.wait(hold, [&] { return state->Held.count(host) == 0; });
      const auto found = state->Answers.find(host);
      return found == state->Answers.end() ? std::vector<std::string>{} : found->second;
    };
  }
  void Answer(const std::string& host, const std::string& address) {
    std::lock_guard<std::mutex> hold(FState->Lock);
    FState->Answers[host] = {address};
  }
  void Hold(const std::string& host) {
    std::lock_guard<std::mutex> hold(FState->Lock);
    FState->Held.insert(host);
  }
  void Release(const std::string& host) {
    std::lock_guard<std::mutex> hold(FState->Lock);
    FState->Held.erase(host);
    FState->Changed.notify_all();
  }
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> hold(FState->Lock);
    return FState->Asked;
  }
  std::size_t TimesAsked(const std::string& host) const {
    const auto asked = Asked();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), host));
  }
  bool AskedOn(std::thread::id thread) const {
    std::lock_guard<std::mutex> hold(FState->Lock);
    return FState->Threads.count(thread) != 0;
  }

 private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::map<std::string, std::vector<std::string>> Answers;
    std::set<std::string> Held;
    std::vector<std::string> Asked;
    std::set<std::thread::id> Threads;
  };
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

class Pending : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    SetPingGroupRange(true);
    if (WantsTestHost()) FHost = std::make_unique<TTestHost>();  // silent: nothing needs an answer
  }
  virtual bool WantsTestHost() const { return true; }
  void TearDown() override { pending.reset(); }

  void Make(std::chrono::milliseconds retryInterval) {
    TPendingTargets::TEvents events;
    events.Started = [this](const TPendingTarget& t) { started.push_back(t.Host); };
    events.Failed = [this](const TPendingTarget& t, const std::string& message) {
      failed.push_back(t.Host + ": " + message);
    };
    events.OutOfThreads = [this] { ++outOfThreads; };
    auto wake = [woken = woken, &ui = harness.ui()] {
      woken->store(true);
      ui.Signal();
    };
    pending = std::make_unique<TPendingTargets>(harness.monitor(), wake, std::move(events),
                                                retryInterval, resolver.Function());
  }
  // Plays the owner's event loop: notifications are delivered, and results whenever the pending
  // list asks, outside the synchronizer's lock as an event loop would.
  bool DriveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      harness.ServiceUntil([&] { return woken->load(); }, 20ms);
      if (woken->exchange(false)) pending->DeliverResults();
    }
    return true;
  }
  void DriveFor(std::chrono::milliseconds period) {
    DriveUntil([] { return false; }, period);
  }
  static TPendingTarget Target(const std::string& host) { return {host, 60000, 200, "n"}; }

  std::unique_ptr<TTestHost> FHost;
  TMonitorHarness harness;
  TFakeResolver resolver;
  std::shared_ptr<std::atomic<bool>> woken = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> started, failed;
  int outOfThreads = 0;
  std::unique_ptr<TPendingTargets> pending;
};

TEST_F(Pending, NumericHostsStartAtOnceAndNamesInTheirOrderOnAnotherThread) {
  Make(1h);
  resolver.Answer("first.test", TTestHost::V4(40));
  resolver.Answer("second.test", TTestHost::V4(41));
  resolver.Hold("first.test");  // a slow name server
  pending->Start(Target(TTestHost::V4(42)));
  pending->Start(Target("first.test"));
  pending->Start(Target("second.test"));
  pending->Start(Target(TTestHost::V6(43)));
  // Nothing here waited for the held name.
  EXPECT_EQ(started, (std::vector<std::string>{TTestHost::V4(42), TTestHost::V6(43)}));
  EXPECT_EQ(pending->Count(), 2u);
  EXPECT_TRUE(pending->Contains("FIRST.test"));
  EXPECT_EQ(harness.monitor().FindThread("first.test"), nullptr);

  resolver.Release("first.test");
  ASSERT_TRUE(DriveUntil([&] { return pending->Count() == 0; }));
  EXPECT_EQ(started, (std::vector<std::string>{TTestHost::V4(42), TTestHost::V6(43), "first.test",
                                               "second.test"}));
  EXPECT_EQ(resolver.Asked(), (std::vector<std::string>{"first.test", "second.test"}))
      << "numeric hosts never reach the resolver";
  EXPECT_FALSE(resolver.AskedOn(std::this_thread::get_id()));
  ASSERT_NE(harness.monitor().FindThread("second.test"), nullptr);
  EXPECT_EQ(harness.monitor().FindThread("second.test")->IP(), TTestHost::V4(41));
  EXPECT_TRUE(failed.empty());
}

// The laptop that starts before its network: the name fails, is told once, and is tried again
// and again until it resolves.
TEST_F(Pending, AFailureIsToldOnceAndRetriedUntilTheNameResolves) {
  Make(100ms);
  pending->Start(Target("late.test"));
  ASSERT_TRUE(DriveUntil([&] { return resolver.TimesAsked("late.test") >= 4; }));
  EXPECT_EQ(failed, std::vector<std::string>{"late.test: 无法解析主机: late.test"});
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(pending->Count(), 1u);

  resolver.Answer("late.test", TTestHost::V4(44));
  ASSERT_TRUE(DriveUntil([&] { return pending->Count() == 0; }));
  EXPECT_EQ(started, std::vector<std::string>{"late.test"});
  EXPECT_EQ(failed.size(), 1u) << "retries fail in silence";
  EXPECT_NE(harness.monitor().FindThread("late.test"), nullptr);
}

// Retries are an hour apart here: only the network change can bring this one on.
TEST_F(Pending, ANetworkChangeBringsTheRetryForward) {
  Make(1h);
  pending->Start(Target("roaming.test"));
  ASSERT_TRUE(DriveUntil([&] { return failed.size() == 1; }));
  resolver.Answer("roaming.test", TTestHost::V4(45));
  DriveFor(300ms);
  EXPECT_EQ(resolver.TimesAsked("roaming.test"), 1u) << "no retry before its time";
  ASSERT_EQ(std::system("ip address del 127.0.0.45/8 dev lo 2>/dev/null;"
                        "ip address add 127.0.0.45/8 dev lo"),
            0)
      << "the network changes";
  ASSERT_TRUE(DriveUntil([&] { return pending->Count() == 0; }, 20s));
  EXPECT_EQ(started, std::vector<std::string>{"roaming.test"});
}

TEST_F(Pending, ARemovedTargetIsNeverStarted) {
  Make(100ms);
  resolver.Answer("gone.test", TTestHost::V4(46));
  resolver.Hold("gone.test");
  pending->Start(Target("gone.test"));
  pending->Remove("GONE.test");
  EXPECT_EQ(pending->Count(), 0u);
  resolver.Release("gone.test");
  DriveFor(500ms);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(harness.monitor().FindThread("gone.test"), nullptr);
}

// Destruction never waits for a name server; the resolution that ends later is dropped.
TEST_F(Pending, DestructionDoesNotWaitForAResolutionInProgress) {
  Make(100ms);
  resolver.Answer("stuck.test", TTestHost::V4(47));
  resolver.Hold("stuck.test");
  pending->Start(Target("stuck.test"));
  while (resolver.TimesAsked("stuck.test") == 0) std::this_thread::sleep_for(5ms);
  const auto before = std::chrono::steady_clock::now();
  pending.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  resolver.Release("stuck.test");
  harness.ServiceFor(300ms);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(harness.monitor().FindThread("stuck.test"), nullptr);
}

// A hundred saved targets, far more than the system gives threads to: every one is either
// probed or pending, the shortage is told once, and once threads are free again every target is
// started by the retries. Root is exempt from the limit, so the child becomes nobody first.
// The child starts threads, which a sanitizer allows only after a fork of a single thread: no
// test host's thread here, so the probes just fail.
class PendingWithoutThreads : public Pending {
  bool WantsTestHost() const override { return false; }
};

TEST_F(PendingWithoutThreads, TargetsWaitAndStartOnceThreadsAreFree) {
  const TChildOutcome outcome = RunInChild([&] {
    SetDiagnosticSink([](std::string_view) {});
    rlimit limits{};
    ::getrlimit(RLIMIT_NPROC, &limits);
    const rlimit few{30, limits.rlim_max};
    if (::setrlimit(RLIMIT_NPROC, &few) != 0) throw TMountUnavailable("no process limit");
    BecomeNobody();
    Make(200ms);
    for (int i = 0; i < 100; ++i) pending->Start(Target(TTestHost::V4(100 + i)));
    const std::size_t registered = harness.monitor().GetAllStatistics().size();
    std::string report = std::to_string(registered + pending->CountWithoutThread()) + " " +
                         (registered < 100 ? "short" : "not short") + " " +
                         std::to_string(outOfThreads) + " " +
                         (failed.size() == 100 - registered ? "each told" : "not each told");
    ::setrlimit(RLIMIT_NPROC, &limits);
    const bool all = DriveUntil([&] { return pending->Count() == 0; }, 30s);
    report += std::string(" | ") + (all ? "all started" : "some left") + " " +
              std::to_string(harness.monitor().GetAllStatistics().size()) + " " +
              std::to_string(outOfThreads);
    pending.reset();
    harness.DestroyMonitor();
    return report;
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "100 short 1 each told | all started 100 1");
}

}  // namespace
