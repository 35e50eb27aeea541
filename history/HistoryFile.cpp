/*
 * Keeps the history database on one SQLite connection. The constructor tunes that connection and,
 * when writable, checks or lays down the schema before any other call. Each public method runs one
 * statement, prepared on first use and kept in TStatements. Probes enter `recent` through Stage
 * and can be moved into blobs of `raw` with StagedBefore, ReplaceRawMinute and DeleteStagedBefore.
 * Roll-ups, events and meta values have tables of their own, and blobs are encoded and decoded
 * with BlockCodec. Ranges are half-open [from, to) in UTC microseconds.
 */
#include "HistoryFile.h"

#include <sqlite3.h>

#include <algorithm>

#include "BlockCodec.h"
#include "HistoryTexts.h"

namespace {

// "HlvH" in the file's header: tells our file from any other SQLite database.
constexpr int64_t kApplicationId = 0x486C7648;
// Stored in user_version. A file with a higher number is refused, so these statements never write
// a file of a newer schema.
constexpr int64_t kSchemaVersion = 1;

// Every statement is IF NOT EXISTS, so running the whole script on an existing file of this
// version changes nothing. It runs inside CreateOrCheckSchema's transaction.
constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS target(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS recent(
  t INTEGER NOT NULL, target INTEGER NOT NULL, rtt INTEGER, status INTEGER NOT NULL,
  PRIMARY KEY(t, target)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS raw(
  target INTEGER NOT NULL, t0 INTEGER NOT NULL, data BLOB NOT NULL,
  PRIMARY KEY(target, t0)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS minute(
  target INTEGER NOT NULL, t0 INTEGER NOT NULL, data BLOB NOT NULL,
  PRIMARY KEY(target, t0)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hour(
  target INTEGER NOT NULL, t0 INTEGER NOT NULL, data BLOB NOT NULL,
  PRIMARY KEY(target, t0)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS event(
  id INTEGER PRIMARY KEY,
  t INTEGER NOT NULL,
  target TEXT NOT NULL COLLATE NOCASE,
  memo TEXT NOT NULL,
  grp TEXT NOT NULL COLLATE NOCASE,
  old_state INTEGER NOT NULL,
  new_state INTEGER NOT NULL,
  duration INTEGER,
  lost INTEGER,
  detail TEXT);
CREATE INDEX IF NOT EXISTS event_by_time ON event(t, id);
CREATE INDEX IF NOT EXISTS event_by_target ON event(target, t, id);
CREATE INDEX IF NOT EXISTS event_by_group ON event(grp, t, id);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)";

// SQLITE_NOTADB is the code the header gives for a file that is not a history database, so callers
// can tell this case from other SQLite failures by code alone.
[[noreturn]] void ThrowNotOurs(const std::string& why) {
  throw TSqliteError(SQLITE_NOTADB, 0, why);
}

// Any resolution other than Minute maps to the hour table, including Raw. HistoryReader::Rollups
// keeps Raw away from here.
std::string_view RollupTable(THistoryResolution resolution) {
  return resolution == THistoryResolution::Minute ? "minute" : "hour";
}

}  // namespace

int64_t RollupPeriod(THistoryResolution resolution) {
  return resolution == THistoryResolution::Minute ? kMicrosPerMinute : kMicrosPerHour;
}

// ReadRollups floors `from` to this span to reach the block holding it. That relies on blocks
// starting on multiples of the span.
int64_t RollupBlockSpan(THistoryResolution resolution) {
  return resolution == THistoryResolution::Minute ? kMinuteBlockSpan : kHourBlockSpan;
}

// One slot per statement, filled on first use by Statement. The two-element arrays use index 0 for
// Minute and 1 for Hour, so each slot only ever receives SQL for a single table.
struct THistoryFile::TStatements {
  std::unique_ptr<TSqliteStatement> FindTarget, AddTarget, TargetIds, TargetKey;
  std::unique_ptr<TSqliteStatement> Stage, ReadStaged, FirstStaged, StagedBefore, DeleteStaged;
  std::unique_ptr<TSqliteStatement> ReadRaw, InsertRaw, DeleteRawRange, DeleteRawBefore, FirstRaw;
  std::unique_ptr<TSqliteStatement> ReadRollups[2], WriteRollups[2], DeleteRollupBlock[2],
      DeleteRollupsBefore[2];
  std::unique_ptr<TSqliteStatement> AppendEvent, DeleteEvents, ReadMeta, WriteMeta;
};

// A reader opens without create, so a missing file fails to open rather than being made empty;
// HistoryReader treats SQLITE_CANTOPEN as "no file yet". query_only then keeps that connection
// from writing. The negative cache_size counts KiB: 8192 KiB, 8 MiB per connection.
THistoryFile::THistoryFile(const std::string& path, bool writable)
    : FDb(path,
          writable ? TSqliteDatabase::TMode::ReadWriteCreate : TSqliteDatabase::TMode::ReadWrite),
      FStatements(std::make_unique<TStatements>()) {
  // Closing the last connection would otherwise checkpoint and delete the WAL: on a full disk
  // that frees its space for a moment, the store resumes, and fills it again at once. The store
  // checkpoints itself when it shuts down cleanly.
  sqlite3_db_config(FDb.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // First, since even a pragma may read the schema: the writer waits a little for a second
  // program before it pauses; a reader waits out the writer's switch of a new file to WAL.
  sqlite3_busy_timeout(FDb.Handle(), writable ? 1000 : 2000);
  // Roll-ups and raw blocks of a thousand targets touch a few thousand pages a minute.
  FDb.Exec("PRAGMA cache_size=-8192");
  if (writable) {
    CreateOrCheckSchema();
  } else {
    FDb.Exec("PRAGMA query_only=1");
  }
}

// Defined here, where TStatements is complete, because unique_ptr needs the full type to destroy
// it.
THistoryFile::~THistoryFile() = default;

void THistoryFile::CreateOrCheckSchema() {
  // Before anything changes the file: is it ours (or new)?
  const int64_t applicationId = FDb.QueryInteger("PRAGMA application_id").value_or(0);
  const int64_t version = FDb.QueryInteger("PRAGMA user_version").value_or(0);
  const int64_t tables = FDb.QueryInteger("SELECT count(*) FROM sqlite_schema").value_or(0);
  // Three cases. A file with our id is accepted. A file with id 0 and no tables is new or empty;
  // it is accepted and stamped below. Anything else, such as id 0 with tables present or a
  // different id, is refused before WAL or any table is written.
  if (applicationId != kApplicationId && (applicationId != 0 || tables > 0)) {
    ThrowNotOurs(HistoryTexts::kAnotherProgramsDatabase);
  }
  // Version 0 means a new file.
  if (version > kSchemaVersion) ThrowNotOurs(HistoryTexts::kWrittenByNewerVersion);

  // WAL: readers never wait for the writer. FULL: each commit is on the disk before the next
  // batch is taken, so a power cut loses no more than a crash does (the commit period).
  TSqliteStatement journal(FDb, "PRAGMA journal_mode=WAL");
  if (!journal.Step() || journal.Text(0) != "wal") {
    ThrowNotOurs(HistoryTexts::kNoWalMode);
  }
  journal.Reset();
  FDb.Exec("PRAGMA synchronous=FULL");
  // Debian's SQLite overwrites deleted content by default; retention deletes a lot, and the
  // history holds nothing secret that a free page could leak.
  FDb.Exec("PRAGMA secure_delete=OFF");
  // After a checkpoint the WAL is cut back to this, so a burst does not leave a large file.
  FDb.Exec("PRAGMA journal_size_limit=8388608");

  // Tables, application id and version commit together, so a file has all of them or none.
  // HistoryReader takes the meta table as its sign that the schema is there.
  TSqliteTransaction transaction(FDb);
  FDb.Exec(kSchema);
  FDb.Exec("PRAGMA application_id=" + std::to_string(kApplicationId));
  FDb.Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  transaction.Commit();
}

// Prepares `sql` on the first use of `slot`, and afterwards only resets the statement so it runs
// from the start. Once the slot is filled, `sql` is ignored, so each slot must always be given the
// same text.
TSqliteStatement& THistoryFile::Statement(std::unique_ptr<TSqliteStatement>& slot,
                                          std::string_view sql) {
  if (!slot) {
    slot = std::make_unique<TSqliteStatement>(FDb, sql);
  } else {
    slot->Reset();
  }
  return *slot;
}

// The match ignores ASCII case through the column's NOCASE collation. Reset after the single step
// ends the statement so it does not stay active between calls.
std::optional<int64_t> THistoryFile::FindTarget(std::string_view key) {
  auto& s = Statement(FStatements->FindTarget, "SELECT id FROM target WHERE key = ?");
  s.Bind(1, key);
  std::optional<int64_t> id;
  if (s.Step()) id = s.Integer(0);
  s.Reset();
  return id;
}

// Looking up first returns an existing key's id without an INSERT failing on the UNIQUE column.
// The new id is the connection's last inserted rowid, which is the INTEGER PRIMARY KEY.
int64_t THistoryFile::AddTarget(std::string_view key) {
  if (const auto id = FindTarget(key)) return *id;
  Statement(FStatements->AddTarget, "INSERT INTO target(key) VALUES(?)").Bind(1, key).Run();
  return sqlite3_last_insert_rowid(FDb.Handle());
}

// Pages through targets in id order. Passing the last id returned as `after` gives the next page;
// an empty result ends the walk.
std::vector<int64_t> THistoryFile::TargetIds(int64_t after, std::size_t limit) {
  auto& s =
      Statement(FStatements->TargetIds, "SELECT id FROM target WHERE id > ? ORDER BY id LIMIT ?");
  s.Bind(1, after).Bind(2, static_cast<int64_t>(limit));
  std::vector<int64_t> ids;
  while (s.Step()) ids.push_back(s.Integer(0));
  s.Reset();
  return ids;
}

std::optional<std::string> THistoryFile::TargetKey(int64_t id) {
  auto& s = Statement(FStatements->TargetKey, "SELECT key FROM target WHERE id = ?");
  s.Bind(1, id);
  std::optional<std::string> key;
  if (s.Step()) key = s.Text(0);
  s.Reset();
  return key;
}

namespace {

// Reads three consecutive columns starting at timeColumn: time, rtt and status. A NULL rtt leaves
// RoundTripMicros empty. StagedBefore passes 1 because its column 0 holds the target.
THistorySample SampleFromRow(const TSqliteStatement& s, int timeColumn) {
  THistorySample sample{s.Integer(timeColumn), std::nullopt,
                        static_cast<uint32_t>(s.Integer(timeColumn + 2))};
  if (!s.IsNull(timeColumn + 1))
    sample.RoundTripMicros = static_cast<uint32_t>(s.Integer(timeColumn + 1));
  return sample;
}

}  // namespace

void THistoryFile::Stage(int64_t target, const THistorySample& sample) {
  // Two probes of one target stamped with the same microsecond cannot both be kept under this
  // key; the later one stays.
  auto& s = Statement(FStatements->Stage,
                      "INSERT OR REPLACE INTO recent(t, target, rtt, status) VALUES(?, ?, ?, ?)");
  s.Bind(1, sample.UtcMicros).Bind(2, target);
  // An absent round trip is stored as NULL, which SampleFromRow reads back as an empty optional.
  if (sample.RoundTripMicros) {
    s.Bind(3, int64_t{*sample.RoundTripMicros});
  } else {
    s.BindNull(3);
  }
  s.Bind(4, int64_t{sample.Status}).Run();
}

void THistoryFile::ReadStaged(int64_t target, int64_t from, int64_t to,
                              std::vector<THistorySample>& out) {
  // `recent` is keyed by time first, so this walks every target's probes in [from, to) and filters
  // by target. The cost grows with all targets' probes in the range.
  auto& s = Statement(FStatements->ReadStaged,
                      "SELECT t, rtt, status FROM recent WHERE t >= ? AND t < ? AND target = ? "
                      "ORDER BY t");
  s.Bind(1, from).Bind(2, to).Bind(3, target);
  while (s.Step()) out.push_back(SampleFromRow(s, 0));
  s.Reset();
}

// Returns the oldest staged time, or nothing when the table is empty. The key's leading t makes
// this a single-row read.
std::optional<int64_t> THistoryFile::FirstStagedTime() {
  auto& s = Statement(FStatements->FirstStaged, "SELECT t FROM recent ORDER BY t LIMIT 1");
  std::optional<int64_t> first;
  if (s.Step()) first = s.Integer(0);
  s.Reset();
  return first;
}

// The order matches the primary key, so rows come off the tree without a sort.
std::vector<THistoryFile::TStagedProbe> THistoryFile::StagedBefore(int64_t before) {
  auto& s = Statement(FStatements->StagedBefore,
                      "SELECT target, t, rtt, status FROM recent WHERE t < ? ORDER BY t, target");
  s.Bind(1, before);
  std::vector<TStagedProbe> probes;
  while (s.Step()) probes.push_back({s.Integer(0), SampleFromRow(s, 1)});
  s.Reset();
  return probes;
}

void THistoryFile::DeleteStagedBefore(int64_t before) {
  Statement(FStatements->DeleteStaged, "DELETE FROM recent WHERE t < ?").Bind(1, before).Run();
}

namespace {

// Decodes the rows (t0, data) of a block query into samples inside [from, to).
void AppendRawRows(TSqliteStatement& s, int64_t from, int64_t to,
                   std::vector<THistorySample>& out) {
  // A block can hold probes on both sides of the range, so each block is decoded in full and then
  // filtered. `block` is reused across rows.
  std::vector<THistorySample> block;
  while (s.Step()) {
    block.clear();
    const std::vector<uint8_t> data = s.Blob(1);
    DecodeRawBlock(s.Integer(0), data, block);
    for (const THistorySample& sample : block) {
      if (sample.UtcMicros >= from && sample.UtcMicros < to) out.push_back(sample);
    }
  }
  s.Reset();
}

}  // namespace

void THistoryFile::ReadRaw(int64_t target, int64_t from, int64_t to,
                           std::vector<THistorySample>& out) {
  auto& s = Statement(FStatements->ReadRaw,
                      "SELECT t0, data FROM raw WHERE target = ? AND t0 >= ? AND t0 < ? "
                      "ORDER BY t0");
  // A block starts inside the minute of its probes, so one that reaches `from` starts at most a
  // minute earlier.
  s.Bind(1, target).Bind(2, FloorTo(from, kMicrosPerMinute)).Bind(3, to);
  // Example: from 10:00:45 binds t0 >= 10:00:00. A block starting at 10:00:10 is then read, and
  // its probes before 10:00:45 are dropped by AppendRawRows.
  AppendRawRows(s, from, to, out);
}

// Deleting first removes every block of this minute, including any the new split would not
// overwrite. `samples` is then cut into chunks of at most kMaxProbesPerBlock, each keyed by its
// first probe's time. If that limit were 100, 250 samples would give blocks of 100, 100 and 50.
// Empty `samples` just clears the minute.
void THistoryFile::ReplaceRawMinute(int64_t target, int64_t minuteStart,
                                    const std::vector<THistorySample>& samples) {
  Statement(FStatements->DeleteRawRange, "DELETE FROM raw WHERE target = ? AND t0 >= ? AND t0 < ?")
      .Bind(1, target)
      .Bind(2, minuteStart)
      .Bind(3, minuteStart + kMicrosPerMinute)
      .Run();
  auto& insert = Statement(FStatements->InsertRaw,
                           "INSERT OR REPLACE INTO raw(target, t0, data) VALUES(?, ?, ?)");
  const std::span<const THistorySample> all(samples);
  for (std::size_t first = 0; first < all.size(); first += kMaxProbesPerBlock) {
    const auto block = all.subspan(first, std::min(kMaxProbesPerBlock, all.size() - first));
    insert.Bind(1, target).Bind(2, block.front().UtcMicros).BindBlob(3, EncodeRawBlock(block));
    insert.Run();
  }
}

// Removes whole blocks whose first probe is before `before`, never single probes.
void THistoryFile::DeleteRawBefore(int64_t target, int64_t before) {
  Statement(FStatements->DeleteRawBefore, "DELETE FROM raw WHERE target = ? AND t0 < ?")
      .Bind(1, target)
      .Bind(2, before)
      .Run();
}

std::optional<int64_t> THistoryFile::FirstRawBlockAtOrAfter(int64_t target, int64_t from) {
  auto& s = Statement(FStatements->FirstRaw,
                      "SELECT t0 FROM raw WHERE target = ? AND t0 >= ? ORDER BY t0 LIMIT 1");
  s.Bind(1, target).Bind(2, from);
  std::optional<int64_t> first;
  if (s.Step()) first = s.Integer(0);
  s.Reset();
  return first;
}

void THistoryFile::ReadRollups(THistoryResolution resolution, int64_t target, int64_t from,
                               int64_t to, std::vector<THistoryRollup>& out) {
  // The index matches the table RollupTable picks, so each cached slot keeps the SQL of one table.
  const int index = resolution == THistoryResolution::Minute ? 0 : 1;
  const std::string sql = "SELECT t0, data FROM " + std::string(RollupTable(resolution)) +
                          " WHERE target = ? AND t0 >= ? AND t0 < ? ORDER BY t0";
  auto& s = Statement(FStatements->ReadRollups[index], sql);
  const int64_t period = RollupPeriod(resolution);
  // With a 30-minute span, from 10:47 binds t0 >= 10:30, which reaches the block holding 10:47.
  s.Bind(1, target).Bind(2, FloorTo(from, RollupBlockSpan(resolution))).Bind(3, to);
  std::vector<THistoryRollup> block;
  while (s.Step()) {
    block.clear();
    const std::vector<uint8_t> data = s.Blob(1);
    DecodeRollupBlock(s.Integer(0), period, data, block);
    for (const THistoryRollup& r : block) {
      // Keeps roll-ups that overlap [from, to). For from 10:47, a minute roll-up starting at 10:46
      // ends at 10:47 and is dropped, while one starting at 10:47 is kept.
      if (r.StartMicros + period > from && r.StartMicros < to) out.push_back(r);
    }
  }
  s.Reset();
}

void THistoryFile::WriteRollupBlock(THistoryResolution resolution, int64_t target,
                                    int64_t blockStart,
                                    const std::vector<THistoryRollup>& rollups) {
  const int index = resolution == THistoryResolution::Minute ? 0 : 1;
  const std::string table(RollupTable(resolution));
  // An empty list deletes the row, so no block is ever stored empty.
  if (rollups.empty()) {
    Statement(FStatements->DeleteRollupBlock[index],
              "DELETE FROM " + table + " WHERE target = ? AND t0 = ?")
        .Bind(1, target)
        .Bind(2, blockStart)
        .Run();
    return;
  }
  // REPLACE on the (target, t0) key overwrites the earlier version of this block in one statement.
  Statement(FStatements->WriteRollups[index],
            "INSERT OR REPLACE INTO " + table + "(target, t0, data) VALUES(?, ?, ?)")
      .Bind(1, target)
      .Bind(2, blockStart)
      .BindBlob(3, EncodeRollupBlock(blockStart, rollups))
      .Run();
}

void THistoryFile::DeleteRollupsEndingBy(THistoryResolution resolution, int64_t target,
                                         int64_t before) {
  const int index = resolution == THistoryResolution::Minute ? 0 : 1;
  // A block starting at before minus the span ends exactly at `before`, and the <= test removes
  // it. With a one-day span, `before` at midnight on the 10th removes blocks starting up to
  // midnight on the 9th.
  Statement(FStatements->DeleteRollupsBefore[index],
            "DELETE FROM " + std::string(RollupTable(resolution)) + " WHERE target = ? AND t0 <= ?")
      .Bind(1, target)
      .Bind(2, before - RollupBlockSpan(resolution))
      .Run();
}

// id is assigned by INTEGER PRIMARY KEY, and Events uses it to order events that share a start
// time.
void THistoryFile::AppendEvent(const THistoryEvent& e) {
  auto& s = Statement(FStatements->AppendEvent,
                      "INSERT INTO event(t, target, memo, grp, old_state, new_state, duration, "
                      "lost, detail) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, e.StartUtcMicros).Bind(2, e.Target).Bind(3, e.Memo).Bind(4, e.Group);
  s.Bind(5, int64_t{e.OldState}).Bind(6, int64_t{e.NewState}).Bind(7, e.DurationMicros);
  if (e.LostProbes) {
    s.Bind(8, int64_t{*e.LostProbes});
  } else {
    s.BindNull(8);
  }
  if (e.Detail) {
    s.Bind(9, std::string_view(*e.Detail));
  } else {
    s.BindNull(9);
  }
  s.Run();
}

// The SQL is built for each call rather than cached, because its WHERE clause depends on which
// filters are set. Results come newest first. Passing the last event returned as Before resumes
// strictly after it, even among equal times: Before {t=500, id=7} keeps t=500 with ids below 7 and
// every t below 500.
std::vector<TStoredEvent> THistoryFile::Events(const THistoryEventQuery& query) {
  std::string sql =
      "SELECT id, t, target, memo, grp, old_state, new_state, duration, lost, detail "
      "FROM event WHERE 1";
  if (query.Group) sql += " AND grp = :group";
  if (query.Target) sql += " AND target = :target";
  if (query.Before) sql += " AND (t, id) < (:t, :id)";
  sql += " ORDER BY t DESC, id DESC LIMIT :limit";
  TSqliteStatement s(FDb, sql);
  // Binds by name. The index > 0 check skips a name that the built SQL does not contain.
  auto bind = [&](const char* name, auto value) {
    const int index = s.ParameterIndex(name);
    if (index > 0) s.Bind(index, value);
  };
  if (query.Group) bind(":group", std::string_view(*query.Group));
  if (query.Target) bind(":target", std::string_view(*query.Target));
  if (query.Before) {
    bind(":t", query.Before->StartUtcMicros);
    bind(":id", query.Before->Id);
  }
  bind(":limit", static_cast<int64_t>(query.Limit));
  std::vector<TStoredEvent> events;
  while (s.Step()) {
    TStoredEvent stored;
    stored.Id = s.Integer(0);
    THistoryEvent& e = stored.Event;
    e.StartUtcMicros = s.Integer(1);
    e.Target = s.Text(2);
    e.Memo = s.Text(3);
    e.Group = s.Text(4);
    e.OldState = static_cast<uint8_t>(s.Integer(5));
    e.NewState = static_cast<uint8_t>(s.Integer(6));
    if (!s.IsNull(7)) e.DurationMicros = s.Integer(7);
    if (!s.IsNull(8)) e.LostProbes = static_cast<uint32_t>(s.Integer(8));
    if (!s.IsNull(9)) e.Detail = s.Text(9);
    events.push_back(std::move(stored));
  }
  return events;
}

// Deletes by start time alone, a range that event_by_time, led by t, can serve.
void THistoryFile::DeleteEventsBefore(int64_t before) {
  Statement(FStatements->DeleteEvents, "DELETE FROM event WHERE t < ?").Bind(1, before).Run();
}

// Returns nothing when the key is missing. HistoryReader reads rolled_until here and falls back
// when it is absent.
std::optional<int64_t> THistoryFile::Meta(std::string_view key) {
  auto& s = Statement(FStatements->ReadMeta, "SELECT value FROM meta WHERE key = ?");
  s.Bind(1, key);
  std::optional<int64_t> value;
  if (s.Step()) value = s.Integer(0);
  s.Reset();
  return value;
}

// REPLACE keeps one row per key and overwrites an older value.
void THistoryFile::SetMeta(std::string_view key, int64_t value) {
  Statement(FStatements->WriteMeta, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)")
      .Bind(1, key)
      .Bind(2, value)
      .Run();
}
