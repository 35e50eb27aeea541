#include "RangeStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Rollup.h"

namespace {

constexpr std::array<double, 3> kQuantiles = {0.5, 0.95, 0.99};

// Follows runs of lost probes and keeps the count of outages and the longest one.
class TOutageCounter {
 public:
  TOutageCounter(uint32_t threshold, TRangeStatistics& result)
      : FThreshold(std::max<uint32_t>(threshold, 1)), FResult(result) {}

  uint32_t Threshold() const { return FThreshold; }

  // A run that ended (or that the range ended): `probes` lost in a row over `micros`.
  void CloseRun(uint64_t probes, int64_t micros) {
    if (probes < FThreshold) return;
    ++FResult.Outages;
    Consider(probes, micros);
  }

  // A run that is already counted, or estimated, elsewhere, but may be the longest.
  void Consider(uint64_t probes, int64_t micros) {
    if (probes < FThreshold) return;
    if (probes > FResult.LongestOutageProbes ||
        (probes == FResult.LongestOutageProbes && micros > FResult.LongestOutageMicros)) {
      FResult.LongestOutageProbes = probes;
      FResult.LongestOutageMicros = micros;
    }
  }

 private:
  uint32_t FThreshold;
  TRangeStatistics& FResult;
};

void SetLoss(TRangeStatistics& s) {
  if (s.Sent > 0) s.LossPercent = 100.0 * static_cast<double>(s.Lost) / static_cast<double>(s.Sent);
}

void CountRawOutages(std::span<const THistorySample> samples, TOutageCounter& outages) {
  uint64_t run = 0;
  int64_t runStart = 0, lastLost = 0;
  for (const THistorySample& sample : samples) {
    if (!sample.Answered()) {
      if (run++ == 0) runStart = sample.UtcMicros;
      lastLost = sample.UtcMicros;
    } else if (run > 0) {
      outages.CloseRun(run, sample.UtcMicros - runStart);
      run = 0;
    }
  }
  if (run > 0) outages.CloseRun(run, lastLost - runStart);
}

void RawJitter(std::span<const uint32_t> rtts, TRangeStatistics& s) {
  if (rtts.size() < 2) return;
  double sum = 0, j = 0;
  for (std::size_t i = 1; i < rtts.size(); ++i) {
    const double d = std::abs(static_cast<double>(rtts[i]) - static_cast<double>(rtts[i - 1]));
    sum += d;
    j += (d - j) / 16.0;
  }
  s.MeanJitterMicros = sum / static_cast<double>(rtts.size() - 1);
  s.Rfc3550JitterMicros = j;
}

void RawRoundTrips(std::vector<uint32_t> rtts, TRangeStatistics& s) {
  if (rtts.empty()) return;
  RawJitter(rtts, s);
  const double n = static_cast<double>(rtts.size());
  double sum = 0;
  for (uint32_t rtt : rtts) sum += rtt;
  const double mean = sum / n;
  double squares = 0;  // about the mean, so that no large sums cancel
  for (uint32_t rtt : rtts) squares += (rtt - mean) * (rtt - mean);
  s.AvgMicros = mean;
  s.StdDevMicros = std::sqrt(squares / n);
  std::sort(rtts.begin(), rtts.end());
  s.MinMicros = rtts.front();
  s.MaxMicros = rtts.back();
  s.MedianMicros = InterpolatedPercentile(rtts, kQuantiles[0]);
  s.P95Micros = InterpolatedPercentile(rtts, kQuantiles[1]);
  s.P99Micros = InterpolatedPercentile(rtts, kQuantiles[2]);
}

}  // namespace

TRangeStatistics ComputeStatistics(std::span<const THistorySample> samples,
                                   const TStatisticsOptions& options) {
  TRangeStatistics s;
  std::vector<uint32_t> rtts;
  rtts.reserve(samples.size());
  for (const THistorySample& sample : samples) {
    ++s.Sent;
    if (sample.RoundTripMicros) {
      rtts.push_back(*sample.RoundTripMicros);
    } else {
      ++s.Lost;
    }
  }
  SetLoss(s);
  RawRoundTrips(std::move(rtts), s);
  TOutageCounter outages(options.OutageThreshold, s);
  CountRawOutages(samples, outages);
  return s;
}

namespace {

// The mixture of the roll-ups' piecewise-linear distributions, swept from left to right: every
// piece adds a constant density over its interval, a piece of zero width adds its mass at once.
struct TSweepEvent {
  double X;
  double Slope;  // change of density at X
  double Jump;   // mass added at X
  bool operator<(const TSweepEvent& other) const { return X < other.X; }
};

void AddPiece(std::vector<TSweepEvent>& events, double from, double to, double mass) {
  if (mass <= 0) return;
  if (to <= from) {
    events.push_back({from, 0, mass});
    return;
  }
  const double density = mass / (to - from);
  events.push_back({from, density, 0});
  events.push_back({to, -density, 0});
}

std::array<double, 3> EstimatedPercentiles(std::span<const THistoryRollup> rollups, double answered,
                                           double maxMicros) {
  std::vector<TSweepEvent> events;
  events.reserve(rollups.size() * 6);
  for (const THistoryRollup& r : rollups) {
    const double n = r.Answered();
    AddPiece(events, r.MinMicros, r.MedianMicros, 0.5 * n);
    AddPiece(events, r.MedianMicros, r.P95Micros, 0.45 * n);
    AddPiece(events, r.P95Micros, r.MaxMicros, 0.05 * n);
  }
  std::sort(events.begin(), events.end());
  std::array<double, 3> result;
  result.fill(maxMicros);  // where rounding leaves the last masses a hair short
  std::size_t next = 0;
  double mass = 0, density = 0, x = events.empty() ? 0 : events.front().X;
  for (const TSweepEvent& event : events) {
    const double reached = mass + density * (event.X - x);
    while (next < result.size() && reached >= kQuantiles[next] * answered && density > 0) {
      result[next] = x + (kQuantiles[next] * answered - mass) / density;
      ++next;
    }
    mass = reached + event.Jump;
    while (next < result.size() && mass >= kQuantiles[next] * answered) result[next++] = event.X;
    density += event.Slope;
    x = event.X;
  }
  return result;
}

// Parallel variance (Chan et al.): each roll-up's n, mean and sum of squared deviations combine
// without the cancellation of Σx² - (Σx)²/n over millions of probes.
struct TMoments {
  double N = 0, Mean = 0, M2 = 0;
  void Add(const THistoryRollup& r) {
    const double n = r.Answered();
    if (n == 0) return;
    const double mean = static_cast<double>(r.SumMicros) / n;
    const double m2 = std::max(0.0, static_cast<double>(r.SumSquares) - mean * r.SumMicros);
    const double total = N + n;
    const double delta = mean - Mean;
    Mean += delta * n / total;
    M2 += m2 + delta * delta * N * n / total;
    N = total;
  }
};

void RollupRoundTrips(std::span<const THistoryRollup> rollups, TRangeStatistics& s) {
  TMoments moments;
  double minimum = 0, maximum = 0, absDiff = 0, pairs = 0;
  for (const THistoryRollup& r : rollups) {
    if (r.Answered() == 0) continue;
    minimum = moments.N == 0 ? r.MinMicros : std::min<double>(minimum, r.MinMicros);
    maximum = std::max<double>(maximum, r.MaxMicros);
    absDiff += static_cast<double>(r.SumAbsDiffMicros);
    pairs += r.Answered() - 1;
    moments.Add(r);
  }
  if (moments.N == 0) return;
  s.MinMicros = minimum;
  s.MaxMicros = maximum;
  s.AvgMicros = moments.Mean;
  s.StdDevMicros = std::sqrt(moments.M2 / moments.N);
  const auto percentiles = EstimatedPercentiles(rollups, moments.N, maximum);
  s.MedianMicros = percentiles[0];
  s.P95Micros = percentiles[1];
  s.P99Micros = percentiles[2];
  s.PercentilesEstimated = true;
  if (pairs > 0) {
    s.MeanJitterMicros = absDiff / pairs;
    s.Rfc3550JitterMicros = s.MeanJitterMicros;
    s.JitterEstimated = true;
  }
}

// Interior outages of one roll-up for the threshold asked: its own count when the threshold is
// the roll-ups', otherwise what its longest run shows (at least one, or none).
uint64_t InteriorOutages(const THistoryRollup& r, uint32_t threshold) {
  if (threshold == kRollupOutageRun) return r.InteriorOutages;
  if (threshold < kRollupOutageRun) {
    return r.InteriorOutages + (r.LongestInteriorRun >= threshold && r.InteriorOutages == 0);
  }
  return r.LongestInteriorRun >= threshold ? 1 : 0;
}

void CountRollupOutages(std::span<const THistoryRollup> rollups, TOutageCounter& outages,
                        TRangeStatistics& s) {
  uint64_t run = 0;
  double runMicros = 0;
  for (const THistoryRollup& r : rollups) {
    if (r.Sent == 0) continue;
    const double perProbe = static_cast<double>(r.SpanMicros) / r.Sent;
    if (r.Answered() == 0) {
      run += r.Sent;
      runMicros += r.Sent * perProbe;
      continue;
    }
    outages.CloseRun(run + r.LeadingLost, std::llround(runMicros + r.LeadingLost * perProbe));
    s.Outages += InteriorOutages(r, outages.Threshold());
    outages.Consider(r.LongestInteriorRun, std::llround(r.LongestInteriorRun * perProbe));
    run = r.TrailingLost;
    runMicros = r.TrailingLost * perProbe;
  }
  // A run still going ends at its last lost probe, one probe's time before the next.
  if (run > 0) {
    const double perProbe = runMicros / static_cast<double>(run);
    outages.CloseRun(run, std::llround(runMicros - perProbe));
  }
  s.OutageDurationEstimated = true;
  s.OutageCountEstimated = outages.Threshold() != kRollupOutageRun;
}

}  // namespace

TRangeStatistics ComputeStatistics(std::span<const THistoryRollup> rollups,
                                   const TStatisticsOptions& options) {
  TRangeStatistics s;
  for (const THistoryRollup& r : rollups) {
    s.Sent += r.Sent;
    s.Lost += r.Lost;
  }
  SetLoss(s);
  RollupRoundTrips(rollups, s);
  TOutageCounter outages(options.OutageThreshold, s);
  CountRollupOutages(rollups, outages, s);
  return s;
}

TRangeStatistics ComputeStatistics(const THistoryRange& range, const TStatisticsOptions& options) {
  return range.Resolution == THistoryResolution::Raw ? ComputeStatistics(range.Samples, options)
                                                     : ComputeStatistics(range.Rollups, options);
}
