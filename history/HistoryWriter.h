#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HistoryTypes.h"

class THistoryFile;

// A probe as it waits in the store's queue: the target key is replaced by its index in the
// store's table of keys, so a queued probe takes 24 bytes whatever the key's length.
struct TQueuedProbe {
  uint32_t Key = 0;
  uint32_t Status = 0;
  int64_t UtcMicros = 0;
  uint32_t RoundTripMicros = 0;
  bool Answered = false;
};

// The work of the store's writer thread, on the writer's own connection. Every method may throw
// TSqliteError; the store then closes the connection, pauses, and opens it again later.
//
// Life of a probe:
//   1. Write: the batch of the last half second goes into `recent` in one transaction.
//   2. Seal, once its minute is over (plus kSettle for late answers): the minute's probes of
//      each target move from `recent` into raw blocks. A probe that arrives for a minute already
//      sealed is merged into that minute's blocks, and the minute's hour is rolled up again.
//   3. Roll, once its hour is over: the hour's raw probes give the 60 minute roll-ups and the
//      hour roll-up, exact (median and p95 from the raw hour). "rolled_until" advances.
//   4. Prune, each hour: raw blocks before min(now - Raw, rolled_until), so nothing is pruned
//      before it was rolled up; minute and hour blocks and events past their retention.
// Steps 2 to 4 run in slices of a bounded duration, so that a batch of new probes is never held
// up long behind a large roll (a thousand targets, or the catching up after a pause).
class THistoryWriter {
 public:
  // How long after its minute a probe may still arrive without a merge (a reply that waited its
  // whole timeout, a notification that waited for the UI thread).
  static constexpr int64_t kSettle = 10 * kMicrosPerSecond;

  THistoryWriter(std::string path, const THistoryRetention& retention,
                 std::function<int64_t()> clock);
  ~THistoryWriter();

  void Open();
  void Close();
  // Moves the WAL into the database and empties it: at a clean shutdown.
  void Checkpoint();
  bool IsOpen() const { return FFile != nullptr; }

  // `keys` holds every key index in use so far (it only grows).
  void Write(const std::vector<TQueuedProbe>& probes, const std::vector<THistoryEvent>& events,
             const std::vector<std::string>& keys);
  bool MaintenancePending();
  void MaintenanceSlice(std::chrono::milliseconds budget);
  // Probes not kept because they were stamped before the raw retention (a clock set back).
  uint64_t StaleProbes() const { return FStaleProbes; }

 private:
  struct TCursor {
    int64_t Hour = 0;
    int64_t AfterTarget = 0;  // targets up to this id are done
    bool Active = false;
  };

  int64_t TargetId(uint32_t keyIndex, const std::vector<std::string>& keys);
  int64_t RawKeptFrom(int64_t now) const;
  void SealSlice(int64_t now, std::chrono::steady_clock::time_point deadline);
  bool SealMinute(int64_t target, int64_t minute, const std::vector<THistorySample>& samples,
                  int64_t now);
  void RollSlice(int64_t now, std::chrono::steady_clock::time_point deadline);
  bool SkipEmptyHours(int64_t limit);
  void RollTargetHour(int64_t target, int64_t hour);
  void PruneSlice(int64_t now, std::chrono::steady_clock::time_point deadline);

  std::string FPath;
  THistoryRetention FRetention;
  std::function<int64_t()> FClock;
  std::unique_ptr<THistoryFile> FFile;
  std::vector<std::optional<int64_t>> FTargetIds;  // by key index
  int64_t FSealedThrough;                          // every staged probe before this was sealed
  int64_t FRolledUntil = 0;
  TCursor FRoll, FPrune;
  int64_t FPrunedHour;
  uint64_t FStaleProbes = 0;
};
