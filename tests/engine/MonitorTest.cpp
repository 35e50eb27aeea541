// The target registry: resolution, keys, notes, resets, removal and destruction.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Diagnostics.h"
#include "MonitorHarness.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;

// Runs the call and returns the text of any std::exception it throws, so a refusal can be checked
// in one EXPECT_EQ; a call that returns normally gives "(nothing thrown)", which matches no
// expected message, so a missing throw fails the comparison.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Each test starts with SetPingGroupRange(true) and a fresh TTestHost, which the test tells,
// address by address, whether to answer or drop.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    SetPingGroupRange(true);
    FHost = std::make_unique<TTestHost>();
  }
  // The harness is a local of each test body, so it is destroyed before this member; the host
  // therefore outlives every monitor that probes it.
  std::unique_ptr<TTestHost> FHost;
};

TEST_F(Monitor, NumericLiteralsAreTakenAsWrittenWithoutTheResolver) {
  // The resolver would rewrite this spelling as 2001:db8:18::20.
  const std::vector<std::string> found = TICMPMonitor::ResolveHostNameEx("2001:0db8:0018::0020");
  // The literal comes back unchanged as the only entry, leading zeros included.
  EXPECT_EQ(found, std::vector<std::string>{"2001:0db8:0018::0020"});
  EXPECT_EQ(TICMPMonitor::ResolveHostNameEx("198.18.0.20"),
            std::vector<std::string>{"198.18.0.20"});

  TMonitorHarness harness;
  // For a literal, the key and the address in the added line are both the input as written, as the
  // two counts below show.
  harness.monitor().AddTarget("2001:0db8:0018::0020", 10000, 500, "v6 literal");
  harness.monitor().AddTarget("198.18.0.21", 10000, 500, "v4 literal");
  TMonitorThread* v6 = harness.monitor().FindThread("2001:0db8:0018::0020");
  ASSERT_NE(v6, nullptr);
  EXPECT_TRUE(v6->IsIPv6());
  EXPECT_EQ(v6->IP(), "2001:0db8:0018::0020");
  EXPECT_FALSE(harness.monitor().FindThread("198.18.0.21")->IsIPv6());
  EXPECT_EQ(harness.CountLines("已添加监控目标: 198.18.0.21 (198.18.0.21) IPv4"), 1u);
  EXPECT_EQ(harness.CountLines("已添加监控目标: 2001:0db8:0018::0020 (2001:0db8:0018::0020) IPv6"),
            1u);
}

TEST_F(Monitor, NamesResolveWithIPv4First) {
  TScopedHostsFile hosts(
      "2001:db8:18::30 both.halvoro.test\n198.18.0.30 both.halvoro.test\n"
      "2001:db8:18::31 v6only.halvoro.test\n");
  EXPECT_EQ(TICMPMonitor::ResolveHostNameEx("localhost").front(), "127.0.0.1");
  const auto both = TICMPMonitor::ResolveHostNameEx("both.halvoro.test");
  // At least two entries are required, so the order check below compares both families.
  ASSERT_GE(both.size(), 2u);
  EXPECT_EQ(both.front(), "198.18.0.30");

  TMonitorHarness harness;
  harness.monitor().AddTarget("both.halvoro.test", 10000, 500, "");
  harness.monitor().AddTarget("v6only.halvoro.test", 10000, 500, "");
  harness.monitor().AddTarget("localhost", 10000, 500, "");
  EXPECT_EQ(harness.monitor().FindThread("both.halvoro.test")->IP(), "198.18.0.30");
  // A name with only an IPv6 entry still resolves, and its worker probes over IPv6.
  EXPECT_EQ(harness.monitor().FindThread("v6only.halvoro.test")->IP(), "2001:db8:18::31");
  EXPECT_TRUE(harness.monitor().FindThread("v6only.halvoro.test")->IsIPv6());
  EXPECT_EQ(harness.monitor().FindThread("localhost")->IP(), "127.0.0.1");
}

TEST_F(Monitor, UnresolvableNameRaisesAlsoWhenAlreadyMonitored) {
  TMonitorHarness harness;
  {
    TScopedHostsFile hosts("198.18.0.32 gone.halvoro.test\n");
    // The hosts file exists only inside this block, so the second add meets a name that no longer
    // resolves.
    harness.monitor().AddTarget("gone.halvoro.test", 10000, 500, "first");
  }
  // Resolution comes before the duplicate check.
  EXPECT_EQ(MessageOf([&] { harness.monitor().AddTarget("gone.halvoro.test", 1000, 1000, "x"); }),
            "无法解析主机: gone.halvoro.test");
  // The .invalid top-level name is reserved and never resolves.
  EXPECT_EQ(MessageOf([&] { harness.monitor().AddTarget("nowhere.invalid", 1000, 1000, "x"); }),
            "无法解析主机: nowhere.invalid");
  // The earlier entry is still the only key: the refused add, whose key matched it, left it in
  // place.
  std::vector<std::string> keys;
  harness.monitor().GetAllTargets(keys, true);
  EXPECT_EQ(keys, std::vector<std::string>{"gone.halvoro.test"});
}

TEST_F(Monitor, KeysFoldAsciiLettersOnly) {
  // The two names differ only in non-ASCII bytes, and each maps to its own address.
  TScopedHostsFile hosts(
      "198.18.0.33 \xC3\xA4x.halvoro.test\n198.18.0.34 \xC3\x84x.halvoro.test\n");
  TMonitorHarness harness;
  harness.monitor().AddTarget("\xC3\xA4x.halvoro.test", 10000, 500, "lower");
  // Only the ASCII letters differ in case here, but the leading non-ASCII bytes differ from the
  // first name, so this becomes a second key.
  harness.monitor().AddTarget("\xC3\x84X.HALVORO.TEST", 10000, 500, "upper");  // Ä is not ä
  // Once ASCII case is folded this is the first target's key, so the add is ignored, along with
  // its note and figures.
  harness.monitor().AddTarget("\xC3\xA4X.Halvoro.Test", 1000, 1000, "same key");
  std::vector<std::string> keys;
  // Keys keep the spelling they were first added with, not a folded form.
  harness.monitor().GetAllTargets(keys, false);
  EXPECT_EQ(keys, (std::vector<std::string>{"\xC3\xA4x.halvoro.test", "\xC3\x84X.HALVORO.TEST"}));
  // Lookup folds ASCII case in the same way as adding does.
  TMonitorThread* first = harness.monitor().FindThread("\xC3\xA4X.HALVORO.test");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Note(), "lower") << "adding a monitored key changes nothing";
  EXPECT_EQ(first->IP(), "198.18.0.33");
  // Three adds write two added lines; the duplicate writes nothing.
  EXPECT_EQ(harness.CountLinesStartingWith("已添加监控目标: "), 2u);
}

// The registry keys on the text given and not on the resolved address, so a name and its own
// address count twice.
TEST_F(Monitor, NameAndItsAddressAreTwoTargets) {
  TMonitorHarness harness;
  harness.monitor().AddTarget("localhost", 10000, 500, "name");
  harness.monitor().AddTarget("127.0.0.1", 10000, 500, "address");
  EXPECT_EQ(harness.monitor().GetAllStatistics().size(), 2u);
}

TEST_F(Monitor, EditTargetChangesTheNoteKeepsCountersAndEmptiesHistory) {
  const std::string address = TTestHost::V4(40);
  FHost->Answer(address, 0ms);
  TMonitorHarness harness;
  harness.monitor().AddTarget(address, 20, 1000, "old");
  // Three notifications first, so the history and counters are non-empty before the edit.
  ASSERT_TRUE(harness.WaitForNotifications(address, 3));
  TMonitorThread* thread = harness.monitor().FindThread(address);
  ASSERT_FALSE(thread->LatencyHistory().empty());
  const TPingStatistics before = harness.monitor().GetStatistics(address);

  harness.monitor().EditTarget(address, "new");
  // The edit empties the worker's history at once, while the counters compared below carry over.
  EXPECT_TRUE(thread->LatencyHistory().empty());
  const TPingStatistics after = harness.monitor().GetStatistics(address);
  EXPECT_EQ(after.note, "new");
  EXPECT_EQ(after.Sent, before.Sent);
  EXPECT_EQ(after.MinLatency, before.MinLatency);
  EXPECT_EQ(thread->Note(), "new");
  EXPECT_EQ(harness.CountLines("已更新目标备注 " + address + " -> new"), 1u);

  const std::size_t seen = harness.notifications().size();
  // This waits for at least two notifications after the snapshot: one may already have been under
  // way with the old note, so the second is sure to come after the edit.
  ASSERT_TRUE(harness.ServiceUntil([&] { return harness.notifications().size() > seen + 1; }));
  EXPECT_EQ(harness.notifications().back().note, "new") << "later notifications carry the note";

  // Unlike ResetStatistics and RemoveTarget, which ignore an unknown key, EditTarget throws for
  // one.
  EXPECT_EQ(MessageOf([&] { harness.monitor().EditTarget("198.18.0.99", "x"); }),
            "目标主机不存在: 198.18.0.99");
}

TEST_F(Monitor, ResetsRestartTheCounts) {
  const std::string a = TTestHost::V4(41), b = TTestHost::V4(42);
  FHost->Answer(a, 0ms);
  FHost->Answer(b, 0ms);
  TMonitorHarness harness;
  // On an empty registry this must not throw.
  harness.monitor().ResetAllStatistics();  // with no targets: nothing happens
  harness.monitor().AddTarget(a, 20, 1000, "a");
  harness.monitor().AddTarget(b, 20, 1000, "b");
  ASSERT_TRUE(harness.WaitForNotifications(a, 3));
  ASSERT_TRUE(harness.WaitForNotifications(b, 3));

  harness.monitor().ResetStatistics(a);
  harness.monitor().ResetStatistics("198.18.0.99");  // not monitored: nothing
  TPingStatistics reset = harness.monitor().GetStatistics(a);
  EXPECT_EQ(reset.Sent, 0);
  // A reset record has -1 for its minimum, the same "no answer yet" value that a new target starts
  // with.
  EXPECT_EQ(reset.MinLatency, -1);
  EXPECT_EQ(reset.note, "a");
  EXPECT_EQ(reset.dstaddr, a);
  // Resetting one target leaves the other's count alone.
  EXPECT_GE(harness.monitor().GetStatistics(b).Sent, 3);

  harness.monitor().ResetAllStatistics();
  for (const auto& stats : harness.monitor().GetAllStatistics()) {
    EXPECT_EQ(stats.Sent, 0);
    EXPECT_TRUE(stats.LatencyHistory.empty());
  }
  // The returned copies never carry a history, so only the worker's own history shows that the
  // reset emptied it.
  EXPECT_TRUE(harness.monitor().FindThread(b)->LatencyHistory().empty());
}

TEST_F(Monitor, CopiesCarryAnEmptyHistoryAndUnknownHostsGiveZeros) {
  FHost->Answer(TTestHost::V4(43), 0ms);
  TMonitorHarness harness;
  harness.monitor().AddTarget(TTestHost::V4(43), 20, 1000, "x");
  ASSERT_TRUE(harness.WaitForNotifications(TTestHost::V4(43), 2));
  // Copies from GetStatistics and those in notifications are built without the history; it is read
  // only through the worker's LatencyHistory().
  EXPECT_TRUE(harness.monitor().GetStatistics(TTestHost::V4(43)).LatencyHistory.empty());
  for (const auto& n : harness.notifications()) EXPECT_TRUE(n.Stats.LatencyHistory.empty());

  // An unknown host gives the default record, with zeros rather than the -1 values of a new
  // target.
  const TPingStatistics unknown = harness.monitor().GetStatistics("unknown");
  EXPECT_EQ(unknown.MinLatency, 0);
  EXPECT_EQ(unknown.LastLatency, 0);
  EXPECT_TRUE(unknown.dstaddr.empty());
}

TEST_F(Monitor, RemoveTargetWritesItsLinesOnlyForMonitoredKeys) {
  TMonitorHarness harness;
  harness.monitor().AddTarget("198.18.0.44", 10000, 300, "x");
  // Removing a key that is not monitored writes no line at all.
  harness.monitor().RemoveTarget("198.18.0.45");
  EXPECT_EQ(harness.CountLinesStartingWith("正在移除目标"), 0u);
  harness.monitor().RemoveTarget("198.18.0.44");
  EXPECT_EQ(harness.CountLines("正在移除目标: 198.18.0.44"), 1u);
  EXPECT_EQ(harness.CountLines("成功移除目标: 198.18.0.44"), 1u);
  EXPECT_EQ(harness.monitor().FindThread("198.18.0.44"), nullptr);
}

// The worker waits for its notification while the UI thread removes it: the removal delivers
// the notification (the target still registered) instead of deadlocking.
TEST_F(Monitor, RemovingAWorkerBlockedInItsNotificationDoesNotDeadlock) {
  const std::string address = TTestHost::V4(46);
  FHost->Answer(address, 0ms);
  TMonitorHarness harness;
  bool registeredDuringHandler = false;
  // The handler records whether the target was still registered while its notification was being
  // delivered.
  harness.onNotify = [&](const std::string& host, const TPingStatistics&) {
    registeredDuringHandler = harness.monitor().FindThread(host) != nullptr;
  };
  // Interval 0, so the worker notifies at once and would notify again without a pause.
  harness.monitor().AddTarget(address, 0, 1000, "busy");
  std::this_thread::sleep_for(300ms);  // not servicing: the worker blocks in its notification
  harness.monitor().RemoveTarget(address);
  EXPECT_EQ(harness.monitor().FindThread(address), nullptr);
  // At least one notification reached the handler during the removal itself.
  ASSERT_GE(harness.NotificationsOf(address).size(), 1u);
  EXPECT_TRUE(registeredDuringHandler);
}

TEST_F(Monitor, DestructionStopsEveryWorker) {
  TMonitorHarness harness;
  // The dropped address keeps one worker waiting for a reply; with the answered one and the idle
  // one after it, there is a worker in each state when destruction starts.
  FHost->Drop(TTestHost::V4(47));
  FHost->Answer(TTestHost::V6(48), 0ms);
  harness.monitor().AddTarget(TTestHost::V4(47), 0, 300, "in flight");
  harness.monitor().AddTarget(TTestHost::V6(48), 0, 1000, "busy");
  harness.monitor().AddTarget("127.0.0.1", 60000, 1000, "idle");
  std::this_thread::sleep_for(200ms);  // workers blocked in notifications or probes
  harness.DestroyMonitor();
  // The count is taken after destruction; if it is unchanged 300 ms later, no worker sent anything
  // after the monitor was gone.
  const std::size_t requests = FHost->Requests().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(FHost->Requests().size(), requests) << "no worker outlives the monitor";
}

TEST_F(Monitor, ThrowingHandlerGivesOneLineAndTheScheduleGoesOn) {
  const std::string address = TTestHost::V4(49);
  FHost->Answer(address, 0ms);
  TMonitorHarness harness;
  int calls = 0;
  harness.onNotify = [&](const std::string&, const TPingStatistics&) {
    // Only the first call throws; waiting for four notifications then shows that later probes
    // still ran.
    if (++calls == 1) throw std::runtime_error("handler broke");
  };
  harness.monitor().AddTarget(address, 50, 1000, "x");
  ASSERT_TRUE(harness.WaitForNotifications(address, 4));
  EXPECT_EQ(harness.CountLines("Ping异常: handler broke"), 1u);
  // No other line has this prefix, so the single throw was reported once and not on every later
  // probe.
  EXPECT_EQ(harness.CountLinesStartingWith("Ping异常"), 1u);
}

// The worker sleeps until its next deadline while its notification runs; a handler that fails
// still has its line written at once, not a minute later.
TEST_F(Monitor, ThrowingHandlerIsReportedBeforeTheNextDeadline) {
  const std::string address = TTestHost::V4(52);
  FHost->Answer(address, 0ms);
  TMonitorHarness harness;
  harness.onNotify = [](const std::string&, const TPingStatistics&) {
    throw std::runtime_error("handler broke");
  };
  // A one-minute interval puts the next deadline far past the 20 s limit below, so the line must
  // be written while the worker sleeps.
  harness.monitor().AddTarget(address, 60000, 1000, "x");
  ASSERT_TRUE(harness.WaitForNotifications(address, 1));
  EXPECT_TRUE(harness.ServiceUntil(
      [&] { return harness.CountLines("Ping异常: handler broke") == 1; }, 20s));
}

// A handler slower than the interval holds its worker back: no request goes out while the
// notification of the one before it runs.
TEST_F(Monitor, NextProbeWaitsForASlowHandler) {
  const std::string address = TTestHost::V4(53);
  FHost->Answer(address, 0ms);
  TMonitorHarness harness;
  std::size_t requestsDuringHandler = 0;
  std::size_t calls = 0;
  // The handler counts requests sent during its 150 ms sleep, which is far longer than the 20 ms
  // interval.
  harness.onNotify = [&](const std::string&, const TPingStatistics&) {
    ++calls;
    const std::size_t before = FHost->Requests().size();
    std::this_thread::sleep_for(150ms);
    requestsDuringHandler += FHost->Requests().size() - before;
  };
  harness.monitor().AddTarget(address, 20, 1000, "x");
  ASSERT_TRUE(harness.WaitForNotifications(address, 4));
  // Destroying the monitor first ends all notifications, so both counters are final when they are
  // read.
  harness.DestroyMonitor();
  EXPECT_GE(calls, 4u);
  EXPECT_EQ(requestsDuringHandler, 0u);
}

// A program that keeps the probe lines out of its log gets the same figures and the other lines.
TEST_F(Monitor, ProbeLinesOffLeavesTheFiguresAndTheOtherLines) {
  const std::string address = TTestHost::V4(54);
  FHost->Answer(address, 0ms);
  TMonitorHarness harness;
  // The setting is restored before the ASSERT, so a failed wait cannot leave probe lines off for
  // later tests.
  SetProbeLinesWanted(false);
  harness.monitor().AddTarget(address, 20, 1000, "x");
  const bool notified = harness.WaitForNotifications(address, 3);
  harness.DestroyMonitor();
  SetProbeLinesWanted(true);
  ASSERT_TRUE(notified);
  const auto notifications = harness.NotificationsOf(address);
  // Sent equals the number of notifications, so each probe was counted and notified once even with
  // its lines off.
  EXPECT_EQ(notifications.back().Stats.Sent, static_cast<int32_t>(notifications.size()));
  EXPECT_EQ(harness.CountLinesStartingWith("Ping"), 0u);
  EXPECT_EQ(harness.CountLinesStartingWith("已添加监控目标: " + address), 1u);
}

TEST_F(Monitor, DebugThreadListNamesEveryThread) {
  TMonitorHarness harness;
  harness.monitor().DebugThreadList();
  // With no targets, the count line is the only line written.
  EXPECT_EQ(harness.Lines().back(), "当前监控线程数: 0");
  harness.monitor().AddTarget("198.18.0.50", 10000, 300, "");
  harness.monitor().AddTarget("2001:db8:18::51", 10000, 300, "");
  harness.monitor().DebugThreadList();
  const auto lines = harness.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "当前监控线程数: 2");
  // Threads are listed in the order they were added, each with its index, key, address and family.
  EXPECT_EQ(lines[lines.size() - 2], "线程0: 198.18.0.50 (198.18.0.50) IPv4");
  EXPECT_EQ(lines[lines.size() - 1], "线程1: 2001:db8:18::51 (2001:db8:18::51) IPv6");
}

// Name becomes the generated test name through the lambda in the instantiation.
struct TBadHostCase {
  const char* Name;
  std::string host;
};

class BadHost : public ::testing::TestWithParam<TBadHostCase> {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
};

TEST_P(BadHost, IsRefusedWithTheResolverMessage) {
  const std::string& host = GetParam().host;
  TMonitorHarness harness;
  // An exception's text ends at a NUL, so the message carries the host up to it.
  EXPECT_EQ(MessageOf([&] { harness.monitor().AddTarget(host, 1000, 1000, "x"); }),
            "无法解析主机: " + std::string(host.c_str()));
  // A refused host leaves nothing registered under any lookup.
  EXPECT_EQ(harness.monitor().FindThread(host), nullptr);
  EXPECT_TRUE(harness.monitor().GetAllStatistics().empty());
}

// EmbeddedNul is 14 bytes long, NUL and trailing text included, so the message comparison tests
// the cut at the NUL; HugeName is 100000 characters long.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadHost,
    ::testing::Values(TBadHostCase{"Empty", ""}, TBadHostCase{"Blanks", "   "},
                      TBadHostCase{"ControlCharacters", "\x01\t\n\x7F"},
                      TBadHostCase{"NonAscii", "\xE7\xBD\x91\xE5\x85\xB3"},  // 网关
                      TBadHostCase{"EmbeddedNul", std::string("127.0.0.1\0evil", 14)},
                      TBadHostCase{"HugeName", std::string(100000, 'a')}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// All workers are told to stop at once, and a probe waiting for its reply stops waiting: the
// close takes neither one timeout after another nor one timeout at all. A probe cut short counts
// nothing and tells nothing; every probe that ended before was notified.
TEST(MonitorDestruction, StopsWorkersTogetherWithoutWaitingForReplies) {
  REQUIRE_PRIVATE_NETWORK();
  SetPingGroupRange(true);
  TTestHost host;  // drops every address it is not told to answer
  TMonitorHarness harness;
  // Twenty targets with interval 0 and a 60-second third argument, all at addresses the host
  // drops.
  constexpr int kTargets = 20;
  for (int i = 0; i < kTargets; ++i) {
    harness.monitor().AddTarget(TTestHost::V4(60 + i), 0, 60000, "");
  }
  // Destruction starts only after every target has sent its first request, so each worker is
  // waiting for a reply.
  ASSERT_TRUE(harness.ServiceUntil([&] { return host.Requests().size() >= kTargets; }));
  const auto start = std::chrono::steady_clock::now();
  harness.DestroyMonitor();
  // The 30 s limit is under a single 60 s wait, let alone twenty of them in turn.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "a close waits for no reply";
  for (int i = 0; i < kTargets; ++i) {
    const std::string address = TTestHost::V4(60 + i);
    EXPECT_EQ(harness.NotificationsOf(address).size(), 0u) << address;
    // Exactly one request each: no worker sent a second probe after being told to stop.
    EXPECT_EQ(host.RequestsTo(address).size(), 1u) << address;
  }
}

}  // namespace

namespace {

// Addresses that are probed as what they are: an IPv4-mapped IPv6 address is an IPv4 host, a
// link-local one is reached through the interface its zone names; one that no probe could reach
// is refused with the add's message instead of being shown as probed.
struct TAddressCase {
  const char* Name;
  std::string host;
  std::string Answering;  // the test host's address for it; empty: refused
  // What the worker must report as IP(): plain IPv4 for a mapped address, and the address with its
  // zone for a link-local one.
  std::string ProbedAs;
  bool Ipv6;
  // The exception text expected when Answering is empty.
  std::string Refusal;
  // Passed negated to SetPingGroupRange, so each address kind is run once in each mode.
  bool Raw;
};

// gtest uses this overload in failure output, so a failing case prints only its name.
void PrintTo(const TAddressCase& c, std::ostream* out) {
  *out << c.Name;
}

class ProbedAddress : public ::testing::TestWithParam<TAddressCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TTestHost>();
  }
  std::unique_ptr<TTestHost> FHost;
};

TEST_P(ProbedAddress, IsProbedAsWhatItIsOrRefused) {
  const TAddressCase& c = GetParam();
  SetPingGroupRange(!c.Raw);
  TMonitorHarness harness;
  // An empty Answering marks a refused case: only the message and the absence of a worker are
  // checked.
  if (c.Answering.empty()) {
    EXPECT_EQ(MessageOf([&] { harness.monitor().AddTarget(c.host, 100, 1000, "x"); }), c.Refusal);
    EXPECT_EQ(harness.monitor().FindThread(c.host), nullptr);
    return;
  }
  FHost->Answer(c.Answering, 2ms);
  harness.monitor().AddTarget(c.host, 100, 1000, "x");
  const TMonitorThread* thread = harness.monitor().FindThread(c.host);
  ASSERT_NE(thread, nullptr);
  // The reported address can differ from the key, as it does for a mapped address.
  EXPECT_EQ(thread->IP(), c.ProbedAs);
  EXPECT_EQ(thread->IsIPv6(), c.Ipv6);
  // The link-local source address may still be settling: answered within a few probes, then
  // every time.
  ASSERT_TRUE(harness.ServiceUntil([&] {
    const auto n = harness.NotificationsOf(c.host);
    return n.size() >= 3 && n.back().Stats.LastLatency >= 0;
  }));
  // The host saw requests at the address without its zone, so the zone chose the interface and was
  // not sent as part of the address.
  EXPECT_GE(FHost->RequestsTo(c.Answering).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProbedAddress,
    ::testing::Values(TAddressCase{"IPv4MappedDatagram", "::ffff:198.18.0.70", "198.18.0.70",
                                   "198.18.0.70", false, "", false},
                      TAddressCase{"IPv4MappedRaw", "::ffff:198.18.0.71", "198.18.0.71",
                                   "198.18.0.71", false, "", true},
                      TAddressCase{"LinkLocalWithZoneDatagram", "fe80::72%halvtun0", "fe80::72",
                                   "fe80::72%halvtun0", true, "", false},
                      TAddressCase{"LinkLocalWithZoneRaw", "fe80::73%halvtun0", "fe80::73",
                                   "fe80::73%halvtun0", true, "", true},
                      TAddressCase{"LinkLocalWithoutZone", "fe80::74", "", "", false,
                                   "无效的主机或DNS解析失败: fe80::74", false},
                      TAddressCase{"ZoneOfNoInterface", "fe80::75%nosuch0", "", "", false,
                                   "无法解析主机: fe80::75%nosuch0", false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
