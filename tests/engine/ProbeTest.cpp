// Real echo probes through the test host, inside the private network of this test program.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

#include "MonitorHarness.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;

const std::vector<uint8_t> kTestPayload = {'T', 'e', 's', 't'};
const std::vector<uint8_t> kIPv6Payload(32, 0xAA);

enum class TSocketKind { Datagram, Raw };

struct TProbePath {
  const char* Name;
  bool Ipv6;
  TSocketKind Kind;
};

class AnsweredProbe : public ::testing::TestWithParam<TProbePath> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TTestHost>();
  }
  std::unique_ptr<TTestHost> FHost;
};

// Datagram sockets need the group range open; with it closed only the raw fallback is left, and
// without CAP_NET_RAW only datagram sockets are. Either way the probe must get through.
TEST_P(AnsweredProbe, IsCountedWithItsDelayAndCarriesThePayload) {
  const TProbePath& path = GetParam();
  const std::string address = path.Ipv6 ? TTestHost::V6(2) : TTestHost::V4(2);
  FHost->Answer(address, 50ms);
  SetPingGroupRange(path.Kind == TSocketKind::Datagram);

  TMonitorHarness harness;
  {
    std::unique_ptr<TScopedNoRawSockets> noRaw;
    if (path.Kind == TSocketKind::Datagram) noRaw = std::make_unique<TScopedNoRawSockets>();
    harness.monitor().AddTarget(address, 100, 1000, "note");
  }
  ASSERT_TRUE(harness.WaitForNotifications(address, 9));
  harness.DestroyMonitor();

  std::vector<int32_t> latencies;
  for (const auto& n : harness.NotificationsOf(address)) {
    ASSERT_GE(n.Stats.LastLatency, 0) << "every probe is answered";
    latencies.push_back(n.Stats.LastLatency);
  }
  std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
  const int32_t median = latencies[latencies.size() / 2];
  std::printf("[ figure ] %s: 50 ms delay measured as %d ms (median), %d to %d ms\n", path.Name,
              median, *std::min_element(latencies.begin(), latencies.end()),
              *std::max_element(latencies.begin(), latencies.end()));
  // A reply cannot come back before its delay. The median of nine leaves out the odd reply
  // that a busy machine delivered late, so the 2 ms bound holds there too.
  EXPECT_GE(median, 49) << "a 50 ms delay is measured as 50 ms";
  EXPECT_LE(median, 52) << "a 50 ms delay is measured as 50 ms";

  // The probe records carry the same round trips to the microsecond, from the kernel's stamps.
  const auto records = harness.ProbesOf(address);
  ASSERT_EQ(records.size(), harness.NotificationsOf(address).size());
  std::vector<uint64_t> micros;
  for (const auto& record : records) {
    EXPECT_TRUE(record.Probe.Answered);
    EXPECT_GE(record.Probe.RoundTripMicros, 50000u) << "a reply cannot come before its delay";
    micros.push_back(record.Probe.RoundTripMicros);
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  EXPECT_LE(micros[micros.size() / 2], 52000u);

  const TPingStatistics last = harness.NotificationsOf(address).back().Stats;
  EXPECT_EQ(last.Lost, 0);
  EXPECT_EQ(last.IsV6, path.Ipv6);
  EXPECT_EQ(last.dstaddr, address);

  const auto requests = FHost->RequestsTo(address);
  ASSERT_GE(requests.size(), 9u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.Payload, path.Ipv6 ? kIPv6Payload : kTestPayload);
    // The IPv6 probe leaves the source to the system, which picks the interface's address.
    EXPECT_EQ(request.Source, path.Ipv6 ? TTestHost::OwnV6() : TTestHost::OwnV4());
  }
  if (path.Ipv6) {
    EXPECT_GE(harness.CountLines("IPv6 ping to " + address + " succeeded in 50ms"), 1u);
  } else {
    EXPECT_GE(harness.CountLines("Ping成功 " + address + " -> " + address + " 延迟: 50ms"), 1u);
    EXPECT_GE(harness.CountLines("Ping Success状态: True, 状态: 0, 延迟: 50ms"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AnsweredProbe,
                         ::testing::Values(TProbePath{"IPv4Datagram", false, TSocketKind::Datagram},
                                           TProbePath{"IPv4Raw", false, TSocketKind::Raw},
                                           TProbePath{"IPv6Datagram", true, TSocketKind::Datagram},
                                           TProbePath{"IPv6Raw", true, TSocketKind::Raw}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TLostCase {
  const char* Name;
  bool Ipv6;
  TSocketKind Kind;
  bool Unreachable;                // an ICMP error instead of silence
  std::vector<std::string> Lines;  // with {host} for the address
};

class LostProbe : public ::testing::TestWithParam<TLostCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TTestHost>();
  }
  std::unique_ptr<TTestHost> FHost;
};

std::string WithHost(std::string pattern, const std::string& host) {
  for (std::size_t at; (at = pattern.find("{host}")) != std::string::npos;) {
    pattern.replace(at, 6, host);
  }
  return pattern;
}

TEST_P(LostProbe, IsCountedLostWithItsStatus) {
  const TLostCase& c = GetParam();
  const std::string address = c.Ipv6 ? TTestHost::V6(3) : TTestHost::V4(3);
  if (c.Unreachable) {
    FHost->Unreachable(address);
  } else {
    FHost->Drop(address);
  }
  SetPingGroupRange(c.Kind == TSocketKind::Datagram);
  TMonitorHarness harness;
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<TScopedNoRawSockets> noRaw;
    if (c.Kind == TSocketKind::Datagram) noRaw = std::make_unique<TScopedNoRawSockets>();
    harness.monitor().AddTarget(address, 10000, 300, "lost");
  }
  ASSERT_TRUE(harness.WaitForNotifications(address, 1));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const TPingStatistics stats = harness.NotificationsOf(address).front().Stats;
  harness.DestroyMonitor();

  EXPECT_EQ(stats.Sent, 1);
  EXPECT_EQ(stats.Lost, 1);
  EXPECT_EQ(stats.LastLatency, -1);
  EXPECT_EQ(stats.MinLatency, -1);
  if (!c.Unreachable) {
    EXPECT_GE(elapsed, 280ms) << "a silent host is given the whole timeout";
  }
  for (const auto& line : c.Lines) {
    EXPECT_EQ(harness.CountLines(WithHost(line, address)), 1u) << WithHost(line, address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LostProbe,
    ::testing::Values(TLostCase{"IPv4DroppedDatagram",
                                false,
                                TSocketKind::Datagram,
                                false,
                                {"Ping失败， 状态: 11010, 延迟: 0ms ，错误码: 11010",
                                 "Ping失败 {host} -> {host} (状态: 11010)"}},
                      TLostCase{"IPv4DroppedRaw",
                                false,
                                TSocketKind::Raw,
                                false,
                                {"Ping失败 {host} -> {host} (状态: 11010)"}},
                      TLostCase{"IPv6DroppedDatagram",
                                true,
                                TSocketKind::Datagram,
                                false,
                                {"Icmp6SendEcho2 failed. Error 11010: The request timed out.",
                                 "IPv6 ping to {host} failed (Status: 0x0)"}},
                      TLostCase{"IPv6DroppedRaw",
                                true,
                                TSocketKind::Raw,
                                false,
                                {"IPv6 ping to {host} failed (Status: 0x0)"}},
                      TLostCase{"IPv4UnreachableDatagram",
                                false,
                                TSocketKind::Datagram,
                                true,
                                {"Ping失败 {host} -> {host} (状态: 11003)"}},
                      TLostCase{"IPv4UnreachableRaw",
                                false,
                                TSocketKind::Raw,
                                true,
                                {"Ping失败 {host} -> {host} (状态: 11003)"}},
                      TLostCase{"IPv6UnreachableDatagram",
                                true,
                                TSocketKind::Datagram,
                                true,
                                {"IPv6 ping to {host} failed (Status: 0x2AFB)"}},
                      TLostCase{"IPv6UnreachableRaw",
                                true,
                                TSocketKind::Raw,
                                true,
                                {"IPv6 ping to {host} failed (Status: 0x2AFB)"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LoopbackProbe, AnswersOverBothFamilies) {
  REQUIRE_PRIVATE_NETWORK();
  SetPingGroupRange(true);
  TMonitorHarness harness;
  harness.monitor().AddTarget("127.0.0.1", 50, 1000, "v4");
  harness.monitor().AddTarget("::1", 50, 1000, "v6");
  ASSERT_TRUE(harness.WaitForNotifications("127.0.0.1", 3));
  ASSERT_TRUE(harness.WaitForNotifications("::1", 3));
  harness.DestroyMonitor();
  for (const char* host : {"127.0.0.1", "::1"}) {
    const TPingStatistics stats = harness.NotificationsOf(host).back().Stats;
    EXPECT_EQ(stats.Lost, 0) << host;
    EXPECT_GE(stats.MinLatency, 0) << host;
    EXPECT_EQ(stats.IsV6, std::string(host) == "::1");
  }
}

// Datagram sockets are kept from one probe to the next, across targets. A reply that comes after
// its probe gave up waits on a kept socket for whichever probe takes it next, as does an ICMP
// error with the pending error it leaves (which fails the next send): neither may count for that
// probe, and the next request still goes out.
TEST(KeptSockets, LeftoversOfEarlierProbesCountForNoOne) {
  REQUIRE_PRIVATE_NETWORK();
  SetPingGroupRange(true);
  TTestHost host;
  enum class TKind { Quick, Late, Unreachable, LateUnreachable };
  struct TTarget {
    std::string Address;
    TKind Kind;
  };
  std::vector<TTarget> targets;
  for (const bool ipv6 : {false, true}) {
    for (int i = 0; i < 4; ++i) {
      const std::string address = ipv6 ? TTestHost::V6(10 + i) : TTestHost::V4(10 + i);
      const TKind kind = static_cast<TKind>(i);
      if (kind == TKind::Quick) host.Answer(address, 1ms);
      if (kind == TKind::Late) host.Answer(address, 300ms);  // after the 250 ms timeout
      if (kind == TKind::Unreachable) host.Unreachable(address);
      if (kind == TKind::LateUnreachable) host.Unreachable(address, 300ms);
      targets.push_back({address, kind});
    }
  }
  TMonitorHarness harness;
  {
    TScopedNoRawSockets noRaw;
    for (const TTarget& t : targets) harness.monitor().AddTarget(t.Address, 400, 250, "");
  }
  ASSERT_TRUE(harness.ServiceUntil([&] {
    return std::all_of(targets.begin(), targets.end(), [&](const TTarget& t) {
      return harness.NotificationsOf(t.Address).size() >= 8;
    });
  }));
  harness.DestroyMonitor();

  for (const TTarget& t : targets) {
    const TPingStatistics stats = harness.NotificationsOf(t.Address).back().Stats;
    EXPECT_EQ(stats.Sent, static_cast<int32_t>(host.RequestsTo(t.Address).size()))
        << t.Address << ": every probe went out";
    if (t.Kind == TKind::Quick) {
      EXPECT_EQ(stats.Lost, 0) << t.Address;
      EXPECT_LT(stats.MaxLatency, 250) << t.Address;
    } else {
      EXPECT_EQ(stats.Lost, stats.Sent) << t.Address << ": nothing else answers for it";
    }
  }
}

// Each datagram socket is bound to an identifier of its own drawing, and the kernel gives the
// replies to an identifier to one socket only. Thousands open at once draw some identifiers twice
// by chance: each probe must still be answered, whichever socket it went out on.
TEST(KeptSockets, ThousandsOpenAtOnceEachGetTheirOwnReplies) {
  REQUIRE_PRIVATE_NETWORK();
  SetPingGroupRange(true);
  constexpr int kIPv4 = 1000, kIPv6 = 2000;
  const TScopedDescriptorLimit limit(kIPv4 + kIPv6 + 1000);
  if (!limit.Granted()) GTEST_SKIP() << "the process may not open " << kIPv4 + kIPv6 << " sockets";
  TTestHost host;
  for (int n = 2; n <= 254; ++n) host.Answer(TTestHost::V4(n), 0ms);
  for (int i = 0; i < kIPv6; ++i) host.Answer(TTestHost::V6(1000 + i), 0ms);

  const std::shared_ptr<TEchoService> echo = PlatformEchoService();
  struct TOpen {
    std::string Address;
    bool Ipv6;
    TIPv6Address Destination;  // the first 4 bytes for IPv4
    std::unique_ptr<TEchoHandle> Handle;
  };
  std::vector<TOpen> open;
  {
    TScopedNoRawSockets noRaw;
    for (int i = 0; i < kIPv4 + kIPv6; ++i) {
      TOpen o;
      o.Ipv6 = i >= kIPv4;
      o.Address = o.Ipv6 ? TTestHost::V6(1000 + i - kIPv4) : TTestHost::V4(2 + i % 253);
      ASSERT_EQ(::inet_pton(o.Ipv6 ? AF_INET6 : AF_INET, o.Address.c_str(), o.Destination.data()),
                1);
      uint32_t error = 0;
      o.Handle = echo->Open(o.Ipv6, std::span<const uint8_t>(o.Destination.data(), o.Ipv6 ? 16 : 4),
                            error);
      ASSERT_TRUE(o.Handle) << o.Address << ": error " << error;
      open.push_back(std::move(o));
    }
  }
  // One at a time, with every socket still open.
  std::vector<std::string> unanswered;
  for (TOpen& o : open) {
    TProbeCancel cancel;
    TEchoReply reply;
    if (o.Ipv6) {
      reply = o.Handle->SendEcho6(o.Destination, kIPv6Payload, 200, cancel);
    } else {
      TIPv4Address destination = 0;
      std::memcpy(&destination, o.Destination.data(), 4);
      reply = o.Handle->SendEcho4(destination, kTestPayload, 200, cancel);
    }
    if (reply.ReplyCount == 0 || reply.Status != IpStatus::Success) unanswered.push_back(o.Address);
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " unanswered, the first "
                                  << unanswered.front();
}

// Neither socket kind can be opened: the round is not counted but still notified.
TEST(UnopenableSocket, ChangesNoFigureButStillNotifies) {
  REQUIRE_PRIVATE_NETWORK();
  SetPingGroupRange(false);
  TMonitorHarness harness;
  {
    TScopedNoRawSockets noRaw;
    harness.monitor().AddTarget("127.0.0.1", 20, 1000, "v4");
    harness.monitor().AddTarget("::1", 20, 1000, "v6");
  }
  ASSERT_TRUE(harness.WaitForNotifications("127.0.0.1", 3));
  ASSERT_TRUE(harness.WaitForNotifications("::1", 3));
  EXPECT_TRUE(harness.monitor().FindThread("127.0.0.1")->LatencyHistory().empty());
  harness.DestroyMonitor();
  for (const auto& n : harness.notifications()) {
    EXPECT_EQ(n.Stats.Sent, 0);
    EXPECT_EQ(n.Stats.LastLatency, -1);
  }
  EXPECT_GE(harness.CountLines("ICMP句柄创建失败 127.0.0.1 (错误 1: Operation not permitted)"), 3u);
  EXPECT_GE(harness.CountLines("Icmp6CreateFile failed. Error 1: Operation not permitted"), 3u);
}

}  // namespace

namespace {

// Every raw socket sees every ICMP packet of the host; with many probes in flight at once each
// must still get its own reply, and not a neighbour's. A reply never comes back sooner than its
// host's delay, so a neighbour's quicker reply shows as a round trip below the delay, and a stray
// reply to a silent host shows as a probe not lost. Load only lengthens round trips, so no upper
// bound is checked.
TEST(RawProbes, ManyTargetsAtOnceEachGetTheirOwnReply) {
  REQUIRE_PRIVATE_NETWORK();
  SetPingGroupRange(false);
  TTestHost host;
  TMonitorHarness harness;
  struct TTarget {
    std::string Address;
    int Delay;  // -1: never answers
  };
  std::vector<TTarget> targets;
  for (int i = 0; i < 40; ++i) {
    const std::string address = i % 2 ? TTestHost::V6(100 + i) : TTestHost::V4(100 + i);
    if (i % 4 == 3) {
      host.Drop(address);
      targets.push_back({address, -1});
    } else {
      targets.push_back({address, 2 + 2 * i});
      host.Answer(address, std::chrono::milliseconds(targets.back().Delay));
    }
  }
  for (const TTarget& t : targets) harness.monitor().AddTarget(t.Address, 100, 1000, "");
  for (const TTarget& t : targets) {
    ASSERT_TRUE(harness.WaitForNotifications(t.Address, 3)) << t.Address;
  }
  harness.DestroyMonitor();
  for (const TTarget& t : targets) {
    for (const auto& n : harness.NotificationsOf(t.Address)) {
      if (t.Delay < 0) {
        EXPECT_EQ(n.Stats.Lost, n.Stats.Sent) << t.Address;
      } else {
        EXPECT_EQ(n.Stats.Lost, 0) << t.Address;
        EXPECT_GE(n.Stats.LastLatency, t.Delay - 1) << t.Address;  // whole milliseconds
      }
    }
  }
}

}  // namespace
