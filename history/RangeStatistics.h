#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "HistoryTypes.h"

struct TStatisticsOptions {
  // An outage is this many lost probes in a row or more (the alerts' "down" takes 3). Values
  // below 1 count as 1.
  uint32_t OutageThreshold = 3;
};

// The figures of one target over a range, as the history window shows them. Round-trip figures
// are in microseconds over the answered probes, and empty when none was answered (jitters: when
// fewer than two were).
//
// Definitions, the same over raw probes and roll-ups:
// - standard deviation: of the whole population (divides by n, as ping's mdev);
// - percentiles: linear interpolation between the closest ranks (InterpolatedPercentile);
// - jitter: each answer is paired with the previous answer, lost probes between them skipped (as
//   RFC 3550 pairs a packet with the one received before it). MeanJitter is the mean of |D| over
//   the pairs, D the difference of the two round-trip times; Rfc3550Jitter runs
//   J += (|D| - J) / 16 from J = 0 and is the J after the range's last answer;
// - outage: a run of OutageThreshold or more lost probes, consecutive in the record (a time in
//   which the program did not run does not end a run). Its duration runs from its first lost
//   probe to the answer that ended it; one still going at the end of the range counts to its last
//   lost probe. The longest outage is the one with the most lost probes.
//
// Over raw probes every figure is exact. Over roll-ups, sent, lost, loss, minimum, average,
// maximum, standard deviation and the longest outage's probe count stay exact (the roll-ups keep
// the sums, the squares and the runs of losses at their edges); the rest is estimated, and the
// flags below say so:
// - percentiles: each roll-up's answers are taken as spread linearly between its minimum,
//   median, p95 and maximum (a half, 45 % and 5 % of them), and the mixture is inverted;
// - jitter: pairs that straddle two roll-ups are missing from MeanJitter; Rfc3550Jitter, which
//   depends on the order of every answer, is given as MeanJitter, its expected value for a steady
//   series;
// - outage count: exact for the roll-ups' own threshold (kRollupOutageRun), estimated for others;
// - outage durations: each lost probe counted as its roll-up's span divided by its probes.
struct TRangeStatistics {
  uint64_t Sent = 0;
  uint64_t Lost = 0;
  std::optional<double> LossPercent;  // empty when nothing was sent
  std::optional<double> MinMicros, AvgMicros, MaxMicros, StdDevMicros;
  std::optional<double> MedianMicros, P95Micros, P99Micros;
  std::optional<double> MeanJitterMicros, Rfc3550JitterMicros;
  uint64_t Outages = 0;
  uint64_t LongestOutageProbes = 0;  // 0 without an outage
  int64_t LongestOutageMicros = 0;

  bool PercentilesEstimated = false;
  bool JitterEstimated = false;
  bool OutageCountEstimated = false;
  bool OutageDurationEstimated = false;
};

// `samples` and `rollups` in time order.
TRangeStatistics ComputeStatistics(std::span<const THistorySample> samples,
                                   const TStatisticsOptions& options = {});
TRangeStatistics ComputeStatistics(std::span<const THistoryRollup> rollups,
                                   const TStatisticsOptions& options = {});
// Over whichever the range holds.
TRangeStatistics ComputeStatistics(const THistoryRange& range,
                                   const TStatisticsOptions& options = {});
