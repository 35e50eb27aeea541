/*
 * Answers history queries on a query-only connection that is opened on first use. Times are
 * clamped to [0, kLatestMicros] first. Samples and Rollups each read inside one read transaction,
 * so staged and block tables are seen at a single commit. Samples merge staged probes into
 * block-stored ones. Rollups take stored roll-ups up to rolled_until and build the rest from
 * probes with BuildRollups, while Events pass straight to the file.
 */
#include "HistoryReader.h"

#include <sqlite3.h>

#include <algorithm>

#include "BlockCodec.h"
#include "HistoryFile.h"
#include "Rollup.h"

namespace {

// Every stored time lies in [0, kLatestMicros); keeping a range inside keeps its periods'
// arithmetic from overflowing.
int64_t Bounded(int64_t micros) {
  return std::clamp<int64_t>(micros, 0, kLatestMicros);
}

}  // namespace

THistoryReader::THistoryReader(std::string path) : FPath(std::move(path)) {}

THistoryReader::~THistoryReader() = default;

THistoryFile* THistoryReader::File() {
  if (FFile) return FFile.get();
  // A missing file or an unfinished schema returns nullptr without caching anything, so the next
  // call tries again. Any other open failure propagates.
  try {
    auto file = std::make_unique<THistoryFile>(FPath, false);
    // The writer makes the file and its tables in two steps; in between there is nothing to read.
    if (file->Db().QueryInteger("SELECT count(*) FROM sqlite_schema WHERE name = 'meta'") == 0) {
      return nullptr;
    }
    FFile = std::move(file);
  } catch (const TSqliteError& error) {
    if (error.PrimaryCode() != SQLITE_CANTOPEN) throw;
    return nullptr;  // no file yet: the writer has not written anything
  }
  return FFile.get();
}

void THistoryReader::ReadSamples(int64_t target, int64_t from, int64_t to,
                                 std::vector<THistorySample>& out) {
  // Callers must have opened FFile through File(). Both reads come back sorted by time. Only the
  // part of `out` from `blocked` on is merged, so its earlier contents stay untouched. The merge
  // is stable: a raw probe precedes a staged one with the same time.
  std::vector<THistorySample> staged;
  FFile->ReadStaged(target, from, to, staged);
  const std::size_t blocked = out.size();
  FFile->ReadRaw(target, from, to, out);
  // Staged probes are normally the newest, but a late one may fall among sealed minutes.
  const auto middle = out.insert(out.end(), staged.begin(), staged.end());
  std::inplace_merge(
      out.begin() + static_cast<std::ptrdiff_t>(blocked), middle, out.end(),
      [](const THistorySample& a, const THistorySample& b) { return a.UtcMicros < b.UtcMicros; });
}

std::vector<THistorySample> THistoryReader::Samples(const std::string& target, int64_t from,
                                                    int64_t to) {
  from = Bounded(from);
  to = Bounded(to);
  std::vector<THistorySample> samples;
  THistoryFile* file = File();
  if (!file || from >= to) return samples;
  TSqliteReadTransaction snapshot(file->Db());
  if (const auto id = file->FindTarget(target)) ReadSamples(*id, from, to, samples);
  return samples;
}

std::vector<THistoryRollup> THistoryReader::Rollups(const std::string& target,
                                                    THistoryResolution resolution, int64_t from,
                                                    int64_t to) {
  from = Bounded(from);
  to = Bounded(to);
  std::vector<THistoryRollup> rollups;
  THistoryFile* file = File();
  if (!file || from >= to || resolution == THistoryResolution::Raw) return rollups;
  TSqliteReadTransaction snapshot(file->Db());
  const auto id = file->FindTarget(target);
  if (!id) return rollups;
  const int64_t period = RollupPeriod(resolution);
  // When rolled_until is missing, floor(from) is never above `from`, so the stored read is skipped
  // and everything is built from probes.
  const int64_t rolledUntil = file->Meta("rolled_until").value_or(FloorTo(from, period));
  if (from < rolledUntil) {
    file->ReadRollups(resolution, *id, from, std::min(to, rolledUntil), rollups);
    // A stored block can hold roll-ups past rolled_until. Dropping them leaves that range to the
    // freshly built ones, so no period appears twice.
    std::erase_if(rollups, [&](const THistoryRollup& r) { return r.StartMicros >= rolledUntil; });
  }
  if (to > rolledUntil) {
    // Example with a minute period: from 10:00:30, to 10:04:30 and rolledUntil 10:03. Stored
    // roll-ups cover [10:00:30, 10:03), and probes in [10:03, 10:05) are rolled up so the last
    // period is whole.
    const int64_t start = std::max(FloorTo(from, period), rolledUntil);
    const int64_t end = FloorTo(to - 1, period) + period;  // the whole of the last period
    std::vector<THistorySample> samples;
    ReadSamples(*id, start, end, samples);
    const std::vector<THistoryRollup> recent = BuildRollups(samples, period);
    rollups.insert(rollups.end(), recent.begin(), recent.end());
  }
  return rollups;
}

std::vector<TStoredEvent> THistoryReader::Events(const THistoryEventQuery& query) {
  THistoryFile* file = File();
  if (!file || query.Limit == 0) return {};
  return file->Events(query);
}
