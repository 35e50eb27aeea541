/*
 * Summarizes time-ordered probes into roll-ups that keep enough of each period to recover exact
 * totals later: counts, sums of round trips and their squares, the sum of absolute differences
 * between consecutive answers, the lost runs at both edges and inside, and min, max, median and
 * p95. BuildRollups cuts the probes into span-aligned periods and passes each to BuildRollup,
 * which fills the lost-run fields through CountLostRuns.
 */
#include "Rollup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BlockCodec.h"

// `sorted` must hold at least one value. Example: five values, q = 0.95 gives h = 3.8, so the
// result is sorted[3] + 0.8 · (sorted[4] - sorted[3]).
double InterpolatedPercentile(std::span<const uint32_t> sorted, double q) {
  const double h = static_cast<double>(sorted.size() - 1) * q;
  const auto low = static_cast<std::size_t>(std::floor(h));
  // Reached when h falls on the last index, as with q = 1 or a single value.
  if (low + 1 >= sorted.size()) return sorted.back();
  const double fraction = h - static_cast<double>(low);
  const double lower = sorted[low], upper = sorted[low + 1];
  return lower + fraction * (upper - lower);
}

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  // Clamps instead of wrapping, so a huge period caps SumSquares at the maximum.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint32_t RoundedMicros(double value) {
  return static_cast<uint32_t>(std::llround(value));
}

// Counts the runs of lost probes: the ones before the first answer and after the last stay open,
// since they may continue in the neighbouring periods.
void CountLostRuns(std::span<const THistorySample> samples, THistoryRollup& r) {
  uint32_t run = 0;
  bool answered = false;
  for (const THistorySample& sample : samples) {
    if (!sample.Answered()) {
      ++run;
      continue;
    }
    if (!answered) {
      r.LeadingLost = run;
    } else if (run > 0) {
      r.LongestInteriorRun = std::max(r.LongestInteriorRun, run);
      // The longest interior run is kept whatever its length; only runs of kRollupOutageRun or
      // more are counted.
      if (run >= kRollupOutageRun) ++r.InteriorOutages;
    }
    answered = true;
    run = 0;
  }
  // With no answer at all, the whole period is one open run, both leading and trailing.
  if (!answered) r.LeadingLost = run;
  r.TrailingLost = run;
}

}  // namespace

THistoryRollup BuildRollup(std::span<const THistorySample> samples, int64_t start, int64_t span) {
  THistoryRollup r;
  r.StartMicros = start;
  r.SpanMicros = span;
  r.Sent = static_cast<uint32_t>(samples.size());
  std::vector<uint32_t> rtts;
  rtts.reserve(samples.size());
  std::optional<uint32_t> previous;
  for (const THistorySample& sample : samples) {
    if (!sample.RoundTripMicros) {
      ++r.Lost;
      continue;
    }
    const uint32_t rtt = *sample.RoundTripMicros;
    rtts.push_back(rtt);
    r.SumMicros += rtt;
    r.SumSquares = SaturatingAdd(r.SumSquares, uint64_t{rtt} * rtt);
    // `previous` moves only on answers, so lost probes between two answers do not break their
    // pair.
    if (previous) r.SumAbsDiffMicros += rtt > *previous ? rtt - *previous : *previous - rtt;
    previous = rtt;
  }
  CountLostRuns(samples, r);
  // An all-lost period keeps the default round-trip figures.
  if (rtts.empty()) return r;
  std::sort(rtts.begin(), rtts.end());
  r.MinMicros = rtts.front();
  r.MaxMicros = rtts.back();
  r.MedianMicros = RoundedMicros(InterpolatedPercentile(rtts, 0.5));
  r.P95Micros = RoundedMicros(InterpolatedPercentile(rtts, 0.95));
  return r;
}

std::vector<THistoryRollup> BuildRollups(std::span<const THistorySample> samples, int64_t span) {
  std::vector<THistoryRollup> rollups;
  std::size_t first = 0;
  while (first < samples.size()) {
    // Example: span 60 s and a first probe at 125 s give a period starting at 120 s that takes
    // probes before 180 s; periods without probes yield no roll-up.
    const int64_t start = FloorTo(samples[first].UtcMicros, span);
    std::size_t end = first + 1;
    while (end < samples.size() && samples[end].UtcMicros < start + span) ++end;
    rollups.push_back(BuildRollup(samples.subspan(first, end - first), start, span));
    first = end;
  }
  return rollups;
}
