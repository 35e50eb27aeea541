// The registry: what probes, states and target changes do to a target's figures, and what a
// scrape reads while the feeding thread goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "Exposition.h"
#include "FakeEchoService.h"
#include "ICMPMonitor.h"
#include "MetricsRegistry.h"
#include "MonitorHarness.h"

namespace {

using namespace std::chrono_literals;

// A probe answered after micros microseconds, stamped as sent now.
TProbeResult Answered(uint64_t micros) {
  TProbeResult probe;
  probe.SentAt = std::chrono::system_clock::now();
  probe.Answered = true;
  probe.RoundTripMicros = micros;
  return probe;
}

// A probe with no answer, whose status 11010 marks a timeout.
TProbeResult Lost() {
  TProbeResult probe;
  probe.SentAt = std::chrono::system_clock::now();
  probe.Status = 11010;  // timed out
  return probe;
}

// The sample whose host label matches exactly, or nullptr if there is none.
const TTargetSample* Find(const std::vector<TTargetSample>& samples, const std::string& host) {
  for (const auto& sample : samples) {
    if (sample.Labels->Labels.Host == host) return &sample;
  }
  return nullptr;
}

// 40 µs fills bucket 0, 20000 µs bucket 9 and 30 s the overflow slot; the lost probe adds a
// request but no response. The state stays Unknown until SetState is called.
TEST(MetricsRegistry, ProbesFillCountersAndBuckets) {
  TMetricsRegistry registry;
  registry.AddTarget({"gw", "192.0.2.1", "网关", "总部"});
  EXPECT_TRUE(registry.RecordProbe("gw", Answered(40)));
  EXPECT_TRUE(registry.RecordProbe("gw", Answered(20000)));
  EXPECT_TRUE(registry.RecordProbe("gw", Lost()));
  EXPECT_TRUE(registry.RecordProbe("GW", Answered(30000000))) << "keys under the host match";

  const auto samples = registry.Collect();
  ASSERT_EQ(samples.size(), 1u);
  const TTargetSample& gw = samples[0];
  EXPECT_EQ(gw.Requests, 4u);
  EXPECT_EQ(gw.Responses(), 3u);
  EXPECT_EQ(gw.Buckets[0], 1u);
  EXPECT_EQ(gw.Buckets[9], 1u);
  EXPECT_EQ(gw.Buckets[kRoundTripBucketCount], 1u);
  EXPECT_EQ(gw.RoundTripSumMicros, 40u + 20000u + 30000000u);
  EXPECT_EQ(gw.State, TAlertState::Unknown);
  EXPECT_EQ(gw.Labels->Labels, (TTargetLabels{"gw", "192.0.2.1", "网关", "总部"}));
}

// Calls for a key that was never added return false and change nothing. RemoveTarget returns
// nothing, so only the unchanged count shows it was ignored.
TEST(MetricsRegistry, UnknownKeysChangeNothing) {
  TMetricsRegistry registry;
  registry.AddTarget({"gw", "192.0.2.1", "", ""});
  EXPECT_FALSE(registry.RecordProbe("other", Answered(1)));
  EXPECT_FALSE(registry.SetState("other", TAlertState::Down));
  EXPECT_FALSE(registry.RenameTarget("other", "m", "g"));
  registry.RemoveTarget("other");
  const auto samples = registry.Collect();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].Requests, 0u);
}

// Each SetState overwrites the previous state.
TEST(MetricsRegistry, StateIsTheLatestSet) {
  TMetricsRegistry registry;
  registry.AddTarget({"gw", "192.0.2.1", "", ""});
  EXPECT_TRUE(registry.SetState("gw", TAlertState::Down));
  EXPECT_TRUE(registry.SetState("gw", TAlertState::HighLoss));
  EXPECT_EQ(registry.Collect()[0].State, TAlertState::HighLoss);
}

// A memo or group edit is a new label set for the same counts: the counters must not restart.
TEST(MetricsRegistry, RenameKeepsTheCounts) {
  TMetricsRegistry registry;
  registry.AddTarget({"gw", "192.0.2.1", "旧", "甲"});
  registry.RecordProbe("gw", Answered(100));
  registry.SetState("gw", TAlertState::Normal);
  // The key matches without regard to case; only memo and group change, and the label text is
  // rendered again with escaping.
  EXPECT_TRUE(registry.RenameTarget("Gw", "新 \"名\"", "乙"));
  // Probes after the rename add to the same counts.
  registry.RecordProbe("gw", Lost());

  const auto samples = registry.Collect();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].Labels->Labels, (TTargetLabels{"gw", "192.0.2.1", "新 \"名\"", "乙"}));
  EXPECT_EQ(samples[0].Labels->Text,
            "host=\"gw\",ip=\"192.0.2.1\",memo=\"新 \\\"名\\\"\",group=\"乙\"");
  EXPECT_EQ(samples[0].Requests, 2u);
  EXPECT_EQ(samples[0].Responses(), 1u);
  EXPECT_EQ(samples[0].State, TAlertState::Normal);
}

// A second AddTarget whose key differs only in case replaces the labels but keeps the request
// already counted.
TEST(MetricsRegistry, AddingAKeyAgainKeepsItsFigures) {
  TMetricsRegistry registry;
  registry.AddTarget({"gw", "192.0.2.1", "a", "g"});
  registry.RecordProbe("gw", Answered(100));
  registry.AddTarget({"GW", "192.0.2.1", "b", "g"});
  const auto samples = registry.Collect();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].Requests, 1u);
  EXPECT_EQ(samples[0].Labels->Labels.Memo, "b");
}

TEST(MetricsRegistry, RemovedTargetsVanishAndComeBackFromZero) {
  TMetricsRegistry registry;
  for (const char* host : {"a", "b", "c"}) {
    registry.AddTarget({host, "192.0.2.1", "", ""});
    registry.RecordProbe(host, Answered(100));
  }
  // The result of Collect stays as it was read, so this earlier snapshot still holds b after the
  // removal.
  const auto before = registry.Collect();  // a scrape that started before the removal
  // The removal key also matches without regard to case; the remaining targets keep their
  // insertion order.
  registry.RemoveTarget("B");
  auto samples = registry.Collect();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].Labels->Labels.Host, "a");
  EXPECT_EQ(samples[1].Labels->Labels.Host, "c");
  ASSERT_NE(Find(before, "b"), nullptr) << "a scrape keeps what it has read";

  registry.AddTarget({"b", "192.0.2.1", "", ""});
  samples = registry.Collect();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].Labels->Labels.Host, "b") << "a new target goes last";
  EXPECT_EQ(samples[2].Requests, 0u);
}

// Fed from the engine's probe records, the counters keep counting through the window's reset,
// which restarts the engine's own figures.
TEST(MetricsRegistry, CountersSurviveTheEnginesReset) {
  auto echo = std::make_shared<TFakeEchoService>();
  echo->Answer("198.18.0.2", 2ms);
  TMonitorHarness harness(echo);
  TMetricsRegistry registry;
  uint64_t records = 0;
  // Every probe record the engine reports is passed to the registry and counted here.
  harness.monitor().SetOnProbeResult([&](TICMPMonitor*, const std::string& host, const std::string&,
                                         const TPingStatistics&, const TProbeResult& probe) {
    registry.RecordProbe(host, probe);
    ++records;
  });
  registry.AddTarget({"198.18.0.2", "198.18.0.2", "网关", ""});
  harness.monitor().AddTarget("198.18.0.2", 10, 1000, "网关");
  ASSERT_TRUE(harness.WaitForNotifications("198.18.0.2", 5));
  // Resets the engine's own statistics mid-run; the registry is not told.
  harness.monitor().ResetAllStatistics();
  ASSERT_TRUE(harness.WaitForNotifications("198.18.0.2", 8));
  harness.DestroyMonitor();

  // The last notification's Sent covers only probes after the reset, while the registry counted
  // every record.
  const TPingStatistics last = harness.NotificationsOf("198.18.0.2").back().Stats;
  const TTargetSample sample = registry.Collect().at(0);
  // The fake service answers every probe, so responses equal requests as well.
  EXPECT_EQ(sample.Requests, records);
  EXPECT_EQ(sample.Responses(), records);
  EXPECT_LT(static_cast<uint64_t>(last.Sent), records) << "the engine's figures were reset";
}

// Scrapes run on other threads while probes, renames, additions and removals go on. Whatever a
// scrape reads, a target's requests cover its replies, and counts never go back. Run under
// ThreadSanitizer too (label metrics).
TEST(MetricsRegistry, ScrapesDuringFeedingReadConsistentFigures) {
  TMetricsRegistry registry;
  constexpr int kTargets = 50;
  auto host = [](int i) { return "host-" + std::to_string(i); };
  for (int i = 0; i < kTargets; ++i) registry.AddTarget({host(i), "192.0.2.1", "m", "g"});

  std::atomic<bool> done{false};
  std::atomic<long> scrapes{0};
  std::atomic<long> faults{0};
  auto scraper = [&] {
    // Each scraper keeps its own last-seen requests per host, to check that counts never go back.
    std::map<std::string, uint64_t> lastRequests;
    while (!done.load()) {
      for (const TTargetSample& sample : registry.Collect()) {
        // Within one sample, requests must never fall below responses.
        if (sample.Requests < sample.Responses()) ++faults;
        uint64_t& last = lastRequests[sample.Labels->Labels.Host];
        // host-0 is removed and added again, which restarts it.
        if (sample.Labels->Labels.Host != "host-0" && sample.Requests < last) ++faults;
        last = sample.Requests;
      }
      ++scrapes;
    }
  };
  std::thread first(scraper), second(scraper);

  // At least 400 rounds, then more until the two scrapers have done 20 scrapes between them.
  for (int round = 0; round < 400 || scrapes.load() < 20; ++round) {
    for (int i = 0; i < kTargets; ++i) {
      // Every third host only loses probes; the others answer with a round trip that grows with
      // the round.
      registry.RecordProbe(host(i), i % 3 == 0 ? Lost() : Answered(1000 + round));
    }
    registry.SetState(host(round % kTargets), TAlertState::Normal);
    registry.RenameTarget(host(1), "备注" + std::to_string(round), "组");
    // Every tenth round host-0 is removed and added again, so it starts again from zero.
    if (round % 10 == 0) {
      registry.RemoveTarget(host(0));
      registry.AddTarget({host(0), "192.0.2.1", "m", "g"});
    }
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GE(scrapes.load(), 20);
  const auto samples = registry.Collect();
  ASSERT_EQ(samples.size(), std::size_t{kTargets});
  // host-5 is never removed and gets one probe per round, so it has at least 400 requests.
  EXPECT_GE(Find(samples, host(5))->Requests, 400u);
}

}  // namespace
