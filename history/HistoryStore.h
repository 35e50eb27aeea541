#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "HistoryError.h"
#include "HistoryStatus.h"
#include "HistoryTypes.h"
#include "HistoryWriter.h"

class THistoryReader;

struct THistoryStoreOptions {
  THistoryRetention Retention;
  // UTC microseconds now; empty for the system clock. Retention and sealing follow it, so tests
  // and the benchmark can drive a week through in seconds. Commits follow real time. Called on
  // the writer thread and by Range, so it must be safe to call from both.
  std::function<int64_t()> Clock;
  THistoryStatusEvent OnStatusChange;
  // While writing is paused the queue keeps at most this many; beyond, the oldest probes are
  // dropped (the newest show what the user most likely asks about when history resumes).
  // Events are few and kept apart, so probes never push them out.
  std::size_t MaxQueuedProbes = 300'000;  // 5 minutes of 1000 targets, about 7 MB
  std::size_t MaxQueuedEvents = 100'000;
  // A crash loses at most this much (plus the commit's own time).
  std::chrono::milliseconds CommitPeriod{500};
  // How often a paused store tries the file again.
  std::chrono::milliseconds RetryPeriod{5000};
};

// The probe store. Record and RecordEvent only put the item in a queue (a short lock, no disk),
// so the UI thread can call them for every probe. One writer thread commits the queue every
// CommitPeriod in one transaction, and in between runs the sealing, rolling and pruning (see
// HistoryWriter.h) in short slices. When writing fails (full disk, read-only file, no file) the
// writer closes the file, reports the pause once through OnStatusChange, keeps queueing within
// the bounds above, and opens the file again every RetryPeriod; the first batch that is written
// again reports the resumption. Queries use a second connection (HistoryReader.h) and see what
// was committed, so up to one commit period less than was recorded.
class THistoryStore {
 public:
  // The file is made on first use, and its directory must exist. Never throws for the file:
  // a file that cannot be used is a pause.
  THistoryStore(std::string path, THistoryStoreOptions options = {});
  // Writes what is queued (one attempt, without waiting for a paused file), then stops.
  ~THistoryStore();
  THistoryStore(const THistoryStore&) = delete;
  THistoryStore& operator=(const THistoryStore&) = delete;

  // Any thread; never waits for the disk.
  void Record(const THistoryProbe& probe);
  void RecordEvent(THistoryEvent event);

  // Waits until everything recorded before the call is committed and the sealing, rolling and
  // pruning due by the clock are done. False when writing is paused.
  bool Flush();
  THistoryStatus Status() const;

  // Queries, from any thread (one at a time). Empty before anything was written. Throw
  // THistoryError.
  std::vector<THistorySample> Samples(const std::string& target, int64_t fromMicros,
                                      int64_t toMicros);
  std::vector<THistoryRollup> Rollups(const std::string& target, THistoryResolution resolution,
                                      int64_t fromMicros, int64_t toMicros);
  // The resolution a window showing [from, to) draws (ChooseResolution), and its records.
  THistoryRange Range(const std::string& target, int64_t fromMicros, int64_t toMicros);
  std::vector<TStoredEvent> Events(const THistoryEventQuery& query);

  // Raw probes up to a day (86,400 points at 1 s, where every figure is exact), minutes up to
  // 30 days (43,200), hours beyond (43,830 in five years): never more than a window draws
  // smoothly. A range reaching back past a resolution's retention takes the next coarser one.
  static constexpr int64_t kRawRangeLimit = kMicrosPerDay;
  static constexpr int64_t kMinuteRangeLimit = 30 * kMicrosPerDay;
  static THistoryResolution ChooseResolution(int64_t fromMicros, int64_t toMicros, int64_t now,
                                             const THistoryRetention& retention);

  const THistoryRetention& Retention() const { return FRetention; }

 private:
  struct TBatch {
    std::vector<TQueuedProbe> Probes;
    std::vector<THistoryEvent> Events;
    uint64_t FlushTicket = 0;  // the last Flush this batch answers once written
  };
  // Folds a-z as the host match does, without a copy of the key per Record.
  struct TFoldedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const;
  };
  struct TFoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  void WriterLoop();
  TBatch TakeBatch(std::vector<std::string>& keys);
  void PutBack(TBatch&& batch);
  bool TryWrite(TBatch& batch, const std::vector<std::string>& keys);
  bool RunMaintenance();
  void CheckpointAtExit();
  void Pause(const std::exception& error, THistoryFault fault);
  void Resume();
  void Notify(const THistoryStatus& status);
  uint32_t KeyIndex(const std::string& key);
  void TrimQueues();
  template <typename Query>
  auto Read(Query&& query);

  const std::string FPath;
  const THistoryStoreOptions FOptions;
  const THistoryRetention FRetention;
  const std::function<int64_t()> FClock;
  THistoryWriter FWriter;  // the writer thread's alone

  mutable std::mutex FLock;           // the queues, the key table, the status and the flush tickets
  std::condition_variable FWake;      // to the writer: a flush, stop
  std::condition_variable FProgress;  // to Flush: served or paused
  std::deque<TQueuedProbe> FProbes;
  std::deque<THistoryEvent> FEvents;
  std::unordered_map<std::string, uint32_t, TFoldedHash, TFoldedEqual> FKeyIndex;
  std::vector<std::string> FKeys;  // by index, as first recorded
  uint64_t FFlushTicket = 0;       // the last Flush asked
  uint64_t FFlushServed = 0;       // the last Flush answered
  bool FStopping = false;
  THistoryStatus FStatus;
  std::chrono::steady_clock::time_point FNextRetry;

  std::mutex FReadLock;
  std::unique_ptr<THistoryReader> FReader;

  std::thread FThread;  // last: starts when everything above is ready
};
