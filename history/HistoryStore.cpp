/*
 * Keeps probes and events in two deques guarded by FLock, with each target key stored once and
 * referred to by an index. One writer thread repeatedly takes the whole queue as a batch, writes
 * it through FWriter, and then runs at most one maintenance slice per pass. When a write fails,
 * the batch goes back to the front of the queue and the store pauses until FNextRetry. Flush hands
 * out increasing tickets, and the writer marks a ticket served only once its batch is written and
 * no maintenance is pending. Queries use a separate lazily opened reader under FReadLock.
 */
#include "HistoryStore.h"

#include <algorithm>
#include <utility>

#include "BlockCodec.h"
#include "HistoryReader.h"
#include "HistoryTexts.h"
#include "HostMatch.h"
#include "Sqlite.h"

namespace {

// A maintenance slice keeps new probes waiting at most this long beyond the commit period.
constexpr std::chrono::milliseconds kSliceBudget{50};

int64_t SystemClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Applies the limits in order, so each raise carries on to the next. A Raw of 1 h becomes 2 h, and
// Minutes and Hours of 1 h follow it to 2 h.
THistoryRetention Clamped(THistoryRetention r) {
  r.Raw = std::max<std::chrono::seconds>(r.Raw, std::chrono::hours(2));
  r.Minutes = std::max(r.Minutes, r.Raw);
  r.Hours = std::max(r.Hours, r.Minutes);
  return r;
}

int64_t Micros(std::chrono::seconds duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

}  // namespace

// Hashes the folded character units, so keys that SameHost treats as equal land in the same
// bucket. The transparent hash and equality let a string_view be looked up without building a
// std::string.
std::size_t THistoryStore::TFoldedHash::operator()(std::string_view key) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(FoldHostUnit(c))) * 1099511628211ull;
  return hash;
}

bool THistoryStore::TFoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return SameHost(a, b);
}

// Members are built in declaration order: FRetention is clamped before FWriter copies it, and
// FThread comes last, so WriterLoop sees a fully built store. An empty Clock option falls back to
// the system clock.
THistoryStore::THistoryStore(std::string path, THistoryStoreOptions options)
    : FPath(std::move(path)),
      FOptions(std::move(options)),
      FRetention(Clamped(FOptions.Retention)),
      FClock(FOptions.Clock ? FOptions.Clock : SystemClockMicros),
      FWriter(FPath, FRetention, FClock),
      FThread([this] { WriterLoop(); }) {}

// Setting FStopping under FLock keeps the wake from slipping between the writer's predicate check
// and its wait. join then waits for the final write attempt and the checkpoint.
THistoryStore::~THistoryStore() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
}

// The caller holds FLock. Indices are positions in FKeys, which only grows, so an index never
// changes; this is why TakeBatch can copy just the tail of FKeys.
uint32_t THistoryStore::KeyIndex(const std::string& key) {
  const auto found = FKeyIndex.find(std::string_view(key));
  if (found != FKeyIndex.end()) return found->second;
  const auto index = static_cast<uint32_t>(FKeys.size());
  FKeys.push_back(key);
  FKeyIndex.emplace(key, index);
  return index;
}

void THistoryStore::Record(const THistoryProbe& probe) {
  std::lock_guard lock(FLock);
  // A lost probe is queued with a round trip of 0 and its answered flag false.
  TQueuedProbe queued{KeyIndex(probe.Target), probe.Status, probe.UtcMicros,
                      probe.RoundTripMicros.value_or(0), probe.RoundTripMicros.has_value()};
  FProbes.push_back(queued);
  if (FProbes.size() > FOptions.MaxQueuedProbes) TrimQueues();
}

void THistoryStore::RecordEvent(THistoryEvent event) {
  std::lock_guard lock(FLock);
  FEvents.push_back(std::move(event));
  if (FEvents.size() > FOptions.MaxQueuedEvents) TrimQueues();
}

// Under FLock. Only a paused writer lets the queues grow this far.
void THistoryStore::TrimQueues() {
  // The oldest items go first, each one counted in the status.
  while (FProbes.size() > FOptions.MaxQueuedProbes) {
    FProbes.pop_front();
    ++FStatus.DroppedProbes;
  }
  while (FEvents.size() > FOptions.MaxQueuedEvents) {
    FEvents.pop_front();
    ++FStatus.DroppedEvents;
  }
}

// Several callers may wait at once. One batch taken after tickets 3 and 4 carries FlushTicket 4,
// so both are answered together. A pause wakes every waiter with false.
bool THistoryStore::Flush() {
  std::unique_lock lock(FLock);
  if (FStatus.Paused) return false;
  const uint64_t ticket = ++FFlushTicket;
  FWake.notify_all();
  FProgress.wait(lock, [&] { return FFlushServed >= ticket || FStatus.Paused; });
  return FFlushServed >= ticket;
}

THistoryStatus THistoryStore::Status() const {
  std::lock_guard lock(FLock);
  return FStatus;
}

// Under FLock.
THistoryStore::TBatch THistoryStore::TakeBatch(std::vector<std::string>& keys) {
  TBatch batch;
  batch.Probes.assign(FProbes.begin(), FProbes.end());
  batch.Events.assign(std::make_move_iterator(FEvents.begin()),
                      std::make_move_iterator(FEvents.end()));
  FProbes.clear();
  FEvents.clear();
  // Every flush asked before this point is answered by this batch once it is written and
  // maintenance is done.
  batch.FlushTicket = FFlushTicket;
  // The writer's copy already holds the first keys.size() entries. With 3 there and 5 in FKeys,
  // indices 3 and 4 are appended.
  keys.insert(keys.end(), FKeys.begin() + static_cast<std::ptrdiff_t>(keys.size()), FKeys.end());
  return batch;
}

void THistoryStore::PutBack(TBatch&& batch) {
  std::lock_guard lock(FLock);
  // Putting the batch back at the front keeps the recorded order ahead of items queued since.
  // TrimQueues then drops from the front, which is the returned batch first.
  FProbes.insert(FProbes.begin(), batch.Probes.begin(), batch.Probes.end());
  FEvents.insert(FEvents.begin(), std::make_move_iterator(batch.Events.begin()),
                 std::make_move_iterator(batch.Events.end()));
  TrimQueues();
}

void THistoryStore::WriterLoop() {
  std::vector<std::string> keys;  // the writer's copy of FKeys
  bool maintenanceLeft = true;    // a file left by the last run may have work waiting
  for (;;) {
    TBatch batch;
    bool stopping = false, waitForRetry = false;
    {
      std::unique_lock lock(FLock);
      // Commit what came in during the period; a flush or the stop does not wait for it, and
      // maintenance left over runs its next slice at once. While paused a flush has had its
      // answer already, and waking for it would spin until the next retry.
      if (!maintenanceLeft || FStatus.Paused) {
        FWake.wait_for(lock, FOptions.CommitPeriod, [&] {
          return FStopping || (!FStatus.Paused && FFlushTicket > FFlushServed);
        });
      }
      stopping = FStopping;
      batch = TakeBatch(keys);
      // While paused, only a passed retry time lets the batch reach TryWrite.
      waitForRetry = FStatus.Paused && std::chrono::steady_clock::now() < FNextRetry;
    }
    // The batch waits in the queue again, and the next wait lasts up to a CommitPeriod. Stopping
    // skips this, so the destructor makes one attempt even before the retry time.
    if (waitForRetry && !stopping) {
      PutBack(std::move(batch));
      continue;
    }
    const bool written = TryWrite(batch, keys);
    if (stopping) {
      if (written) CheckpointAtExit();
      return;
    }
    // A failed write skips maintenance, because Pause has already closed the writer.
    if (!written) continue;
    maintenanceLeft = RunMaintenance();
    // Flushes are answered only when no maintenance is left, so Flush also waits for the sealing,
    // rolling and pruning that are due. std::max keeps FFlushServed from moving back.
    if (!maintenanceLeft) {
      std::lock_guard lock(FLock);
      FFlushServed = std::max(FFlushServed, batch.FlushTicket);
      FStatus.StaleProbes = FWriter.StaleProbes();
      FProgress.notify_all();
    }
  }
}

// False when the batch went back to the queue: the file is paused, or failed just now.
bool THistoryStore::TryWrite(TBatch& batch, const std::vector<std::string>& keys) {
  // This runs with FLock not held; Status() takes the lock itself.
  const bool paused = Status().Paused;
  // Only a write that succeeds shows that the file works again: opening a file on a read-only
  // disk succeeds, for reading.
  if (paused && batch.Probes.empty() && batch.Events.empty()) return false;
  try {
    if (!FWriter.IsOpen()) FWriter.Open();
    FWriter.Write(batch.Probes, batch.Events, keys);
  } catch (const TSqliteError& error) {
    // Closing drops the writer's target ids; the next attempt reopens the file through the IsOpen
    // check.
    FWriter.Close();
    PutBack(std::move(batch));
    Pause(error, ClassifyFault(error));
    return false;
  }
  if (paused) Resume();
  return true;
}

void THistoryStore::CheckpointAtExit() {
  try {
    FWriter.Checkpoint();
  } catch (const TSqliteError&) {
    // Nothing is lost: the WAL stays, and the next start reads it back.
  }
}

// One slice; true when more is due.
bool THistoryStore::RunMaintenance() {
  try {
    // Any error also returns false, so the loop waits rather than spinning on a failed slice.
    if (!FWriter.MaintenancePending()) return false;
    FWriter.MaintenanceSlice(kSliceBudget);
    return FWriter.MaintenancePending();
  } catch (const TSqliteError& error) {
    FWriter.Close();
    Pause(error, ClassifyFault(error));
  } catch (const TBlockError& error) {
    FWriter.Close();
    Pause(error, THistoryFault::NotHistoryFile);
  }
  return false;
}

void THistoryStore::Pause(const std::exception& error, THistoryFault fault) {
  THistoryStatus changed;
  {
    std::lock_guard lock(FLock);
    // The retry time moves on with every failure, even when already paused. Waiters are woken
    // before the early return, so a Flush gets false. Only the first failure notifies, outside the
    // lock.
    FNextRetry = std::chrono::steady_clock::now() + FOptions.RetryPeriod;
    FProgress.notify_all();  // a Flush waiting now returns false
    if (FStatus.Paused) return;
    FStatus.Paused = true;
    FStatus.Fault = fault;
    FStatus.Detail = error.what();
    changed = FStatus;
  }
  Notify(changed);
}

void THistoryStore::Resume() {
  THistoryStatus changed;
  {
    std::lock_guard lock(FLock);
    FStatus.Paused = false;
    FStatus.Fault = THistoryFault::None;
    FStatus.Detail.clear();
    changed = FStatus;
  }
  Notify(changed);
}

// On the writer thread, with no lock held: the handler may call Status() or Record().
void THistoryStore::Notify(const THistoryStatus& status) {
  if (FOptions.OnStatusChange) FOptions.OnStatusChange(status);
}

template <typename Query>
auto THistoryStore::Read(Query&& query) {
  // FReadLock allows one query at a time. The reader is made on first use and, after a SQLite
  // error, again on the next query. A block error keeps the connection and reports the file as not
  // a history file.
  std::lock_guard lock(FReadLock);
  try {
    if (!FReader) FReader = std::make_unique<THistoryReader>(FPath);
    return query(*FReader);
  } catch (const TSqliteError& error) {
    FReader.reset();  // the next query starts on a fresh connection
    throw THistoryError(error.Fault(), HistoryTexts::SqliteFailure(error.what(), error.Code()));
  } catch (const TBlockError& error) {
    throw THistoryError(THistoryFault::NotHistoryFile, error.what());
  }
}

std::vector<THistorySample> THistoryStore::Samples(const std::string& target, int64_t fromMicros,
                                                   int64_t toMicros) {
  return Read([&](THistoryReader& reader) { return reader.Samples(target, fromMicros, toMicros); });
}

std::vector<THistoryRollup> THistoryStore::Rollups(const std::string& target,
                                                   THistoryResolution resolution,
                                                   int64_t fromMicros, int64_t toMicros) {
  return Read([&](THistoryReader& reader) {
    return reader.Rollups(target, resolution, fromMicros, toMicros);
  });
}

THistoryResolution THistoryStore::ChooseResolution(int64_t fromMicros, int64_t toMicros,
                                                   int64_t now,
                                                   const THistoryRetention& retention) {
  // For example, a 12 h window starting three days ago with Raw = 48 h fails the raw check and
  // reads minute roll-ups. A 2-day window is longer than kRawRangeLimit, so it also reads minutes
  // if it starts within Minutes retention.
  const int64_t span = toMicros - fromMicros;
  if (span <= kRawRangeLimit && fromMicros >= now - Micros(retention.Raw)) {
    return THistoryResolution::Raw;
  }
  if (span <= kMinuteRangeLimit && fromMicros >= now - Micros(retention.Minutes)) {
    return THistoryResolution::Minute;
  }
  return THistoryResolution::Hour;
}

THistoryRange THistoryStore::Range(const std::string& target, int64_t fromMicros,
                                   int64_t toMicros) {
  THistoryRange range;
  range.FromMicros = fromMicros;
  range.ToMicros = toMicros;
  // The clock is called on the querying thread, which is why Clock must be callable from there as
  // well as from the writer.
  range.Resolution = ChooseResolution(fromMicros, toMicros, FClock(), FRetention);
  if (range.Resolution == THistoryResolution::Raw) {
    range.Samples = Samples(target, fromMicros, toMicros);
  } else {
    range.Rollups = Rollups(target, range.Resolution, fromMicros, toMicros);
  }
  return range;
}

std::vector<TStoredEvent> THistoryStore::Events(const THistoryEventQuery& query) {
  return Read([&](THistoryReader& reader) { return reader.Events(query); });
}
