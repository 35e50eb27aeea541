#include "HistoryWriter.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "BlockCodec.h"
#include "HistoryFile.h"
#include "Rollup.h"

namespace {

constexpr std::string_view kRolledUntil = "rolled_until";
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
constexpr std::size_t kTargetsPerStep = 32;

bool Expired(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

// Both in time order; a new probe replaces a stored one of the same microsecond.
std::vector<THistorySample> Merged(const std::vector<THistorySample>& stored,
                                   const std::vector<THistorySample>& added) {
  std::vector<THistorySample> merged;
  merged.reserve(stored.size() + added.size());
  std::size_t i = 0, j = 0;
  while (i < stored.size() || j < added.size()) {
    if (j == added.size() || (i < stored.size() && stored[i].UtcMicros < added[j].UtcMicros)) {
      merged.push_back(stored[i++]);
    } else {
      if (i < stored.size() && stored[i].UtcMicros == added[j].UtcMicros) ++i;
      merged.push_back(added[j++]);
    }
  }
  return merged;
}

}  // namespace

THistoryWriter::THistoryWriter(std::string path, const THistoryRetention& retention,
                               std::function<int64_t()> clock)
    : FPath(std::move(path)),
      FRetention(retention),
      FClock(std::move(clock)),
      FSealedThrough(kNever),
      FPrunedHour(kNever) {}

THistoryWriter::~THistoryWriter() = default;

void THistoryWriter::Open() {
  auto file = std::make_unique<THistoryFile>(FPath, true);
  std::optional<int64_t> rolledUntil = file->Meta(kRolledUntil);
  if (!rolledUntil) {
    // A new file, or one whose writer stopped before its first hour was over: rolling starts
    // at its oldest probe, staged or in a block, or at the current hour.
    int64_t oldest = std::min(FClock() - kSettle, file->FirstStagedTime().value_or(kLatestMicros));
    for (int64_t after = 0;;) {
      const std::vector<int64_t> ids = file->TargetIds(after, kTargetsPerStep);
      if (ids.empty()) break;
      for (int64_t id : ids) {
        oldest = std::min(oldest, file->FirstRawBlockAtOrAfter(id, kNever).value_or(oldest));
      }
      after = ids.back();
    }
    rolledUntil = FloorTo(oldest, kMicrosPerHour);
    file->SetMeta(kRolledUntil, *rolledUntil);
  }
  FFile = std::move(file);
  FRolledUntil = *rolledUntil;
  FTargetIds.clear();
  FSealedThrough = kNever;
  FPrunedHour = kNever;
  FRoll = {};
  FPrune = {};
}

void THistoryWriter::Close() {
  // Ids learnt in a transaction that was rolled back would point nowhere.
  FTargetIds.clear();
  FFile.reset();
}

void THistoryWriter::Checkpoint() {
  FFile->Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

int64_t THistoryWriter::TargetId(uint32_t keyIndex, const std::vector<std::string>& keys) {
  if (keyIndex >= FTargetIds.size()) FTargetIds.resize(keyIndex + 1);
  std::optional<int64_t>& id = FTargetIds[keyIndex];
  if (!id) id = FFile->AddTarget(keys.at(keyIndex));
  return *id;
}

void THistoryWriter::Write(const std::vector<TQueuedProbe>& probes,
                           const std::vector<THistoryEvent>& events,
                           const std::vector<std::string>& keys) {
  if (probes.empty() && events.empty()) return;
  TSqliteTransaction transaction(FFile->Db());
  for (const TQueuedProbe& probe : probes) {
    if (probe.UtcMicros < 0 || probe.UtcMicros >= kLatestMicros) {
      ++FStaleProbes;
      continue;
    }
    // A probe for a minute already sealed (late, or written after a pause) makes sealing due
    // again at once rather than at the next minute.
    if (probe.UtcMicros < FSealedThrough) FSealedThrough = kNever;
    THistorySample sample{probe.UtcMicros, std::nullopt, probe.Status};
    if (probe.Answered) sample.RoundTripMicros = probe.RoundTripMicros;
    FFile->Stage(TargetId(probe.Key, keys), sample);
  }
  for (const THistoryEvent& event : events) FFile->AppendEvent(event);
  transaction.Commit();
}

int64_t THistoryWriter::RawKeptFrom(int64_t now) const {
  return FloorTo(
      now - std::chrono::duration_cast<std::chrono::microseconds>(FRetention.Raw).count(),
      kMicrosPerHour);
}

bool THistoryWriter::MaintenancePending() {
  const int64_t now = FClock();
  return FloorTo(now - kSettle, kMicrosPerMinute) > FSealedThrough ||
         FRolledUntil < FloorTo(now - kSettle, kMicrosPerHour) ||
         FloorTo(now, kMicrosPerHour) > FPrunedHour;
}

void THistoryWriter::MaintenanceSlice(std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const int64_t now = FClock();
  if (FloorTo(now - kSettle, kMicrosPerMinute) > FSealedThrough) {
    SealSlice(now, deadline);
  } else if (FRolledUntil < FloorTo(now - kSettle, kMicrosPerHour)) {
    RollSlice(now, deadline);
  } else if (FloorTo(now, kMicrosPerHour) > FPrunedHour) {
    PruneSlice(now, deadline);
  }
}

// The oldest minutes of staged probes, one after the other, in one transaction until the slice's
// time is up: normally there is one minute to seal, after a pause or a driven clock there are
// many, and one commit (one sync) for each would take longer than the work.
void THistoryWriter::SealSlice(int64_t now, std::chrono::steady_clock::time_point deadline) {
  const int64_t horizon = FloorTo(now - kSettle, kMicrosPerMinute);
  TSqliteTransaction transaction(FFile->Db());
  std::set<std::pair<int64_t, int64_t>> rolledAgain;  // (target, hour), each once per slice
  do {
    const std::optional<int64_t> first = FFile->FirstStagedTime();
    if (!first || *first >= horizon) {
      FSealedThrough = horizon;
      break;
    }
    const int64_t minute = FloorTo(*first, kMicrosPerMinute);
    const int64_t end = std::min(horizon, minute + kMicrosPerMinute);
    std::map<int64_t, std::vector<THistorySample>> byTarget;
    for (auto& staged : FFile->StagedBefore(end)) {
      byTarget[staged.Target].push_back(staged.Sample);
    }
    for (auto& [target, samples] : byTarget) {
      if (SealMinute(target, minute, samples, now)) {
        rolledAgain.emplace(target, FloorTo(minute, kMicrosPerHour));
      }
    }
    FFile->DeleteStagedBefore(end);
  } while (!Expired(deadline));
  for (const auto& [target, hour] : rolledAgain) RollTargetHour(target, hour);
  transaction.Commit();
}

// Moves one target's staged probes of one minute into its raw blocks; true when the minute's
// hour was rolled up already and must be again.
bool THistoryWriter::SealMinute(int64_t target, int64_t minute,
                                const std::vector<THistorySample>& samples, int64_t now) {
  // An hour already rolled up and past the raw retention may have lost its raw probes; rolling
  // it up again from what is left would shrink its roll-ups. An hour not yet rolled up keeps
  // its raw probes until it is (probes left staged by a crash, and the program started again
  // days later).
  const int64_t hour = FloorTo(minute, kMicrosPerHour);
  if (hour < RawKeptFrom(now) && hour < FRolledUntil) {
    FStaleProbes += samples.size();
    return false;
  }
  std::vector<THistorySample> stored;
  FFile->ReadRaw(target, minute, minute + kMicrosPerMinute, stored);
  FFile->ReplaceRawMinute(target, minute, stored.empty() ? samples : Merged(stored, samples));
  return hour < FRolledUntil;
}

void THistoryWriter::RollSlice(int64_t now, std::chrono::steady_clock::time_point deadline) {
  const int64_t limit = FloorTo(now - kSettle, kMicrosPerHour);
  if (!FRoll.Active || FRoll.Hour != FRolledUntil) {
    if (SkipEmptyHours(limit)) return;
    FRoll = {FRolledUntil, 0, true};
  }
  TSqliteTransaction transaction(FFile->Db());
  while (!Expired(deadline)) {
    const std::vector<int64_t> ids = FFile->TargetIds(FRoll.AfterTarget, kTargetsPerStep);
    if (ids.empty()) {
      FRolledUntil = FRoll.Hour + kMicrosPerHour;
      FFile->SetMeta(kRolledUntil, FRolledUntil);
      FRoll.Active = false;
      break;
    }
    for (int64_t id : ids) {
      RollTargetHour(id, FRoll.Hour);
      FRoll.AfterTarget = id;
    }
  }
  transaction.Commit();
}

// Moves rolled_until over hours without any raw probe (the program was not running), so that a
// long pause costs one look per target, not one per target and hour. True when it moved.
bool THistoryWriter::SkipEmptyHours(int64_t limit) {
  std::optional<int64_t> earliest;
  for (int64_t after = 0;;) {
    const std::vector<int64_t> ids = FFile->TargetIds(after, kTargetsPerStep);
    if (ids.empty()) break;
    for (int64_t id : ids) {
      if (const auto first = FFile->FirstRawBlockAtOrAfter(id, FRolledUntil)) {
        earliest = std::min(earliest.value_or(*first), *first);
      }
    }
    after = ids.back();
  }
  const int64_t next = std::min(limit, FloorTo(earliest.value_or(limit), kMicrosPerHour));
  if (next <= FRolledUntil) return false;
  FRolledUntil = next;
  FFile->SetMeta(kRolledUntil, FRolledUntil);
  return true;
}

void THistoryWriter::RollTargetHour(int64_t target, int64_t hour) {
  std::vector<THistorySample> samples;
  FFile->ReadRaw(target, hour, hour + kMicrosPerHour, samples);
  if (samples.empty()) return;
  const std::vector<THistoryRollup> minutes = BuildRollups(samples, kMicrosPerMinute);
  for (int64_t block = hour; block < hour + kMicrosPerHour; block += kMinuteBlockSpan) {
    std::vector<THistoryRollup> inBlock;
    for (const THistoryRollup& r : minutes) {
      if (r.StartMicros >= block && r.StartMicros < block + kMinuteBlockSpan) inBlock.push_back(r);
    }
    FFile->WriteRollupBlock(THistoryResolution::Minute, target, block, inBlock);
  }
  const int64_t day = FloorTo(hour, kMicrosPerDay);
  std::vector<THistoryRollup> hours;
  FFile->ReadRollups(THistoryResolution::Hour, target, day, day + kMicrosPerDay, hours);
  std::erase_if(hours, [&](const THistoryRollup& r) { return r.StartMicros == hour; });
  const THistoryRollup rolled = BuildRollup(samples, hour, kMicrosPerHour);
  hours.insert(std::upper_bound(hours.begin(), hours.end(), rolled,
                                [](const THistoryRollup& a, const THistoryRollup& b) {
                                  return a.StartMicros < b.StartMicros;
                                }),
               rolled);
  FFile->WriteRollupBlock(THistoryResolution::Hour, target, day, hours);
}

void THistoryWriter::PruneSlice(int64_t now, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const int64_t hourNow = FloorTo(now, kMicrosPerHour);
  if (!FPrune.Active || FPrune.Hour != hourNow) FPrune = {hourNow, 0, true};
  const int64_t rawBefore = std::min(RawKeptFrom(now), FRolledUntil);
  const int64_t minutesBefore = now - duration_cast<microseconds>(FRetention.Minutes).count();
  const int64_t hoursBefore = now - duration_cast<microseconds>(FRetention.Hours).count();
  TSqliteTransaction transaction(FFile->Db());
  while (!Expired(deadline)) {
    const std::vector<int64_t> ids = FFile->TargetIds(FPrune.AfterTarget, kTargetsPerStep);
    if (ids.empty()) {
      FFile->DeleteEventsBefore(hoursBefore);
      FPrunedHour = hourNow;
      FPrune.Active = false;
      break;
    }
    for (int64_t id : ids) {
      FFile->DeleteRawBefore(id, rawBefore);
      FFile->DeleteRollupsEndingBy(THistoryResolution::Minute, id, minutesBefore);
      FFile->DeleteRollupsEndingBy(THistoryResolution::Hour, id, hoursBefore);
      FPrune.AfterTarget = id;
    }
  }
  transaction.Commit();
}
