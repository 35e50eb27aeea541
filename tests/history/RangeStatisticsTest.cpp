/*
 * Checks ComputeStatistics against figures worked out by hand over raw probes, and checks
 * BuildRollup. It also checks statistics over roll-ups: figures the roll-ups keep exactly must
 * equal the raw ones, and estimated figures must be flagged and stay within bounds. The percentile
 * estimate must equal a plain sweep over a mixture of uniform pieces. Probes come from short
 * hand-written sequences one second apart and from a seeded day of noisy probes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "RangeStatistics.h"
#include "Rollup.h"

namespace {

constexpr std::optional<uint32_t> L = std::nullopt;  // a lost probe
// One fixed start time for every sequence.
constexpr int64_t kStart = 1'700'000'000 * kMicrosPerSecond;

// Probes one second apart.
std::vector<THistorySample> Seconds(const std::vector<std::optional<uint32_t>>& rtts) {
  // An answer gets status 0 and a lost probe status 11010.
  std::vector<THistorySample> samples;
  for (std::size_t i = 0; i < rtts.size(); ++i) {
    samples.push_back(
        {kStart + static_cast<int64_t>(i) * kMicrosPerSecond, rtts[i], rtts[i] ? 0u : 11010u});
  }
  return samples;
}

// Expected timing figures in microseconds; an empty value means the figure must be absent.
struct TFigures {
  std::optional<double> Min, Avg, Max, StdDev, Median, P95, P99, MeanJitter, Rfc3550;
};

struct TStatisticsCase {
  const char* Name;
  std::vector<std::optional<uint32_t>> Rtts;
  uint32_t Threshold;
  uint64_t Sent, Lost;
  std::optional<double> LossPercent;
  TFigures Figures;
  uint64_t Outages, LongestProbes;
  int64_t LongestMicros;
};

// The figure must be present exactly when expected. It must then match to nine digits relative, or
// to 1e-9 absolute for values below 1.
void ExpectNear(const char* what, std::optional<double> actual, std::optional<double> expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
  if (expected) {
    EXPECT_NEAR(*actual, *expected, 1e-9 * std::max(1.0, *expected)) << what;
  }
}

class RawStatistics : public ::testing::TestWithParam<TStatisticsCase> {};

// Every figure below is worked out by hand from the definitions in RangeStatistics.h.
TEST_P(RawStatistics, MatchFiguresWorkedOutByHand) {
  const TStatisticsCase& c = GetParam();
  // Threshold is the shortest run of lost probes counted as an outage: at 3, runs of 3 and 4
  // count; at 2, the run of 2 counts as well; at 5, none does.
  const auto s = ComputeStatistics(Seconds(c.Rtts), TStatisticsOptions{c.Threshold});
  EXPECT_EQ(s.Sent, c.Sent);
  EXPECT_EQ(s.Lost, c.Lost);
  ExpectNear("loss", s.LossPercent, c.LossPercent);
  ExpectNear("min", s.MinMicros, c.Figures.Min);
  ExpectNear("avg", s.AvgMicros, c.Figures.Avg);
  ExpectNear("max", s.MaxMicros, c.Figures.Max);
  ExpectNear("stddev", s.StdDevMicros, c.Figures.StdDev);
  ExpectNear("median", s.MedianMicros, c.Figures.Median);
  ExpectNear("p95", s.P95Micros, c.Figures.P95);
  ExpectNear("p99", s.P99Micros, c.Figures.P99);
  ExpectNear("mean jitter", s.MeanJitterMicros, c.Figures.MeanJitter);
  ExpectNear("rfc 3550 jitter", s.Rfc3550JitterMicros, c.Figures.Rfc3550);
  EXPECT_EQ(s.Outages, c.Outages);
  EXPECT_EQ(s.LongestOutageProbes, c.LongestProbes);
  EXPECT_EQ(s.LongestOutageMicros, c.LongestMicros);
  // Over raw probes every figure is exact, so no flag may be set.
  EXPECT_FALSE(s.PercentilesEstimated || s.JitterEstimated || s.OutageCountEstimated ||
               s.OutageDurationEstimated)
      << "nothing over raw probes is an estimate";
}

constexpr int64_t kS = kMicrosPerSecond;

// The cases fix the conventions. Variance divides by the number of answers, and percentiles sit at
// rank q·(n-1) interpolated linearly. Mean jitter averages the absolute differences of consecutive
// answers; the RFC 3550 figure starts at 0 and moves 1/16 of the way with each pair. Lost probes
// count in Sent and Lost only, and loss percent is empty when nothing was sent.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RawStatistics,
    ::testing::Values(
        TStatisticsCase{"Empty", {}, 3, 0, 0, std::nullopt, {}, 0, 0, 0},
        // One answer: no pair, so no jitter.
        TStatisticsCase{"OneAnswer",
                        {20},
                        3,
                        1,
                        0,
                        0.0,
                        {20, 20, 20, 0, 20, 20, 20, std::nullopt, std::nullopt},
                        0,
                        0,
                        0},
        // Mean 25; variance (15² + 5² + 5² + 15²) / 4 = 125. Median at rank 1.5: 25; p95 at
        // 2.85: 30 + 0.85·10; p99 at 2.97. |D| = 10, 10, 10; J = 10/16 = 0.625, then
        // 0.625 + (10 - 0.625)/16 = 1.2109375, then 1.2109375 + (10 - 1.2109375)/16.
        TStatisticsCase{"FourSteps",
                        {10, 20, 30, 40},
                        3,
                        4,
                        0,
                        0.0,
                        {10, 25, 40, std::sqrt(125.0), 25, 38.5, 39.7, 10, 1.76025390625},
                        0,
                        0,
                        0},
        // The lost probe is skipped: pairs (10, 30) and (30, 20), |D| = 20 and 10. Mean 20,
        // variance (100 + 100 + 0) / 3. Sorted 10, 20, 30: median 20, p95 at 1.9: 29, p99 at
        // 1.98: 29.8. J = 20/16 = 1.25, then 1.25 + (10 - 1.25)/16 = 1.796875.
        TStatisticsCase{"JitterSkipsLostProbes",
                        {10, L, 30, 20},
                        3,
                        4,
                        1,
                        25.0,
                        {10, 20, 30, std::sqrt(200.0 / 3), 20, 29, 29.8, 15, 1.796875},
                        0,
                        0,
                        0},
        // Mean 2000; variance (3·1000² + 3000²) / 4 = 3,000,000. p95 at 2.85: 1000 + 0.85·4000;
        // p99 at 2.97. |D| = 0, 0, 4000: J = 0, 0, 250.
        TStatisticsCase{"OneSpike",
                        {1000, 1000, 1000, 5000},
                        3,
                        4,
                        0,
                        0.0,
                        {1000, 2000, 5000, std::sqrt(3e6), 1000, 4400, 4880, 4000.0 / 3, 250},
                        0,
                        0,
                        0},
        // Runs of 3 (ended by the answer at 4 s: 3 s), 2, and 4 (still going at the end: from
        // 8 s to its last lost probe at 11 s, 3 s). Two outages; the longest has 4 probes.
        TStatisticsCase{"OutagesOfThreeOrMore",
                        {5, L, L, L, 5, L, L, 5, L, L, L, L},
                        3,
                        12,
                        9,
                        75.0,
                        {5, 5, 5, 0, 5, 5, 5, 0, 0},
                        2,
                        4,
                        3 * kS},
        TStatisticsCase{"ThresholdTwoCountsThePair",
                        {5, L, L, L, 5, L, L, 5, L, L, L, L},
                        2,
                        12,
                        9,
                        75.0,
                        {5, 5, 5, 0, 5, 5, 5, 0, 0},
                        3,
                        4,
                        3 * kS},
        TStatisticsCase{"ThresholdFiveFindsNone",
                        {5, L, L, L, 5, L, L, 5, L, L, L, L},
                        5,
                        12,
                        9,
                        75.0,
                        {5, 5, 5, 0, 5, 5, 5, 0, 0},
                        0,
                        0,
                        0},
        // Nothing answered: one outage still going, from 0 s to its last lost probe at 2 s.
        TStatisticsCase{"AllLost", {L, L, L}, 3, 3, 3, 100.0, {}, 1, 3, 2 * kS}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Rollup, CountsRunsAtItsEdgesAndInside) {
  // Leading 1, an interior run of 3 (an outage) and of 1, trailing 2.
  const auto samples = Seconds({L, 5, L, L, L, 7, L, 5, L, L});
  // Answers are 5, 7, 5: the median is 5 and p95 is interpolated at rank 1.9. The sums are 17 and
  // 25 + 49 + 25 = 99, and the differences are |7 - 5| + |5 - 7| = 4.
  const THistoryRollup r = BuildRollup(samples, kStart, kMicrosPerMinute);
  EXPECT_EQ(r.Sent, 10u);
  EXPECT_EQ(r.Lost, 7u);
  EXPECT_EQ(r.LeadingLost, 1u);
  EXPECT_EQ(r.TrailingLost, 2u);
  // Only the run of 3 counts as an outage; the lone loss between 7 and 5 does not, and runs at the
  // edges are kept apart as LeadingLost and TrailingLost.
  EXPECT_EQ(r.InteriorOutages, 1u);
  EXPECT_EQ(r.LongestInteriorRun, 3u);
  EXPECT_EQ(r.MinMicros, 5u);
  EXPECT_EQ(r.MaxMicros, 7u);
  EXPECT_EQ(r.MedianMicros, 5u);
  EXPECT_EQ(r.P95Micros, 7u);  // 5 + 0.9·2 = 6.8, rounded
  EXPECT_EQ(r.SumMicros, 17u);
  EXPECT_EQ(r.SumSquares, 99u);
  EXPECT_EQ(r.SumAbsDiffMicros, 4u);

  // With nothing answered, the one run is both leading and trailing, and there is no interior run.
  const THistoryRollup allLost = BuildRollup(Seconds({L, L}), kStart, kMicrosPerMinute);
  EXPECT_EQ(allLost.LeadingLost, 2u);
  EXPECT_EQ(allLost.TrailingLost, 2u);
  EXPECT_EQ(allLost.LongestInteriorRun, 0u);
}

// A day of probes with noise, spikes, single losses and outages of several lengths.
std::vector<THistorySample> NoisyDay() {
  // Fixed seed 17, so the day is the same on every run.
  std::mt19937 random(17);
  std::exponential_distribution<double> noise(1.0 / 800);
  std::uniform_int_distribution<int> dice(0, 999);
  std::vector<THistorySample> samples;
  int outageLeft = 0;
  // 86 400 probes, one per second.
  for (int64_t i = 0; i < 86'400; ++i) {
    const int roll = dice(random);
    // A roll below 2 starts an outage of 2 to 91 probes; rolls 2 to 9 are single losses.
    if (outageLeft == 0 && roll < 2) outageLeft = 2 + dice(random) % 90;
    std::optional<uint32_t> rtt;
    if (outageLeft > 0) {
      --outageLeft;
    } else if (roll >= 10) {
      // A 20 ms base plus exponential noise of mean 800 µs, and a 150 ms spike when roll exceeds
      // 995.
      rtt = static_cast<uint32_t>(20'000 + noise(random) + (roll > 995 ? 150'000 : 0));
    }
    samples.push_back({kStart + i * kMicrosPerSecond, rtt, rtt ? 0u : 11010u});
  }
  return samples;
}

// Roll-up period and outage threshold to compare under.
struct TRollupCase {
  const char* Name;
  int64_t Period;
  uint32_t Threshold;
};

class RollupStatistics : public ::testing::TestWithParam<TRollupCase> {};

// What the API claims exact over roll-ups must equal the raw figures; what it estimates it flags.
TEST_P(RollupStatistics, ExactWhereClaimedAndFlaggedElsewhere) {
  const TRollupCase& c = GetParam();
  const auto samples = NoisyDay();
  const auto rollups = BuildRollups(samples, c.Period);
  const TStatisticsOptions options{c.Threshold};
  const auto raw = ComputeStatistics(samples, options);
  const auto rolled = ComputeStatistics(rollups, options);
  // Counts, loss, min, max, mean and standard deviation follow from the roll-ups' counts and sums,
  // so they must equal the raw figures.
  EXPECT_EQ(rolled.Sent, raw.Sent);
  EXPECT_EQ(rolled.Lost, raw.Lost);
  EXPECT_DOUBLE_EQ(*rolled.LossPercent, *raw.LossPercent);
  EXPECT_EQ(*rolled.MinMicros, *raw.MinMicros);
  EXPECT_EQ(*rolled.MaxMicros, *raw.MaxMicros);
  EXPECT_NEAR(*rolled.AvgMicros, *raw.AvgMicros, 1e-9 * *raw.AvgMicros);
  EXPECT_NEAR(*rolled.StdDevMicros, *raw.StdDevMicros, 1e-9 * *raw.StdDevMicros);
  // The longest run survives rolling, even across period edges.
  EXPECT_EQ(rolled.LongestOutageProbes, raw.LongestOutageProbes);
  ASSERT_GT(raw.Outages, 10u) << "the day must hold outages for this to show anything";
  if (!rolled.OutageCountEstimated) {
    EXPECT_EQ(rolled.Outages, raw.Outages);
  }
  // The outage count is exact only when the threshold equals kRollupOutageRun; any other threshold
  // must be flagged.
  EXPECT_EQ(rolled.OutageCountEstimated, c.Threshold != kRollupOutageRun);
  // Percentiles, jitter and outage durations are always flagged over roll-ups.
  EXPECT_TRUE(rolled.PercentilesEstimated && rolled.JitterEstimated &&
              rolled.OutageDurationEstimated);
  // Estimates stay inside what the roll-ups prove: between the smallest and the largest of the
  // periods' own figures.
  double lowMedian = 1e18, highMedian = 0;
  for (const auto& r : rollups) {
    // Periods with no answers carry no median.
    if (r.Answered() == 0) continue;
    lowMedian = std::min<double>(lowMedian, r.MedianMicros);
    highMedian = std::max<double>(highMedian, r.MedianMicros);
  }
  EXPECT_GE(*rolled.MedianMicros, lowMedian);
  EXPECT_LE(*rolled.MedianMicros, highMedian);
  EXPECT_LE(*rolled.MedianMicros, *rolled.P95Micros);
  EXPECT_LE(*rolled.P95Micros, *rolled.P99Micros);
  EXPECT_LE(*rolled.P99Micros, *rolled.MaxMicros);
  // Only the pairs across the edges are missing: one per period at most.
  const double missing = static_cast<double>(rollups.size()) / static_cast<double>(raw.Sent);
  EXPECT_NEAR(*rolled.MeanJitterMicros, *raw.MeanJitterMicros,
              *raw.MeanJitterMicros * (0.01 + 20 * missing));
}

INSTANTIATE_TEST_SUITE_P(Periods, RollupStatistics,
                         ::testing::Values(TRollupCase{"Minutes", kMicrosPerMinute, 3},
                                           TRollupCase{"Hours", kMicrosPerHour, 3},
                                           TRollupCase{"MinutesThresholdTwo", kMicrosPerMinute, 2},
                                           TRollupCase{"HoursThresholdTen", kMicrosPerHour, 10}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two equal roll-ups of 100 answers each, which the estimate treats as one distribution.
TEST(RollupStatistics, PercentilesOfOneRollupInterpolateItsPoints) {
  THistoryRollup r;
  r.SpanMicros = kMicrosPerMinute;
  r.Sent = 100;
  r.MinMicros = 10;
  r.MedianMicros = 20;
  r.P95Micros = 30;
  r.MaxMicros = 50;
  r.SumMicros = 2000;
  r.SumSquares = 50'000;
  const std::vector<THistoryRollup> two = {r, r};
  const auto s = ComputeStatistics(two);
  EXPECT_NEAR(*s.MedianMicros, 20, 1e-9);
  EXPECT_NEAR(*s.P95Micros, 30, 1e-9);
  EXPECT_NEAR(*s.P99Micros, 30 + 0.8 * 20, 1e-9);  // 4 of the last 5 per cent, toward the max
}

// The estimate's definition, swept the plain way: every piece's ends in order.
std::array<double, 3> ReferencePercentiles(const std::vector<THistoryRollup>& rollups) {
  struct TEvent {
    double X, Slope, Jump;
  };
  std::vector<TEvent> events;
  double total = 0;
  // A piece adds density at its start and removes it at its end; a point adds a jump in mass.
  auto piece = [&](double from, double to, double mass) {
    if (to <= from) {
      events.push_back({from, 0, mass});
    } else {
      events.push_back({from, mass / (to - from), 0});
      events.push_back({to, -mass / (to - from), 0});
    }
  };
  for (const auto& r : rollups) {
    const double n = r.Answered();
    if (n == 0) continue;
    total += n;
    piece(r.MinMicros, r.MedianMicros, 0.5 * n);
    piece(r.MedianMicros, r.P95Micros, 0.45 * n);
    piece(r.P95Micros, r.MaxMicros, 0.05 * n);
  }
  // Sorted by position, so the sweep meets every start, end and point in order.
  std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.X < b.X; });
  const double quantiles[3] = {0.5, 0.95, 0.99};
  std::array<double, 3> result{};
  for (int i = 0; i < 3; ++i) {
    // Target mass for this quantile. For the two roll-ups of 100 answers above, the median target
    // is 100: 10 to 20 carries 100 at density 10 per µs, so the result is 10 + 100/10 = 20.
    const double target = quantiles[i] * total;
    double mass = 0, density = 0, x = events.front().X;
    // Default for when the sweep never reaches the target.
    result[i] = events.back().X;
    for (const auto& e : events) {
      // Mass reached just before this event's point mass; if the target lies within the current
      // slope, the result is interpolated inside it.
      const double reached = mass + density * (e.X - x);
      if (reached >= target && density > 0) {
        result[i] = x + (target - mass) / density;
        break;
      }
      // A point mass can carry the total past the target; the quantile then sits exactly on it.
      mass = reached + e.Jump;
      if (mass >= target) {
        result[i] = e.X;
        break;
      }
      density += e.Slope;
      x = e.X;
    }
  }
  return result;
}

// Roll-ups of every shape: single answers (a point), equal values, zeros, a 60 s outlier.
std::vector<THistoryRollup> OddRollups(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> value(0, 40'000), count(1, 60), kind(0, 9);
  std::vector<THistoryRollup> rollups;
  for (int i = 0; i < 5000; ++i) {
    THistoryRollup r;
    r.SpanMicros = kMicrosPerMinute;
    r.Sent = count(random);
    uint32_t v[4] = {value(random), value(random), value(random), value(random)};
    std::sort(v, v + 4);
    switch (kind(random)) {
      case 0:
        v[0] = v[1] = v[2] = v[3];
        break;
      case 1:
        // A single answer: every figure equals the smallest value.
        r.Sent = 1;
        v[1] = v[2] = v[3] = v[0];
        break;
      case 2:
        v[0] = v[1] = 0;
        break;
      case 3:
        v[3] = 60'000'000;
        break;
      default:
        break;
    }
    r.MinMicros = v[0];
    r.MedianMicros = v[1];
    r.P95Micros = v[2];
    r.MaxMicros = v[3];
    rollups.push_back(r);
  }
  return rollups;
}

TEST(RollupStatistics, PercentileEstimateInvertsTheMixtureExactly) {
  // The noisy day's minute and hour roll-ups, the odd shapes from two seeds and the hand-made pair
  // below all go through the same comparison.
  const auto day = NoisyDay();
  // Most of the mass just above the smallest value, and a 60 s outlier stretching the range:
  // the median falls right at the start of the range.
  THistoryRollup steep;
  // Ten answers packed within 1 µs above 1000.
  steep.Sent = 10;
  steep.MinMicros = 1000;
  steep.MedianMicros = steep.P95Micros = steep.MaxMicros = 1001;
  // One answer whose range reaches 60 s, so its 5 % piece is spread thinly across it.
  THistoryRollup outlier;
  outlier.Sent = 1;
  outlier.MinMicros = outlier.MedianMicros = outlier.P95Micros = 1000;
  outlier.MaxMicros = 60'000'000;
  for (const auto& rollups :
       {BuildRollups(day, kMicrosPerMinute), BuildRollups(day, kMicrosPerHour), OddRollups(1),
        OddRollups(2), std::vector<THistoryRollup>{steep, outlier}}) {
    const auto s = ComputeStatistics(rollups);
    const auto expected = ReferencePercentiles(rollups);
    // A relative tolerance of one part in a million, plus 1e-6 for values near zero.
    EXPECT_NEAR(*s.MedianMicros, expected[0], 1e-6 * expected[0] + 1e-6);
    EXPECT_NEAR(*s.P95Micros, expected[1], 1e-6 * expected[1] + 1e-6);
    EXPECT_NEAR(*s.P99Micros, expected[2], 1e-6 * expected[2] + 1e-6);
  }
}

TEST(RollupStatistics, OutageAcrossTwoRollupsIsOneOutage) {
  // ... 5, L, L | L, 5 ...: a run of three across the edge of two minutes.
  const auto first = BuildRollup(Seconds({5, L, L}), kStart, kMicrosPerMinute);
  const auto second = BuildRollup(Seconds({L, 5}), kStart + kMicrosPerMinute, kMicrosPerMinute);
  const std::vector<THistoryRollup> rollups = {first, second};
  const auto s = ComputeStatistics(rollups);
  // The first minute's trailing 2 and the second minute's leading 1 make one run of 3, though each
  // part alone is shorter.
  EXPECT_EQ(s.Outages, 1u);
  EXPECT_EQ(s.LongestOutageProbes, 3u);
  // Estimated at each period's span per probe: 2 · 20 s + 1 · 30 s.
  EXPECT_EQ(s.LongestOutageMicros, 70 * kMicrosPerSecond);
}

}  // namespace
