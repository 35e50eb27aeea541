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

// The mixture of the roll-ups' piecewise-linear distributions: each piece spreads its mass
// evenly over [From, To], or puts it at From when To == From. Inverting its distribution
// function exactly means sweeping every piece's ends in order, and sorting six ends per roll-up
// took most of a five-year query; so the function is first tabulated on a grid (a constant and a
// linear term per piece, added in O(1) with difference arrays), and only the grid cell where a
// percentile falls is swept exactly.
struct TPiece {
  double From, To, Mass;
};

class TMixture {
 public:
  explicit TMixture(std::vector<TPiece> pieces);
  // The smallest x at which the mixture's mass reaches `target`, or the largest end when
  // rounding leaves the last masses a hair short.
  double Quantile(double target) const;

 private:
  static constexpr std::size_t kCells = 4096;

  std::size_t FirstAbove(double x, bool orEqual) const;
  double Sweep(std::size_t cell, double target) const;

  std::vector<TPiece> FPieces;
  double FLow = 0, FHigh = 0;
  // Grid points spaced evenly in log(1 + x): as fine in the usual round-trip times as in spikes
  // a thousand times longer.
  std::vector<double> FGrid;
  std::vector<double> FMassAt;     // the mixture's mass up to each grid point, inclusive
  std::vector<double> FDensityAt;  // its density just above each grid point
};

TMixture::TMixture(std::vector<TPiece> pieces) : FPieces(std::move(pieces)) {
  if (FPieces.empty()) return;
  FLow = FPieces.front().From;
  FHigh = FPieces.front().To;
  for (const TPiece& p : FPieces) {
    FLow = std::min(FLow, p.From);
    FHigh = std::max(FHigh, p.To);
  }
  const double step = (std::log1p(FHigh) - std::log1p(FLow)) / kCells;
  FGrid.push_back(FLow);
  for (std::size_t k = 1; k < kCells; ++k) {
    FGrid.push_back(std::max(FGrid.back(), std::expm1(std::log1p(FLow) + step * k)));
  }
  FGrid.push_back(FHigh);
  std::vector<double> linear(kCells + 2), constant(kCells + 2);
  for (const TPiece& p : FPieces) {
    if (p.To <= p.From) {
      constant[FirstAbove(p.From, true)] += p.Mass;
      continue;
    }
    // Between the ends the piece adds density · (x - From), beyond its end its whole mass.
    const double density = p.Mass / (p.To - p.From);
    const std::size_t begin = FirstAbove(p.From, false), end = FirstAbove(p.To, true);
    linear[begin] += density;
    linear[end] -= density;
    constant[begin] -= density * p.From;
    constant[end] += density * p.From + p.Mass;
  }
  double slope = 0, offset = 0;
  for (std::size_t k = 0; k <= kCells; ++k) {
    slope += linear[k];
    offset += constant[k];
    FMassAt.push_back(offset + slope * FGrid[k]);
    FDensityAt.push_back(slope);
  }
}

// The first grid index whose point lies above x (or at it, with `orEqual`); kCells + 1 when none.
std::size_t TMixture::FirstAbove(double x, bool orEqual) const {
  const auto found = orEqual ? std::lower_bound(FGrid.begin(), FGrid.end(), x)
                             : std::upper_bound(FGrid.begin(), FGrid.end(), x);
  return static_cast<std::size_t>(found - FGrid.begin());
}

double TMixture::Quantile(double target) const {
  if (FPieces.empty()) return 0;
  std::size_t k = 0;
  while (k <= kCells && FMassAt[k] < target) ++k;
  return k == 0 ? FLow : Sweep(k, target);
}

// The exact sweep over the ends inside (Grid(cell - 1), Grid(cell)], from the tabulated mass
// and density at its left edge.
double TMixture::Sweep(std::size_t cell, double target) const {
  const double left = FGrid[cell - 1];
  const double right = cell <= kCells ? FGrid[cell] : FHigh;
  struct TEvent {
    double X, Slope, Jump;
  };
  std::vector<TEvent> events;
  for (const TPiece& p : FPieces) {
    if (p.To <= p.From) {
      if (p.From > left && p.From <= right) events.push_back({p.From, 0, p.Mass});
      continue;
    }
    const double density = p.Mass / (p.To - p.From);
    // A piece starting exactly at the left edge is not in the density tabulated there.
    if (p.From >= left && p.From <= right) events.push_back({p.From, density, 0});
    if (p.To > left && p.To <= right) events.push_back({p.To, -density, 0});
  }
  std::sort(events.begin(), events.end(),
            [](const TEvent& a, const TEvent& b) { return a.X < b.X; });
  double mass = FMassAt[cell - 1], density = FDensityAt[cell - 1], x = left;
  for (const TEvent& event : events) {
    const double reached = mass + density * (event.X - x);
    if (reached >= target && density > 0) return x + (target - mass) / density;
    mass = reached + event.Jump;
    if (mass >= target) return event.X;
    density += event.Slope;
    x = event.X;
  }
  if (density > 0 && mass + density * (right - x) >= target) return x + (target - mass) / density;
  return FHigh;
}

std::array<double, 3> EstimatedPercentiles(std::span<const THistoryRollup> rollups,
                                           double answered) {
  std::vector<TPiece> pieces;
  pieces.reserve(rollups.size() * 3);
  for (const THistoryRollup& r : rollups) {
    const double n = r.Answered();
    if (n == 0) continue;
    const double min = r.MinMicros, median = r.MedianMicros, p95 = r.P95Micros, max = r.MaxMicros;
    pieces.push_back({min, median, 0.5 * n});
    pieces.push_back({median, p95, 0.45 * n});
    pieces.push_back({p95, max, 0.05 * n});
  }
  const TMixture mixture(std::move(pieces));
  std::array<double, 3> result;
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] = mixture.Quantile(kQuantiles[i] * answered);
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
  const auto percentiles = EstimatedPercentiles(rollups, moments.N);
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
