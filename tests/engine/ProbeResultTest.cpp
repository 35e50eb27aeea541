// The probe records beside the figures: one per counted probe, right after its notification, with
// the round trip to the microsecond and the status; none for a round that counted nothing. On the
// fake echo service, so no network is needed.

#include <gtest/gtest.h>

#include <chrono>

#include "FakeEchoService.h"
#include "MonitorHarness.h"

namespace {

using namespace std::chrono_literals;

TEST(ProbeResults, OnePerCountedProbeWithItsOutcome) {
  auto echo = std::make_shared<TFakeEchoService>();
  echo->Answer("198.18.0.2", 7ms);
  echo->Unreachable("198.18.0.3");
  echo->Lose("198.18.0.4");
  TMonitorHarness harness(echo);
  const auto before = std::chrono::system_clock::now();
  harness.monitor().AddTarget("198.18.0.2", 0, 1000, "answered");
  harness.monitor().AddTarget("198.18.0.3", 0, 1000, "unreachable");
  harness.monitor().AddTarget("198.18.0.4", 0, 20, "lost");
  for (const char* host : {"198.18.0.2", "198.18.0.3", "198.18.0.4"}) {
    ASSERT_TRUE(harness.WaitForNotifications(host, 3)) << host;
  }
  harness.DestroyMonitor();

  for (const auto& record : harness.ProbesOf("198.18.0.2")) {
    EXPECT_TRUE(record.Probe.Answered);
    EXPECT_EQ(record.Probe.RoundTripMicros, 7000u);
    EXPECT_EQ(record.Probe.Status, 0u);
    EXPECT_GE(record.Probe.SentAt, before);
  }
  for (const auto& record : harness.ProbesOf("198.18.0.3")) {
    EXPECT_FALSE(record.Probe.Answered);
    EXPECT_EQ(record.Probe.Status, IpStatus::DestHostUnreachable);
  }
  for (const auto& record : harness.ProbesOf("198.18.0.4")) {
    EXPECT_FALSE(record.Probe.Answered);
    EXPECT_EQ(record.Probe.Status, IpStatus::RequestTimedOut);
  }
  // One record for each counted probe, in order, each after the notification that counted it.
  for (const char* host : {"198.18.0.2", "198.18.0.3", "198.18.0.4"}) {
    const auto records = harness.ProbesOf(host);
    ASSERT_EQ(records.size(), harness.NotificationsOf(host).size()) << host;
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Sent, int32_t(i + 1));
  }
}

// A round whose handle could not be opened counts nothing: it is notified, but leaves no record.
TEST(ProbeResults, NoneForARoundThatCountedNothing) {
  auto echo = std::make_shared<TFakeEchoService>();
  echo->RefuseHandles(24);
  TMonitorHarness harness(echo);
  harness.monitor().AddTarget("198.18.0.2", 10, 1000, "refused");
  ASSERT_TRUE(harness.WaitForNotifications("198.18.0.2", 3));
  harness.DestroyMonitor();
  EXPECT_TRUE(harness.ProbesOf("198.18.0.2").empty());
}

// A status handler that fails does not lose the record of a probe that was counted.
TEST(ProbeResults, KeptWhenTheStatusHandlerFails) {
  auto echo = std::make_shared<TFakeEchoService>();
  echo->Answer("198.18.0.2", 1ms);
  TMonitorHarness harness(echo);
  harness.onNotify = [](const std::string&, const TPingStatistics&) {
    throw std::runtime_error("handler broke");
  };
  harness.monitor().AddTarget("198.18.0.2", 10, 1000, "x");
  ASSERT_TRUE(harness.WaitForNotifications("198.18.0.2", 3));
  harness.DestroyMonitor();
  EXPECT_EQ(harness.ProbesOf("198.18.0.2").size(), harness.NotificationsOf("198.18.0.2").size());
}

}  // namespace
