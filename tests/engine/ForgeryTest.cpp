// Replies nobody can forge: what another host sends can count for a probe only when it is the
// true answer to it. Forged from inside the private network, on both socket kinds and families.

#include <gtest/gtest.h>

#include <chrono>

#include "MonitorHarness.h"
#include "PrivateNetwork.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;

enum class TForgery {
  // The host of one target sees our requests and answers for another, silent target with the
  // identifiers and sequence numbers that would come next.
  GuessedFromAnotherTargetsRequests,
  // The only reply has a wrong ICMP checksum.
  BadChecksum,
  // Before the true reply, an unreachable error quotes our request sent to another destination.
  ErrorAboutAnotherDestination,
};

struct TForgeryCase {
  const char* Name;
  bool Ipv6;
  bool Raw;
  TForgery Forgery;
};

void PrintTo(const TForgeryCase& c, std::ostream* out) {
  *out << c.Name;
}

class ForgedReplies : public ::testing::TestWithParam<TForgeryCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TTestHost>();
  }
  std::string Address(int n) const { return GetParam().Ipv6 ? TTestHost::V6(n) : TTestHost::V4(n); }
  std::unique_ptr<TTestHost> FHost;
};

TEST_P(ForgedReplies, NeverCountAsAnswers) {
  const TForgeryCase& c = GetParam();
  SetPingGroupRange(!c.Raw);
  const std::string target = Address(30), observed = Address(31), other = Address(32);
  TMonitorHarness harness;
  switch (c.Forgery) {
    case TForgery::GuessedFromAnotherTargetsRequests:
      FHost->Drop(target);
      FHost->AnswerAndForgeFor(observed, target, 64, 0ms);
      harness.monitor().AddTarget(observed, 20, 1000, "observed");
      harness.monitor().AddTarget(target, 20, 100, "silent");
      break;
    case TForgery::BadChecksum:
      FHost->AnswerWithBadChecksum(target, 0ms);
      harness.monitor().AddTarget(target, 20, 100, "damaged");
      break;
    case TForgery::ErrorAboutAnotherDestination:
      FHost->AnswerAfterErrorAbout(target, other, 20ms);
      harness.monitor().AddTarget(target, 50, 1000, "answered");
      break;
  }
  ASSERT_TRUE(harness.WaitForNotifications(target, 20, 30s));
  harness.DestroyMonitor();

  const TPingStatistics last = harness.NotificationsOf(target).back().Stats;
  if (c.Forgery == TForgery::ErrorAboutAnotherDestination) {
    EXPECT_EQ(last.Lost, 0) << "an error about another destination failed a probe";
    EXPECT_GE(last.MinLatency, 20) << "the true reply came after 20 ms";
  } else {
    EXPECT_EQ(last.Lost, last.Sent) << (last.Sent - last.Lost) << " forged replies counted";
  }
  if (c.Forgery == TForgery::GuessedFromAnotherTargetsRequests) {
    EXPECT_EQ(harness.NotificationsOf(observed).back().Stats.Lost, 0);
  }
}

std::vector<TForgeryCase> AllForgeryCases() {
  static std::vector<std::string> names;
  names.reserve(16);
  std::vector<TForgeryCase> cases;
  const std::pair<TForgery, const char*> forgeries[] = {
      {TForgery::GuessedFromAnotherTargetsRequests, "Guessed"},
      {TForgery::BadChecksum, "BadChecksum"},
      {TForgery::ErrorAboutAnotherDestination, "ErrorAboutAnotherDestination"}};
  for (const bool ipv6 : {false, true}) {
    for (const bool raw : {false, true}) {
      for (const auto& [forgery, name] : forgeries) {
        names.push_back(std::string(ipv6 ? "IPv6" : "IPv4") + (raw ? "Raw" : "Datagram") + name);
        cases.push_back({names.back().c_str(), ipv6, raw, forgery});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, ForgedReplies, ::testing::ValuesIn(AllForgeryCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
