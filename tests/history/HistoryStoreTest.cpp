/*
 * Drives THistoryStore against a real database file in a temporary directory, with a clock the
 * test moves by hand. Sealing recent probes into raw blocks, rolling them into minute and hour
 * roll-ups, and expiring them under retention therefore happen when the test chooses. Each test
 * records probes and events, advances the clock and calls Flush to wait for the writer. It then
 * reads back through Samples, Rollups, Range and Events and compares with roll-ups built directly
 * from the same probes. Further tests cover reopening, many threads, foreign or locked files and a
 * missing directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "BlockCodec.h"
#include "HistoryStore.h"
#include "HistoryTestSupport.h"
#include "Rollup.h"
#include "Sqlite.h"
#include "TempDirectory.h"

namespace {

constexpr int64_t kEver = std::numeric_limits<int64_t>::max();

class HistoryStoreTest : public ::testing::Test {
 protected:
  // Every store in these tests is built from here: the clock reads FClock, commits run every 20 ms
  // so Flush returns quickly, and each reported status change is appended to FChanges.
  THistoryStoreOptions Options(THistoryRetention retention = {}) {
    THistoryStoreOptions options;
    options.Retention = retention;
    options.Clock = FClock.Function();
    options.CommitPeriod = std::chrono::milliseconds(20);
    // Guarded by FChangesLock because Changes() may read the list while the store is calling back.
    options.OnStatusChange = [this](const THistoryStatus& status) {
      std::lock_guard lock(FChangesLock);
      FChanges.push_back(status);
    };
    return options;
  }
  // Returns a copy, so callers can inspect it without holding the lock.
  std::vector<THistoryStatus> Changes() {
    std::lock_guard lock(FChangesLock);
    return FChanges;
  }
  // Only sets the time; tests follow it with Flush so the store acts on the new time before any
  // reads.
  void AdvanceTo(int64_t now) { FClock.Now = now; }

  TTempDirectory FDir;
  // FDir is declared first and so constructed first, which means the directory exists when this
  // path is formed.
  std::string FPath = FDir.File("history.db");
  // Fixture members outlive the stores made in test bodies, so the clock function handed to a
  // store never refers to a destroyed clock.
  TDrivenClock FClock;
  std::mutex FChangesLock;
  std::vector<THistoryStatus> FChanges;
};

// Sets every event field to a value that is easy to corrupt. These are non-ASCII text, quotes and
// a comma, a count above the 32-bit signed range, and a detail holding CR LF and an embedded NUL
// that the length-15 constructor keeps.
THistoryEvent FullEvent() {
  THistoryEvent e;
  e.Target = "gw.example";
  e.Memo = "办公室 \"主\" 网关,一楼";
  e.Group = "机房";
  e.OldState = 3;
  e.NewState = 1;
  e.StartUtcMicros = kMonday + 123'456'789;
  e.DurationMicros = 192'000'001;
  e.LostProbes = 4'000'000'000u;
  e.Detail = std::string("line\r\nbreak\0nul", 15);
  return e;
}

// Everything recorded comes back exactly: from the recent table, from raw blocks once sealed,
// as roll-ups once rolled, and after the file was closed and opened again.
TEST_F(HistoryStoreTest, EveryStoredValueComesBack) {
  // Edge values: zero and the largest round trip, a lost probe with a status, a reply that also
  // has a status, and the largest status.
  const std::vector<THistorySample> edges = {
      {kMonday + 1, 0u, 0},
      {kMonday + 2, std::numeric_limits<uint32_t>::max(), 0},
      {kMonday + 1'000'000, std::nullopt, 11010},
      {kMonday + 2'000'000, 35'000u, 11013},  // a reply that came with a status
      {kMonday + 3'000'000, std::nullopt, std::numeric_limits<uint32_t>::max()},
  };
  // Starts 4 s in, so the 1000 patterned probes come after the edge samples and all stays in time
  // order.
  const auto pattern = ProbePattern(kMonday + 4 * kMicrosPerSecond, 1000, kMicrosPerSecond, 1);
  std::vector<THistorySample> all = edges;
  all.insert(all.end(), pattern.begin(), pattern.end());
  // Optional fields are left empty and the states are 0 and 255, so the store must keep absence
  // apart from zero.
  const THistoryEvent bare{"h",         "",           "",           0,           255,
                           kMonday + 5, std::nullopt, std::nullopt, std::nullopt};
  {
    THistoryStore store(FPath, Options());
    RecordAll(store, "例子.测试", all);
    store.RecordEvent(FullEvent());
    store.RecordEvent(bare);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(store.Samples("例子.测试", kMonday, kEver), all) << "from the recent table";
    // Three hours on, the first hour is over, so this Flush moves the probes out of the recent
    // table; the reads below must match the read before.
    AdvanceTo(kMonday + 3 * kMicrosPerHour);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(store.Samples("例子.测试", kMonday, kEver), all) << "from raw blocks";
    EXPECT_EQ(store.Rollups("例子.测试", THistoryResolution::Minute, kMonday, kEver),
              BuildRollups(all, kMicrosPerMinute));
    EXPECT_EQ(store.Rollups("例子.测试", THistoryResolution::Hour, kMonday, kEver),
              BuildRollups(all, kMicrosPerHour));
  }
  // A second store on the same file shows that everything was persisted, not only held in memory.
  THistoryStore reopened(FPath, Options());
  EXPECT_EQ(reopened.Samples("例子.测试", kMonday, kEver), all);
  const auto events = reopened.Events({});
  ASSERT_EQ(events.size(), 2u);
  // FullEvent starts 123 s in and the bare event 5 s in, so FullEvent comes first in newest-first
  // order.
  EXPECT_EQ(events[0].Event, FullEvent());  // newest first
  EXPECT_EQ(events[1].Event, bare);
  EXPECT_EQ(reopened.Status().Paused, false);
}

// Samples covers [from, to): samples[100] is included and samples[200] is not.
TEST_F(HistoryStoreTest, RangeIsHalfOpenAndSamplesStayInIt) {
  THistoryStore store(FPath, Options());
  const auto samples = ProbePattern(kMonday, 600, kMicrosPerSecond, 2);
  RecordAll(store, "a", samples);
  AdvanceTo(kMonday + kMicrosPerHour);
  ASSERT_TRUE(store.Flush());
  const int64_t from = samples[100].UtcMicros, to = samples[200].UtcMicros;
  const std::vector<THistorySample> expected(samples.begin() + 100, samples.begin() + 200);
  EXPECT_EQ(store.Samples("a", from, to), expected);
  // A reversed range gives nothing rather than an error.
  EXPECT_TRUE(store.Samples("a", to, from).empty());
  EXPECT_TRUE(store.Samples("nobody", kMonday, kEver).empty());
}

// The host match: ASCII letters fold, nothing else does.
TEST_F(HistoryStoreTest, TargetKeysFoldAsciiLettersOnly) {
  THistoryStore store(FPath, Options());
  store.Record({"Host.Example", kMonday, 10u, 0});
  store.Record({"host.EXAMPLE", kMonday + kMicrosPerSecond, 20u, 0});
  store.Record({"ÄB", kMonday, 30u, 0});
  store.Record({"äB", kMonday, 40u, 0});
  ASSERT_TRUE(store.Flush());
  // Both spellings fold to one key, so a third spelling finds both probes.
  EXPECT_EQ(store.Samples("HOST.example", kMonday, kEver).size(), 2u);
  // Ä and ä are not folded: each key holds only its own probe.
  EXPECT_EQ(store.Samples("ÄB", kMonday, kEver).size(), 1u);
  EXPECT_EQ(store.Samples("äb", kMonday, kEver).size(), 1u);
}

TEST_F(HistoryStoreTest, NothingWrittenYetReadsEmpty) {
  THistoryStoreOptions options = Options();
  // With an hour between commits nothing reaches the file before the reads, so they must cope with
  // an empty or absent database.
  options.CommitPeriod = std::chrono::hours(1);
  THistoryStore store(FDir.File("not-yet.db"), options);
  EXPECT_TRUE(store.Samples("a", kMonday, kEver).empty());
  EXPECT_TRUE(store.Rollups("a", THistoryResolution::Hour, kMonday, kEver).empty());
  EXPECT_TRUE(store.Events({}).empty());
}

// Names a retention to run the week under.
struct TWeekCase {
  const char* Name;
  THistoryRetention Retention;
};

class HistoryWeek : public HistoryStoreTest, public ::testing::WithParamInterface<TWeekCase> {};

// Returns the elements of all for which keep is true, in their order; used to cut expected results
// down to what retention keeps.
template <typename T, typename Keep>
std::vector<T> Kept(const std::vector<T>& all, Keep keep) {
  std::vector<T> kept;
  std::copy_if(all.begin(), all.end(), std::back_inserter(kept), keep);
  return kept;
}

// A week of two targets at one probe per 10 s, driven hour by hour. Raw probes, minute and hour
// roll-ups and events are then exactly what the retention keeps, and every roll-up equals the
// one computed from the raw probes.
TEST_P(HistoryWeek, RetentionKeepsExactlyItsPeriods) {
  const THistoryRetention retention = GetParam().Retention;
  const int64_t interval = 10 * kMicrosPerSecond;
  // 360 probes per hour at one per 10 s.
  const int64_t perHour = kMicrosPerHour / interval;
  // Offsets of 7 s and 3 s and different seeds make the two targets' probes and losses differ.
  const auto a = ProbePattern(kMonday + 7 * kMicrosPerSecond, 7 * 24 * perHour, interval, 3);
  const auto b = ProbePattern(kMonday + 3 * kMicrosPerSecond, 7 * 24 * perHour, interval, 4);
  THistoryStore store(FPath, Options(retention));
  // Each hour: record that hour's probes, add one event at the start of each day, move the clock
  // to the hour's end and flush. Sealing and retention are thereby applied as time passes.
  for (int64_t hour = 0; hour < 7 * 24; ++hour) {
    const std::size_t first = static_cast<std::size_t>(hour * perHour);
    RecordAll(store, "a", std::span(a).subspan(first, perHour));
    RecordAll(store, "b", std::span(b).subspan(first, perHour));
    if (hour % 24 == 0)
      store.RecordEvent(StateChange("a", "A", "g", kMonday + hour * kMicrosPerHour));
    AdvanceTo(kMonday + (hour + 1) * kMicrosPerHour);
    ASSERT_TRUE(store.Flush());
  }
  // One hour after the week ends; the reads below use it as their upper bound.
  const int64_t now = kMonday + 7 * kMicrosPerDay + kMicrosPerHour;
  AdvanceTo(now);
  ASSERT_TRUE(store.Flush());

  auto micros = [](std::chrono::seconds s) { return s.count() * kMicrosPerSecond; };
  // Raw probes are dropped by whole hours: with Short's 3 hours, now minus 3 h is kMonday + 7 days
  // - 2 hours, already on an hour, so that is the oldest start kept.
  const int64_t rawFrom = FloorTo(now - micros(retention.Raw), kMicrosPerHour);
  for (const auto& [key, samples] : {std::pair{"a", a}, std::pair{"b", b}}) {
    EXPECT_EQ(store.Samples(key, kMonday, now),
              Kept(samples, [&](const auto& s) { return s.UtcMicros >= rawFrom; }))
        << key;
    EXPECT_EQ(store.Rollups(key, THistoryResolution::Minute, kMonday, now),
              Kept(BuildRollups(samples, kMicrosPerMinute),
                   [&](const auto& r) {
                     // Minute roll-ups go by whole blocks of kMinuteBlockSpan: a roll-up stays
                     // while its block ends after now minus the minute retention.
                     return FloorTo(r.StartMicros, kMinuteBlockSpan) + kMinuteBlockSpan >
                            now - micros(retention.Minutes);
                   }))
        << key;
    EXPECT_EQ(store.Rollups(key, THistoryResolution::Hour, kMonday, now),
              Kept(BuildRollups(samples, kMicrosPerHour),
                   [&](const auto& r) {
                     // Hour roll-ups go by whole days in the same way.
                     return FloorTo(r.StartMicros, kMicrosPerDay) + kMicrosPerDay >
                            now - micros(retention.Hours);
                   }))
        << key;
  }
  std::size_t eventsKept = 0;
  for (int day = 0; day < 7; ++day) {
    // Events follow the hour retention. Under Short's 72 hours, now minus 72 h is day 4 plus an
    // hour, so only the events of days 5 and 6 remain. Under the defaults all 7 remain.
    eventsKept += kMonday + day * kMicrosPerDay >= now - micros(retention.Hours);
  }
  EXPECT_EQ(store.Events({}).size(), eventsKept);
  // Every probe arrived in time, so none may be counted as stale.
  EXPECT_EQ(store.Status().StaleProbes, 0u);
}

// Short keeps 3 hours raw, a day of minutes and three days of hours, so each cut falls inside the
// week.
INSTANTIATE_TEST_SUITE_P(Retentions, HistoryWeek,
                         ::testing::Values(TWeekCase{"Defaults", {}},
                                           TWeekCase{"Short",
                                                     {std::chrono::hours(3), std::chrono::hours(24),
                                                      std::chrono::hours(72)}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HistoryStoreTest, LateProbeJoinsItsRolledHourAndTooLateIsDropped) {
  THistoryStore store(FPath, Options());
  // One hour of probes, 10 s apart.
  const auto samples = ProbePattern(kMonday, 360, 10 * kMicrosPerSecond, 5);
  RecordAll(store, "a", samples);
  AdvanceTo(kMonday + 2 * kMicrosPerHour);
  ASSERT_TRUE(store.Flush());
  // A reply that waited in a queue for an hour and a half, and one from a clock set back days.
  const THistorySample late{kMonday + 30 * kMicrosPerMinute + 5, 99'999u, 0};
  // Half an hour into the already rolled first hour, and still within raw retention.
  store.Record(ProbeOf("a", late));
  // Three days back, beyond raw retention: expected to be dropped and counted in StaleProbes.
  store.Record({"a", kMonday - 3 * kMicrosPerDay, 1u, 0});
  ASSERT_TRUE(store.Flush());  // the same clock: sealing them is due at once

  std::vector<THistorySample> expected = samples;
  // upper_bound places the late probe after any equal time, keeping expected in the order Samples
  // returns.
  expected.insert(
      std::upper_bound(expected.begin(), expected.end(), late,
                       [](const auto& x, const auto& y) { return x.UtcMicros < y.UtcMicros; }),
      late);
  EXPECT_EQ(store.Samples("a", kMonday - 4 * kMicrosPerDay, kEver), expected);
  const auto hours = store.Rollups("a", THistoryResolution::Hour, kMonday, kEver);
  // Only the first hour has a roll-up, so the three-day-old probe made none of its own.
  ASSERT_EQ(hours.size(), 1u);
  // The hour's roll-up now includes the late probe.
  EXPECT_EQ(hours[0], BuildRollup(expected, kMonday, kMicrosPerHour));
  EXPECT_EQ(store.Rollups("a", THistoryResolution::Minute, kMonday, kEver),
            BuildRollups(expected, kMicrosPerMinute));
  EXPECT_EQ(store.Status().StaleProbes, 1u);
}

// Probes still staged when the program stopped are rolled up when it starts again, even days
// later, past the raw retention.
TEST_F(HistoryStoreTest, StagedProbesSurviveALongStop) {
  // 30 probes in the first half-minute.
  const auto samples = ProbePattern(kMonday, 30, kMicrosPerSecond, 11);
  {
    THistoryStore store(FPath, Options());
    RecordAll(store, "a", samples);
    AdvanceTo(kMonday + 30 * kMicrosPerSecond);
    ASSERT_TRUE(store.Flush());  // written, but their minute is not over: still staged
  }
  // Three days on, beyond the default 48 hours of raw retention.
  AdvanceTo(kMonday + 3 * kMicrosPerDay);
  THistoryStore store(FPath, Options());
  ASSERT_TRUE(store.Flush());
  // The raw probes are gone, yet the hour roll-up below still holds them.
  EXPECT_TRUE(store.Samples("a", kMonday, kEver).empty()) << "raw probes past their retention";
  EXPECT_EQ(store.Rollups("a", THistoryResolution::Hour, kMonday, kEver),
            BuildRollups(samples, kMicrosPerHour));
  // Staged probes that were rolled late are not counted as stale.
  EXPECT_EQ(store.Status().StaleProbes, 0u);
}

// The hour not yet rolled up is made from its raw probes, so a chart of hours reaches now.
TEST_F(HistoryStoreTest, CurrentHourRollupsComeFromRawProbes) {
  THistoryStore store(FPath, Options());
  // 540 probes cover 90 minutes; at 95 minutes the first hour is over and the second is not.
  const auto samples = ProbePattern(kMonday, 90 * 6, 10 * kMicrosPerSecond, 6);  // 90 minutes
  RecordAll(store, "a", samples);
  AdvanceTo(kMonday + 95 * kMicrosPerMinute);
  ASSERT_TRUE(store.Flush());
  EXPECT_EQ(store.Rollups("a", THistoryResolution::Hour, kMonday, kEver),
            BuildRollups(samples, kMicrosPerHour));
  // A range starting inside a period gets that whole period.
  const auto minutes =
      store.Rollups("a", THistoryResolution::Minute, kMonday + 75 * kMicrosPerMinute + 30, kEver);
  const auto all = BuildRollups(samples, kMicrosPerMinute);
  // Six probes fall in each minute, so minutes 0 to 89 all have roll-ups and index 75 is minute
  // 75.
  EXPECT_EQ(minutes, std::vector<THistoryRollup>(all.begin() + 75, all.end()));
}

// A range given by how far before now it starts and how long it lasts, with the resolution
// ChooseResolution must pick under default retention.
struct TResolutionCase {
  const char* Name;
  int64_t FromBeforeNow, Span;
  THistoryResolution Expected;
};

class Resolution : public ::testing::TestWithParam<TResolutionCase> {};

TEST_P(Resolution, FollowsSpanAndRetention) {
  const TResolutionCase& c = GetParam();
  // 400 days in, so every case's start still lies after kMonday.
  const int64_t now = kMonday + 400 * kMicrosPerDay;
  EXPECT_EQ(THistoryStore::ChooseResolution(now - c.FromBeforeNow, now - c.FromBeforeNow + c.Span,
                                            now, THistoryRetention{}),
            c.Expected);
}

constexpr int64_t kH = kMicrosPerHour, kD = kMicrosPerDay;

// The cases mark the borders. Up to a day inside raw retention is Raw. A day plus 1 µs, a range
// starting beyond the 48 raw hours, or a range up to 30 days is Minute. 31 days, or a range
// starting beyond the 90 minute days, is Hour.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Resolution,
    ::testing::Values(
        TResolutionCase{"TenMinutes", kH / 6, kH / 6, THistoryResolution::Raw},
        TResolutionCase{"Day", kD, kD, THistoryResolution::Raw},
        TResolutionCase{"MoreThanADay", kD + 1, kD + 1, THistoryResolution::Minute},
        TResolutionCase{"HourBeyondRawRetention", 50 * kH, kH, THistoryResolution::Minute},
        TResolutionCase{"ThirtyDays", 30 * kD, 30 * kD, THistoryResolution::Minute},
        TResolutionCase{"ThirtyOneDays", 31 * kD, 31 * kD, THistoryResolution::Hour},
        TResolutionCase{"DayBeyondMinuteRetention", 100 * kD, kD, THistoryResolution::Hour},
        TResolutionCase{"FiveYears", 1827 * kD, 1827 * kD, THistoryResolution::Hour}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HistoryStoreTest, RangeHoldsTheChosenResolution) {
  THistoryStore store(FPath, Options());
  // 8640 probes at 10 s fill exactly one day.
  const auto samples = ProbePattern(kMonday, 8640, 10 * kMicrosPerSecond, 7);  // a day
  RecordAll(store, "a", samples);
  const int64_t now = kMonday + kMicrosPerDay + kMicrosPerHour;
  AdvanceTo(now);
  ASSERT_TRUE(store.Flush());
  // A day within raw retention comes back as raw samples.
  const THistoryRange day = store.Range("a", now - kMicrosPerDay, now);
  EXPECT_EQ(day.Resolution, THistoryResolution::Raw);
  EXPECT_FALSE(day.Samples.empty());
  // A week needs minute roll-ups; probes exist for only one day, so these are all of them.
  const THistoryRange week = store.Range("a", now - 7 * kMicrosPerDay, now);
  EXPECT_EQ(week.Resolution, THistoryResolution::Minute);
  EXPECT_EQ(week.Rollups, BuildRollups(samples, kMicrosPerMinute));
}

class HistoryEvents : public HistoryStoreTest {
 protected:
  // Ten events: targets t0..t4 in groups "g0" and "G1" alternately, two per target, with two
  // pairs of equal start times (written in order, so the later id is newer).
  void RecordTen(THistoryStore& store) {
    for (int i = 0; i < 10; ++i) {
      THistoryEvent e;
      e.Target = "t" + std::to_string(i % 5);
      e.Group = i % 2 ? "G1" : "g0";
      e.Memo = "m" + std::to_string(i);
      // Starts in seconds are 0, 1, 2, 3, 4, 4, 6, 7, 8, 9. m4 and m5 share a start, and the
      // expected order puts m5 first because its id is newer.
      e.StartUtcMicros = kMonday + (i / 2 == 2 ? 4 : i) * kMicrosPerSecond;
      store.RecordEvent(e);
    }
    ASSERT_TRUE(store.Flush());
  }
  // Memos identify events, since each one is distinct.
  static std::vector<std::string> Memos(const std::vector<TStoredEvent>& events) {
    std::vector<std::string> memos;
    for (const auto& e : events) memos.push_back(e.Event.Memo);
    return memos;
  }
};

TEST_F(HistoryEvents, NewestFirstWithFilters) {
  THistoryStore store(FPath, Options());
  RecordTen(store);
  using V = std::vector<std::string>;
  // An empty query returns all ten, newest first.
  EXPECT_EQ(Memos(store.Events({})),
            (V{"m9", "m8", "m7", "m6", "m5", "m4", "m3", "m2", "m1", "m0"}));
  THistoryEventQuery group;
  group.Group = "g1";  // the host match: ASCII letters folded
  EXPECT_EQ(Memos(store.Events(group)), (V{"m9", "m7", "m5", "m3", "m1"}));
  THistoryEventQuery target;
  // Target t3 is written by i = 3 and i = 8.
  target.Target = "T3";
  EXPECT_EQ(Memos(store.Events(target)), (V{"m8", "m3"}));
  THistoryEventQuery both = group;
  both.Target = "t3";
  EXPECT_EQ(Memos(store.Events(both)), (V{"m3"}));
}

// A limit of 3 over 10 events gives pages of 3, 3, 3 and 1, then an empty page that ends the loop.
TEST_F(HistoryEvents, PagesCoverEveryEventOnce) {
  THistoryStore store(FPath, Options());
  RecordTen(store);
  THistoryEventQuery query;
  query.Limit = 3;
  std::vector<std::string> seen;
  for (;;) {
    const auto page = store.Events(query);
    if (page.empty()) break;
    for (const auto& e : page) seen.push_back(e.Event.Memo);
    // The id orders events that share a start time, so the cursor marks one exact place even among
    // them.
    query.Before = THistoryEventQuery::TCursor{page.back().Event.StartUtcMicros, page.back().Id};
  }
  EXPECT_EQ(Memos(store.Events({})), seen);
}

TEST_F(HistoryEvents, RecordedFromManyThreadsAllArrive) {
  THistoryStore store(FPath, Options());
  std::vector<std::thread> threads;
  // Four threads each record 250 events and 250 probes at once, with no lock of their own.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 250; ++i) {
        store.RecordEvent(StateChange("t" + std::to_string(t), "", "", kMonday + i));
        store.Record({"t" + std::to_string(t), kMonday + i, 1u, 0});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(store.Flush());
  THistoryEventQuery all;
  // Above the 1000 expected, so one query returns them all.
  all.Limit = 5000;
  EXPECT_EQ(store.Events(all).size(), 1000u);
  EXPECT_EQ(store.Samples("t2", kMonday, kEver).size(), 250u);
}

// A reader thread queries while the writer writes, seals and rolls: every answer is one
// consistent snapshot, so no probe is seen twice or lost while it moves between tables.
TEST_F(HistoryStoreTest, ReadsDuringWritesSeeWholeSnapshots) {
  THistoryStore store(FPath, Options());
  const auto samples = ProbePattern(kMonday, 4 * 360, 10 * kMicrosPerSecond, 8);  // 4 hours
  std::atomic<bool> done = false;
  std::atomic<int> faults = 0, reads = 0;
  // Counts a fault when times are not strictly increasing or fewer samples are seen than on the
  // previous read; either would show a probe repeated or lost while moving.
  std::thread reader([&] {
    std::size_t previous = 0;
    while (!done) {
      const auto seen = store.Samples("a", kMonday, kEver);
      const bool ordered = std::adjacent_find(seen.begin(), seen.end(), [](auto& x, auto& y) {
                             return x.UtcMicros >= y.UtcMicros;
                           }) == seen.end();
      if (!ordered || seen.size() < previous) ++faults;
      previous = seen.size();
      ++reads;
    }
  });
  // Batches of 60 probes, ten minutes each. The clock goes a minute past each batch, so every
  // flush seals and rolls while the reader runs.
  for (std::size_t i = 0; i < samples.size(); i += 60) {
    RecordAll(store, "a", std::span(samples).subspan(i, 60));
    AdvanceTo(samples[i + 59].UtcMicros + kMicrosPerMinute);
    ASSERT_TRUE(store.Flush());
  }
  // Ensures the reader made several reads before it is stopped.
  WaitFor([&] { return reads > 10; });
  done = true;
  reader.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(store.Samples("a", kMonday, kEver), samples);
}

TEST_F(HistoryStoreTest, CleanShutdownWritesEverythingQueued) {
  const auto samples = ProbePattern(kMonday, 5000, kMicrosPerSecond, 9);
  {
    THistoryStoreOptions options = Options();
    options.CommitPeriod = std::chrono::hours(1);  // nothing is written before the shutdown
    THistoryStore store(FPath, options);
    RecordAll(store, "a", samples);
    store.RecordEvent(FullEvent());
  }
  // No commit period passed before the closing brace, so every queued probe and event must have
  // been written when the first store was destroyed.
  THistoryStore reopened(FPath, Options());
  EXPECT_EQ(reopened.Samples("a", kMonday, kEver), samples);
  EXPECT_EQ(reopened.Events({}).size(), 1u);
}

// Reads a file's whole content as bytes, to compare before and after.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A file that is not ours is never changed: history pauses and says why, once.
TEST_F(HistoryStoreTest, ForeignFilesAreLeftAlone) {
  const std::string text = FDir.File("text.db");
  // A plain text file of 5000 bytes.
  std::ofstream(text, std::ios::binary) << std::string(5000, 'x');
  const std::string other = FDir.File("other.db");
  {
    // A valid SQLite database that holds only another program's table.
    TSqliteDatabase db(other, TSqliteDatabase::TMode::ReadWriteCreate);
    db.Exec("CREATE TABLE accounts(name TEXT); INSERT INTO accounts VALUES('x')");
  }
  for (const std::string& path : {text, other}) {
    const std::string before = FileBytes(path);
    // Cleared so only this store's status changes are counted for each file.
    FChanges.clear();
    {
      THistoryStore store(path, Options());
      store.Record({"a", kMonday, 1u, 0});
      // Polls, because the store pauses some time after the Record call.
      ASSERT_TRUE(WaitFor([&] { return store.Status().Paused; })) << path;
      EXPECT_FALSE(store.Flush());
      EXPECT_EQ(store.Status().Fault, THistoryFault::NotHistoryFile) << path;
    }
    // The file must be byte-for-byte unchanged.
    EXPECT_EQ(FileBytes(path), before) << path;
    // Exactly one change, the pause, with no repeated reports.
    ASSERT_EQ(Changes().size(), 1u) << path;
    EXPECT_TRUE(Changes()[0].Paused);
  }
}

// CPU time used by the whole process, to detect a busy loop.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Another program holding the file's write lock pauses the history; a flush asked before the
// pause gets its answer and does not keep the writer awake while it waits to retry.
TEST_F(HistoryStoreTest, LockedFilePausesAndThePausedWriterWaitsQuietly) {
  THistoryStoreOptions options = Options();
  // An hour between retries, so no retry falls within the test.
  options.RetryPeriod = std::chrono::hours(1);
  THistoryStore store(FPath, options);
  // Creates the history file before the other connection opens it.
  ASSERT_TRUE(store.Flush());
  TSqliteDatabase other(FPath, TSqliteDatabase::TMode::ReadWrite);
  // BEGIN IMMEDIATE takes the database's write lock and holds it until the ROLLBACK.
  other.Exec("BEGIN IMMEDIATE");
  store.Record({"a", kMonday, 1u, 0});
  EXPECT_FALSE(store.Flush());
  EXPECT_EQ(store.Status().Fault, THistoryFault::Locked);
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // One second of wall time must cost under half a second of CPU, so the paused writer waits
  // rather than polls.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.5) << "the paused writer spins";
  other.Exec("ROLLBACK");
}

// No directory: history pauses, the queue keeps the newest probes within its bound, and once the
// directory is there the store resumes by itself and writes them.
TEST_F(HistoryStoreTest, MissingDirectoryPausesThenResumesWithTheNewestProbes) {
  const std::string directory = FDir.File("later");
  THistoryStoreOptions options = Options();
  // Room for 100 probes; 250 are recorded, so 150 must be dropped.
  options.MaxQueuedProbes = 100;
  // Retries every 50 ms, so the new directory is noticed quickly.
  options.RetryPeriod = std::chrono::milliseconds(50);
  THistoryStore store(directory + "/history.db", options);
  const auto samples = ProbePattern(kMonday, 250, kMicrosPerSecond, 10);
  RecordAll(store, "a", samples);
  ASSERT_TRUE(WaitFor([&] { return store.Status().Paused; }));
  EXPECT_EQ(store.Status().Fault, THistoryFault::CannotOpen);
  EXPECT_EQ(store.Status().DroppedProbes, 150u);
  std::filesystem::create_directory(directory);
  ASSERT_TRUE(WaitFor([&] { return !store.Status().Paused; }));
  ASSERT_TRUE(store.Flush());
  // Only the last 100 of the 250 probes reach the file.
  EXPECT_EQ(store.Samples("a", kMonday, kEver),
            std::vector<THistorySample>(samples.end() - 100, samples.end()));
  const auto changes = Changes();
  // A pause then a resume: two changes, nothing more.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].Paused);
  EXPECT_FALSE(changes[1].Paused);
}

}  // namespace
