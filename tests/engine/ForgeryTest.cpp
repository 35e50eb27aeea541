// Replies nobody can forge: what another host sends can count for a probe only when it is the
// true answer to it. Forged from inside the private network, on both socket kinds and families.

#include <gtest/gtest.h>

#include <chrono>

#include "MonitorHarness.h"
#include "PrivateNetwork.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;

enum class Forgery {
  // The host of one target sees our requests and answers for another, silent target with the
  // identifiers and sequence numbers that would come next.
  GuessedFromAnotherTargetsRequests,
  // The only reply has a wrong ICMP checksum.
  BadChecksum,
  // Before the true reply, an unreachable error quotes our request sent to another destination.
  ErrorAboutAnotherDestination,
};

struct ForgeryCase {
  const char* name;
  bool ipv6;
  bool raw;
  Forgery forgery;
};

void PrintTo(const ForgeryCase& c, std::ostream* out) {
  *out << c.name;
}

class ForgedReplies : public ::testing::TestWithParam<ForgeryCase> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FHost = std::make_unique<TestHost>();
  }
  std::string Address(int n) const { return GetParam().ipv6 ? TestHost::V6(n) : TestHost::V4(n); }
  std::unique_ptr<TestHost> FHost;
};

TEST_P(ForgedReplies, NeverCountAsAnswers) {
  const ForgeryCase& c = GetParam();
  SetPingGroupRange(!c.raw);
  const std::string target = Address(30), observed = Address(31), other = Address(32);
  MonitorHarness harness;
  switch (c.forgery) {
    case Forgery::GuessedFromAnotherTargetsRequests:
      FHost->Drop(target);
      FHost->AnswerAndForgeFor(observed, target, 64, 0ms);
      harness.monitor().AddTarget(observed, 20, 1000, "observed");
      harness.monitor().AddTarget(target, 20, 100, "silent");
      break;
    case Forgery::BadChecksum:
      FHost->AnswerWithBadChecksum(target, 0ms);
      harness.monitor().AddTarget(target, 20, 100, "damaged");
      break;
    case Forgery::ErrorAboutAnotherDestination:
      FHost->AnswerAfterErrorAbout(target, other, 20ms);
      harness.monitor().AddTarget(target, 50, 1000, "answered");
      break;
  }
  ASSERT_TRUE(harness.WaitForNotifications(target, 20, 30s));
  harness.DestroyMonitor();

  const TPingStatistics last = harness.NotificationsOf(target).back().stats;
  if (c.forgery == Forgery::ErrorAboutAnotherDestination) {
    EXPECT_EQ(last.Lost, 0) << "an error about another destination failed a probe";
    EXPECT_GE(last.MinLatency, 20) << "the true reply came after 20 ms";
  } else {
    EXPECT_EQ(last.Lost, last.Sent) << (last.Sent - last.Lost) << " forged replies counted";
  }
  if (c.forgery == Forgery::GuessedFromAnotherTargetsRequests) {
    EXPECT_EQ(harness.NotificationsOf(observed).back().stats.Lost, 0);
  }
}

std::vector<ForgeryCase> AllForgeryCases() {
  static std::vector<std::string> names;
  names.reserve(16);
  std::vector<ForgeryCase> cases;
  const std::pair<Forgery, const char*> forgeries[] = {
      {Forgery::GuessedFromAnotherTargetsRequests, "Guessed"},
      {Forgery::BadChecksum, "BadChecksum"},
      {Forgery::ErrorAboutAnotherDestination, "ErrorAboutAnotherDestination"}};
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
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
