/*
 * Checks the statistics functions apart from any monitor: NewTargetStatistics builds a record,
 * ApplyProbeUpdate folds one probe result (a latency or kLost) into both the record and a separate
 * TLatencyHistory, and ResetFigures returns the figures to their starting values. A table of probe
 * sequences fixes the counting rules, and further tests cover the 300-entry ring, resets, a total
 * past 32 bits and the default record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "PingStatistics.h"

namespace {

// A lost probe, passed as nullopt; it is stored as -1 in the history.
constexpr std::optional<int32_t> kLost = std::nullopt;

// Probes are applied in order to a new record, and the remaining fields give the figures expected
// afterwards.
struct TProbeSequenceCase {
  const char* Name;
  std::vector<std::optional<int32_t>> Probes;
  int32_t Sent, Lost, Min, Max, Last;
  int64_t Total;
  std::vector<int32_t> History;
};

class ProbeSequence : public ::testing::TestWithParam<TProbeSequenceCase> {};

TEST_P(ProbeSequence, GivesFiguresAndHistory) {
  const TProbeSequenceCase& c = GetParam();
  TPingStatistics stats = NewTargetStatistics("note", "192.0.2.1", false);
  TLatencyHistory history;
  for (const auto& probe : c.Probes) ApplyProbeUpdate(stats, history, probe);
  EXPECT_EQ(stats.Sent, c.Sent);
  EXPECT_EQ(stats.Lost, c.Lost);
  EXPECT_EQ(stats.MinLatency, c.Min);
  EXPECT_EQ(stats.MaxLatency, c.Max);
  EXPECT_EQ(stats.LastLatency, c.Last);
  EXPECT_EQ(stats.TotalLatency, c.Total);
  EXPECT_EQ(history.ToVector(), c.History);
  EXPECT_TRUE(stats.LatencyHistory.empty()) << "the record's own history is never filled";
  EXPECT_EQ(stats.note, "note");
  EXPECT_EQ(stats.dstaddr, "192.0.2.1");
}

// LostAfterAnswered: a loss sets Last to -1 but keeps Min 20, Max 30 and Total 50.
// AnswerAfterLoss: Min and Max go from -1 to the first answer, 7, then 5 lowers Min, giving Min 5,
// Max 7 and Total 12.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProbeSequence,
    ::testing::Values(
        TProbeSequenceCase{"NewTarget", {}, 0, 0, -1, -1, -1, 0, {}},
        TProbeSequenceCase{"FirstAnswer", {23}, 1, 0, 23, 23, 23, 23, {23}},
        TProbeSequenceCase{"ZeroMillisecondsCountsAsAnswered", {0}, 1, 0, 0, 0, 0, 0, {0}},
        TProbeSequenceCase{
            "LostAfterAnswered", {20, 30, kLost}, 3, 1, 20, 30, -1, 50, {20, 30, -1}},
        TProbeSequenceCase{"OnlyLost", {kLost, kLost}, 2, 2, -1, -1, -1, 0, {-1, -1}},
        TProbeSequenceCase{
            "AnswerAfterLossSetsMinAndMax", {kLost, 7, 5}, 3, 1, 5, 7, 5, 12, {-1, 7, 5}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Entries 0 to 299 fill the ring; the 301st pushes out 0, so the front is 1, entries[298] is 299
// and the last entry is -1.
TEST(LatencyHistory, KeepsTheLast300Entries) {
  TPingStatistics stats = NewTargetStatistics("", "::1", true);
  TLatencyHistory history;
  for (int i = 0; i < 300; ++i) ApplyProbeUpdate(stats, history, i);
  ASSERT_EQ(history.Size(), 300u);
  EXPECT_EQ(history.ToVector().front(), 0);
  ApplyProbeUpdate(stats, history, kLost);  // the 301st drops the oldest
  const std::vector<int32_t> entries = history.ToVector();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front(), 1);
  EXPECT_EQ(entries[298], 299);
  EXPECT_EQ(entries.back(), -1);
  // A thousand more entries go round the ring several times, which tests that it still reads
  // oldest first.
  for (int i = 0; i < 1000; ++i) ApplyProbeUpdate(stats, history, 5);
  EXPECT_EQ(history.ToVector(), std::vector<int32_t>(300, 5)) << "the ring stays in order";
}

TEST(PingStatisticsReset, RestoresInitialFiguresAndKeepsTexts) {
  TPingStatistics stats = NewTargetStatistics("gateway", "2001:db8::1", true);
  TLatencyHistory history;
  for (auto probe : {std::optional<int32_t>(12), kLost, std::optional<int32_t>(40)}) {
    ApplyProbeUpdate(stats, history, probe);
  }
  ResetFigures(stats, history);
  EXPECT_EQ(stats.Sent, 0);
  EXPECT_EQ(stats.Lost, 0);
  EXPECT_EQ(stats.MinLatency, -1);
  EXPECT_EQ(stats.MaxLatency, -1);
  EXPECT_EQ(stats.LastLatency, -1);
  EXPECT_EQ(stats.TotalLatency, 0);
  EXPECT_EQ(history.Size(), 0u);
  EXPECT_EQ(stats.note, "gateway");
  EXPECT_EQ(stats.dstaddr, "2001:db8::1");
  EXPECT_TRUE(stats.IsV6);
  // After the reset the next answer starts a fresh history, and 9 becomes the new minimum.
  ApplyProbeUpdate(stats, history, 9);
  EXPECT_EQ(history.ToVector(), std::vector<int32_t>{9});
  EXPECT_EQ(stats.MinLatency, 9);
}

TEST(PingStatisticsTotal, CountsPast32BitsWithoutWrapping) {
  TPingStatistics stats = NewTargetStatistics("", "192.0.2.1", false);
  TLatencyHistory history;
  // The total starts at the largest int32 value; adding 1000 gives 2147484647, which only fits
  // because the total is 64-bit.
  stats.TotalLatency = 2147483647;
  stats.Sent = 10;
  stats.MinLatency = stats.MaxLatency = 1000;
  ApplyProbeUpdate(stats, history, 1000);
  EXPECT_EQ(stats.TotalLatency, int64_t{2147484647});
}

// A default record has 0 rather than -1 in its latency fields, which is what the monitor returns
// for unknown hosts.
TEST(PingStatisticsDefault, IsTheAllZeroRecordForUnknownHosts) {
  const TPingStatistics stats;
  EXPECT_TRUE(stats.note.empty());
  EXPECT_TRUE(stats.dstaddr.empty());
  EXPECT_FALSE(stats.IsV6);
  EXPECT_EQ(stats.Sent, 0);
  EXPECT_EQ(stats.Lost, 0);
  EXPECT_EQ(stats.MinLatency, 0);
  EXPECT_EQ(stats.MaxLatency, 0);
  EXPECT_EQ(stats.TotalLatency, 0);
  EXPECT_EQ(stats.LastLatency, 0);
}

}  // namespace
