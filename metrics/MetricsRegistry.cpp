/*
 * Keeps each target's counters for the scrape in two structures that share one TCells per target.
 * FIndex is touched only by the feeding thread and maps a host key to its cells, so RecordProbe
 * and SetState take no lock. FList, under FListLock, holds labels and cells in order of addition
 * for Collect. AddTarget, RenameTarget and RemoveTarget change FList under the lock and FIndex
 * without it, while Collect copies FList's shared pointers under the lock and reads the atomics
 * after releasing it.
 */
#include "MetricsRegistry.h"

#include <algorithm>
#include <atomic>

#include "ICMPMonitor.h"

namespace {

// The feeding thread is the only writer, so a plain load and store count up; the store's order
// publishes what was written before it.
void CountUp(std::atomic<uint64_t>& cell, uint64_t by,
             std::memory_order order = std::memory_order_relaxed) {
  cell.store(cell.load(std::memory_order_relaxed) + by, order);
}

}  // namespace

struct TMetricsRegistry::TCells {
  std::atomic<uint64_t> Requests{0};
  std::atomic<uint64_t> RoundTripSumMicros{0};
  // Indexed by RoundTripBucket's result, which must stay below kRoundTripBucketCount + 1.
  std::array<std::atomic<uint64_t>, kRoundTripBucketCount + 1> Buckets{};
  // Held as the state's code; Collect turns a code it does not know back into Unknown.
  std::atomic<uint8_t> State{static_cast<uint8_t>(TAlertState::Unknown)};
};

TMetricsRegistry::TMetricsRegistry() = default;
TMetricsRegistry::~TMetricsRegistry() = default;

// Scans FList for the entry holding these cells; the pointer returned is good only while FListLock
// is held and FList is unchanged.
TMetricsRegistry::TEntry* TMetricsRegistry::FindEntry(const TCells* cells) {
  const auto at = std::find_if(FList.begin(), FList.end(),
                               [cells](const TEntry& entry) { return entry.Cells.get() == cells; });
  return at == FList.end() ? nullptr : &*at;
}

void TMetricsRegistry::AddTarget(TTargetLabels labels) {
  std::shared_ptr<const TRenderedLabels> rendered = RenderLabels(labels);
  const auto found = FIndex.find(labels.Host);
  std::lock_guard<std::mutex> hold(FListLock);
  if (found != FIndex.end()) {
    // A known host keeps its cells and counts; only the labels are swapped, and a reader's earlier
    // copy keeps the old ones.
    if (TEntry* entry = FindEntry(found->second.get())) entry->Labels = std::move(rendered);
    return;
  }
  auto cells = std::make_shared<TCells>();
  FList.push_back({std::move(rendered), cells});
  FIndex.emplace(labels.Host, std::move(cells));
}

bool TMetricsRegistry::RenameTarget(std::string_view host, std::string_view memo,
                                    std::string_view group) {
  const auto found = FIndex.find(host);
  if (found == FIndex.end()) return false;
  std::lock_guard<std::mutex> hold(FListLock);
  TEntry* entry = FindEntry(found->second.get());
  if (entry == nullptr) return false;
  TTargetLabels labels = entry->Labels->Labels;
  labels.Memo = memo;
  labels.Group = group;
  entry->Labels = RenderLabels(std::move(labels));
  return true;
}

void TMetricsRegistry::RemoveTarget(std::string_view host) {
  const auto found = FIndex.find(host);
  if (found == FIndex.end()) return;
  {
    std::lock_guard<std::mutex> hold(FListLock);
    // Cells identify the entry; FIndex's element is erased only after this, so found->second stays
    // valid for the predicate.
    std::erase_if(FList, [&](const TEntry& entry) { return entry.Cells == found->second; });
  }
  FIndex.erase(found);
}

bool TMetricsRegistry::RecordProbe(std::string_view host, const TProbeResult& probe) {
  const auto found = FIndex.find(host);
  if (found == FIndex.end()) return false;
  TCells& cells = *found->second;
  CountUp(cells.Requests, 1);
  if (probe.Answered) {
    CountUp(cells.RoundTripSumMicros, probe.RoundTripMicros);
    // The bucket is written last with release order, so a reader that acquires it also sees the
    // request and sum stored above.
    CountUp(cells.Buckets[RoundTripBucket(probe.RoundTripMicros)], 1, std::memory_order_release);
  }
  return true;
}

bool TMetricsRegistry::SetState(std::string_view host, TAlertState state) {
  const auto found = FIndex.find(host);
  if (found == FIndex.end()) return false;
  found->second->State.store(static_cast<uint8_t>(state), std::memory_order_relaxed);
  return true;
}

std::vector<TTargetSample> TMetricsRegistry::Collect() const {
  std::vector<TEntry> entries;
  {
    std::lock_guard<std::mutex> hold(FListLock);
    entries = FList;
  }
  std::vector<TTargetSample> samples(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TCells& cells = *entries[i].Cells;
    TTargetSample& sample = samples[i];
    sample.Labels = std::move(entries[i].Labels);
    // Replies first, so the requests read after them include every reply's request.
    for (std::size_t b = 0; b < cells.Buckets.size(); ++b) {
      sample.Buckets[b] = cells.Buckets[b].load(std::memory_order_acquire);
    }
    sample.RoundTripSumMicros = cells.RoundTripSumMicros.load(std::memory_order_relaxed);
    sample.Requests = cells.Requests.load(std::memory_order_relaxed);
    sample.State = AlertStateFromCode(cells.State.load(std::memory_order_relaxed))
                       .value_or(TAlertState::Unknown);
  }
  return samples;
}
