/*
 * Keeps each target's probe figures and a ring of its last 300 results. ApplyProbeUpdate counts
 * every probe, keeps min, max, last and total latency for answers, and appends the result or -1 to
 * the history; ResetFigures clears both but keeps the texts.
 */
#include "PingStatistics.h"

#include <algorithm>

void TLatencyHistory::Append(int32_t value) {
  // Until full, values go after the newest; once full, each overwrites the oldest and moves FFirst
  // on, so with FFirst 0 and 300 held, slot 0 is replaced and reading starts at slot 1.
  if (FCount < Capacity) {
    FRing[(FFirst + FCount) % Capacity] = value;
    ++FCount;
  } else {
    FRing[FFirst] = value;  // overwrites the oldest entry
    FFirst = (FFirst + 1) % Capacity;
  }
}

std::vector<int32_t> TLatencyHistory::ToVector() const {
  std::vector<int32_t> out;
  out.reserve(FCount);
  for (std::size_t i = 0; i < FCount; ++i) out.push_back(FRing[(FFirst + i) % Capacity]);
  return out;
}

TPingStatistics NewTargetStatistics(const std::string& note, const std::string& dstaddr,
                                    bool isV6) {
  TPingStatistics stats;
  stats.note = note;
  stats.dstaddr = dstaddr;
  stats.IsV6 = isV6;
  // -1 marks "no answer yet", unlike the zeros of a default record.
  stats.MinLatency = -1;
  stats.MaxLatency = -1;
  stats.LastLatency = -1;
  return stats;
}

namespace {
// The counters wrap like the 32-bit integers they are instead of overflowing into undefined
// behaviour; at one probe a second that takes 68 years.
int32_t Incremented(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}
}  // namespace

void ApplyProbeUpdate(TPingStatistics& stats, TLatencyHistory& history,
                      std::optional<int32_t> roundTripMs) {
  stats.Sent = Incremented(stats.Sent);
  // Set before the branch, so a loss shows no last latency.
  stats.LastLatency = -1;
  if (!roundTripMs) {
    stats.Lost = Incremented(stats.Lost);
    history.Append(-1);
    return;
  }
  const int32_t x = *roundTripMs;
  stats.LastLatency = x;
  // -1 means nothing has been answered since creation or reset, so the first answer sets both
  // ends.
  if (stats.MinLatency == -1) {
    stats.MinLatency = x;
    stats.MaxLatency = x;
  } else {
    stats.MinLatency = std::min(stats.MinLatency, x);
    stats.MaxLatency = std::max(stats.MaxLatency, x);
  }
  stats.TotalLatency += x;
  history.Append(x);
}

void ResetFigures(TPingStatistics& stats, TLatencyHistory& history) {
  stats.Sent = 0;
  stats.Lost = 0;
  stats.MinLatency = -1;
  stats.MaxLatency = -1;
  stats.TotalLatency = 0;
  stats.LastLatency = -1;
  history.Clear();
}
