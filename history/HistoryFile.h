#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryTypes.h"
#include "Sqlite.h"

// The history database: its schema and every statement on it. The store's writer and reader each
// hold one (two connections, so that reading never waits for writing: WAL), and the benchmark
// uses one to lay down old roll-ups directly.
//
// Schema (times UTC µs; every table of a target is keyed by (target, time), WITHOUT ROWID, so a
// target's range is one contiguous read and no second index is kept):
//   target(id, key)           a target key, ASCII letters folded (NOCASE, the host match), once
//   recent(t, target, rtt, status)
//                             probes not yet in a block: the last minute or so. Keyed by time
//                             first, so that a second's probes of every target land on the same
//                             page or two at the end of the tree, not on one page per target.
//   raw(target, t0, data)     probes in blocks of one minute at most (BlockCodec.h), t0 being the
//                             block's first probe
//   minute(target, t0, data)  minute roll-ups in blocks of 30 minutes, t0 the block's start
//   hour(target, t0, data)    hour roll-ups in blocks of one UTC day
//   event(id, t, target, memo, grp, old_state, new_state, duration, lost, detail)
//                             state changes; id in order of writing
//   meta(key, value)          "rolled_until": the hour up to which roll-ups were made
// Blocks stay under SQLite's limit for a cell kept on its own page (about 1000 bytes on 4 KiB
// pages): a larger one would spill onto an overflow page of its own and waste most of it.
class THistoryFile {
 public:
  // Opens, and when `writable` creates, the file and its tables. Throws TSqliteError; a file
  // that is not a history database (or is one of a newer version) gives SQLITE_NOTADB.
  THistoryFile(const std::string& path, bool writable);
  ~THistoryFile();
  THistoryFile(const THistoryFile&) = delete;
  THistoryFile& operator=(const THistoryFile&) = delete;

  TSqliteDatabase& Db() { return FDb; }

  std::optional<int64_t> FindTarget(std::string_view key);
  int64_t AddTarget(std::string_view key);  // the existing id when the key is there
  std::vector<int64_t> TargetIds(int64_t after, std::size_t limit);
  std::optional<std::string> TargetKey(int64_t id);

  // Probes not yet in blocks.
  void Stage(int64_t target, const THistorySample& sample);
  // Appends staged probes of `target` in [from, to), oldest first.
  void ReadStaged(int64_t target, int64_t from, int64_t to, std::vector<THistorySample>& out);
  std::optional<int64_t> FirstStagedTime();
  struct TStagedProbe {
    int64_t Target;
    THistorySample Sample;
  };
  std::vector<TStagedProbe> StagedBefore(int64_t before);  // in (time, target) order
  void DeleteStagedBefore(int64_t before);

  // Appends the block-stored probes of `target` in [from, to), oldest first.
  void ReadRaw(int64_t target, int64_t from, int64_t to, std::vector<THistorySample>& out);
  // Replaces the probes of one minute by `samples` (sorted, all inside that minute).
  void ReplaceRawMinute(int64_t target, int64_t minuteStart,
                        const std::vector<THistorySample>& samples);
  void DeleteRawBefore(int64_t target, int64_t before);
  std::optional<int64_t> FirstRawBlockAtOrAfter(int64_t target, int64_t from);

  // Appends the roll-ups of `resolution` (Minute or Hour) overlapping [from, to), oldest first.
  void ReadRollups(THistoryResolution resolution, int64_t target, int64_t from, int64_t to,
                   std::vector<THistoryRollup>& out);
  // Replaces one block; an empty `rollups` removes it.
  void WriteRollupBlock(THistoryResolution resolution, int64_t target, int64_t blockStart,
                        const std::vector<THistoryRollup>& rollups);
  // Removes blocks that end at or before `before`.
  void DeleteRollupsEndingBy(THistoryResolution resolution, int64_t target, int64_t before);

  void AppendEvent(const THistoryEvent& event);
  std::vector<TStoredEvent> Events(const THistoryEventQuery& query);
  void DeleteEventsBefore(int64_t before);

  std::optional<int64_t> Meta(std::string_view key);
  void SetMeta(std::string_view key, int64_t value);

 private:
  struct TStatements;

  void CreateOrCheckSchema();
  TSqliteStatement& Statement(std::unique_ptr<TSqliteStatement>& slot, std::string_view sql);

  TSqliteDatabase FDb;
  std::unique_ptr<TStatements> FStatements;
};

// The block span and the table of a roll-up resolution.
int64_t RollupPeriod(THistoryResolution resolution);
int64_t RollupBlockSpan(THistoryResolution resolution);
