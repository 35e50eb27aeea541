// halvoro-history-bench: the history store's size, write cost and query times.
//
//   fill  lays down the steady state of N targets probed once a second: five years of hour
//         roll-ups and 90 days of minute roll-ups written directly, block by block in the order
//         the writer makes them, then the last 50 hours recorded through the store with a driven
//         clock (so it seals, rolls up and prunes as it would live); then it measures the file
//         and the queries a history window makes.
//   live  records N targets once a second in real time and measures the writer thread.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BlockCodec.h"
#include "HistoryFile.h"
#include "HistoryStore.h"
#include "Options.h"
#include "RangeStatistics.h"
#include "Rollup.h"
#include "Sqlite.h"

namespace {

constexpr const char* kUsage = R"(Usage: halvoro-history-bench COMMAND [OPTION]...
  fill  --targets N [--dir DIR] [--raw-hours H] [--minute-days D] [--hour-years Y] [--smoke]
        fills DIR/history.db (a new temporary directory by default, removed afterwards) with the
        steady state of N targets at one probe a second and prints its size, the write cost
        per probe and the query times
  live  --targets N [--seconds S] [--dir DIR]
        records N targets once a second for S seconds (60) in real time and prints the CPU of
        the writer thread and of Record
)";

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bytes this process handed to write() so far: the WAL frames and the checkpoints.
double BytesWritten() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return 0;
  char name[32];
  unsigned long long value = 0;
  double bytes = 0;
  while (std::fscanf(io, "%31s %llu", name, &value) == 2) {
    if (std::string(name) == "wchar:") bytes = static_cast<double>(value);
  }
  std::fclose(io);
  return bytes;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string TargetKey(int index) {
  return "target-" + std::to_string(index) + ".bench.example";
}

// Probes of one target: a base round-trip time of 5 to 80 ms, exponential noise of 0.6 ms mean,
// a 1 % chance of a spike of 20 to 200 ms, 0.5 % single losses and now and then an outage of 3
// to 60 probes. Round-trip times in whole microseconds, as the kernel's stamps give them.
class TSyntheticTarget {
 public:
  explicit TSyntheticTarget(int index)
      : FRandom(static_cast<uint32_t>(index) * 7919u + 1),
        FBase(5'000 + static_cast<uint32_t>(index * 7919 % 75) * 1'000) {}

  THistorySample At(int64_t second) {
    THistorySample sample{second + FJitter(FRandom), std::nullopt, 0};
    const double roll = FUniform(FRandom);
    if (FOutageLeft == 0 && roll < 0.0002)
      FOutageLeft = 3 + static_cast<int>(FUniform(FRandom) * 58);
    if (FOutageLeft > 0) {
      --FOutageLeft;
      sample.Status = 11010;
    } else if (roll < 0.005) {
      sample.Status = 11010;
    } else {
      double rtt = FBase + FNoise(FRandom);
      if (roll > 0.99) rtt += 20'000 + FUniform(FRandom) * 180'000;
      sample.RoundTripMicros = static_cast<uint32_t>(rtt);
    }
    return sample;
  }

 private:
  std::mt19937 FRandom;
  std::uniform_int_distribution<int64_t> FJitter{0, 2'000};
  std::uniform_real_distribution<double> FUniform{0, 1};
  std::exponential_distribution<double> FNoise{1.0 / 600};
  uint32_t FBase;
  int FOutageLeft = 0;
};

struct TFillPlan {
  int Targets = 10;
  std::string Path;
  THistoryRetention Retention;
  int64_t End = 0;      // "now" at the end of the fill, on a whole hour
  int64_t RawFrom = 0;  // where recording through the store starts
};

int64_t Micros(std::chrono::seconds s) {
  return s.count() * kMicrosPerSecond;
}

// A day of roll-ups per target, made from synthetic probes by the writer's own BuildRollups and
// moved in time for every day written.
struct TRollupPool {
  std::vector<std::vector<THistoryRollup>> Minutes, Hours;  // per target, one day from 0
};

TRollupPool MakePool(int targets) {
  TRollupPool pool;
  for (int t = 0; t < targets; ++t) {
    TSyntheticTarget target(t + 100'000);
    std::vector<THistorySample> day;
    day.reserve(86'400);
    for (int64_t s = 0; s < 86'400; ++s) day.push_back(target.At(s * kMicrosPerSecond));
    pool.Minutes.push_back(BuildRollups(day, kMicrosPerMinute));
    pool.Hours.push_back(BuildRollups(day, kMicrosPerHour));
  }
  return pool;
}

std::vector<THistoryRollup> Shifted(const std::vector<THistoryRollup>& pool, int64_t from,
                                    int64_t to, int64_t day) {
  std::vector<THistoryRollup> out;
  for (THistoryRollup r : pool) {
    r.StartMicros += day;
    if (r.StartMicros >= from && r.StartMicros < to) out.push_back(r);
  }
  return out;
}

// Writes the roll-ups that five years of the writer would have left before RawFrom, hour by
// hour as the writer rolls them up: each hour two blocks of minutes (within the minute
// retention) and the hour's day block written again with one more entry.
void WriteOldRollups(const TFillPlan& plan) {
  const TRollupPool pool = MakePool(plan.Targets);
  THistoryFile file(plan.Path, true);
  std::vector<int64_t> ids;
  for (int t = 0; t < plan.Targets; ++t) ids.push_back(file.AddTarget(TargetKey(t)));
  const int64_t hoursFrom = FloorTo(plan.End - Micros(plan.Retention.Hours), kMicrosPerDay);
  const int64_t minutesFrom = FloorTo(plan.End - Micros(plan.Retention.Minutes), kMinuteBlockSpan);
  for (int64_t day = hoursFrom; day < plan.RawFrom; day += kMicrosPerDay) {
    TSqliteTransaction transaction(file.Db());
    for (int64_t hour = day; hour < std::min(day + kMicrosPerDay, plan.RawFrom);
         hour += kMicrosPerHour) {
      for (int t = 0; t < plan.Targets; ++t) {
        if (hour >= minutesFrom) {
          for (int64_t block = hour; block < hour + kMicrosPerHour; block += kMinuteBlockSpan) {
            file.WriteRollupBlock(THistoryResolution::Minute, ids[t], block,
                                  Shifted(pool.Minutes[t], block, block + kMinuteBlockSpan, day));
          }
        }
        file.WriteRollupBlock(THistoryResolution::Hour, ids[t], day,
                              Shifted(pool.Hours[t], day, hour + kMicrosPerHour, day));
      }
    }
    transaction.Commit();
  }
  file.SetMeta("rolled_until", plan.RawFrom);
}

struct TWriteCost {
  uint64_t Probes = 0;
  double RecordCpu = 0, ProcessCpu = 0, Wall = 0;
};

// The last hours through the store: every probe recorded, the clock moved in steps of ten
// minutes, each step flushed (written, sealed, rolled up, pruned).
TWriteCost RecordRecent(const TFillPlan& plan) {
  std::atomic<int64_t> now = plan.RawFrom;
  THistoryStoreOptions options;
  options.Retention = plan.Retention;
  options.Clock = [&now] { return now.load(); };
  THistoryStore store(plan.Path, options);
  std::vector<TSyntheticTarget> targets;
  for (int t = 0; t < plan.Targets; ++t) targets.emplace_back(t);
  TWriteCost cost;
  const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  double generating = 0;
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<THistoryProbe> chunk;
  const int64_t step = 10 * kMicrosPerMinute;
  for (int64_t from = plan.RawFrom; from < plan.End; from += step) {
    const double generateStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    chunk.clear();
    for (int64_t second = from; second < from + step; second += kMicrosPerSecond) {
      for (int t = 0; t < plan.Targets; ++t) {
        const THistorySample s = targets[t].At(second);
        chunk.push_back({TargetKey(t), s.UtcMicros, s.RoundTripMicros, s.Status});
      }
    }
    const double recordStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    generating += recordStart - generateStart;
    for (const THistoryProbe& probe : chunk) store.Record(probe);
    cost.RecordCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - recordStart;
    cost.Probes += chunk.size();
    now = from + step;
    if (!store.Flush()) throw std::runtime_error("the store paused: " + store.Status().Detail);
  }
  cost.ProcessCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - generating;
  cost.Wall = Since(wallStart) / 1000;
  return cost;
}

void PrintSizes(const TFillPlan& plan) {
  THistoryFile file(plan.Path, false);
  TSqliteDatabase& db = file.Db();
  const double pageSize = static_cast<double>(*db.QueryInteger("PRAGMA page_size"));
  const double pages = static_cast<double>(*db.QueryInteger("PRAGMA page_count"));
  const double freePages = static_cast<double>(*db.QueryInteger("PRAGMA freelist_count"));
  const double n = plan.Targets;
  std::printf("\nfile: %.1f MB for %d targets (%.0f free pages): %.2f MB per target\n",
              pages * pageSize / 1e6, plan.Targets, freePages, pages * pageSize / 1e6 / n);
  const double rawDays = static_cast<double>(Micros(plan.Retention.Raw)) / kMicrosPerDay;
  const double minuteDays = static_cast<double>(Micros(plan.Retention.Minutes)) / kMicrosPerDay;
  const double hourDays = static_cast<double>(Micros(plan.Retention.Hours)) / kMicrosPerDay;
  std::printf("%-24s %12s %12s %14s %16s\n", "table (with its index)", "MB", "KB/target",
              "days kept", "bytes/target/day");
  TSqliteStatement tables(db,
                          "SELECT CASE WHEN name LIKE 'sqlite_autoindex_target%' THEN 'target' "
                          "WHEN name LIKE 'event%' THEN 'event' ELSE name END AS t, sum(pgsize) "
                          "FROM dbstat GROUP BY t ORDER BY 2 DESC");
  while (tables.Step()) {
    const std::string name = tables.Text(0);
    const double bytes = static_cast<double>(tables.Integer(1));
    const double days = name == "raw"      ? rawDays
                        : name == "minute" ? minuteDays
                        : name == "hour"   ? hourDays
                                           : 0;
    char perDay[32] = "";
    if (days > 0) std::snprintf(perDay, sizeof perDay, "%.0f", bytes / n / days);
    std::printf("%-24s %12.2f %12.1f %14.1f %16s\n", name.c_str(), bytes / 1e6, bytes / n / 1e3,
                days, perDay);
  }
}

// Drops the file's pages from the system's cache, so the next read comes from the disk.
void DropFromPageCache(const std::string& path) {
  for (const std::string& name : {path, path + "-wal"}) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

struct TQueryTime {
  double First = 0, Median = 0, MedianFigures = 0;
  std::size_t Points = 0;
  THistoryResolution Resolution{};
};

// What the history window does before its first paint: the range and its figures.
TQueryTime TimeQuery(const TFillPlan& plan, int64_t span, bool cold) {
  TQueryTime result;
  std::vector<double> times, figures;
  const std::string target = TargetKey(plan.Targets / 2);
  for (int i = 0; i < 11; ++i) {
    THistoryStoreOptions options;
    options.Clock = [&plan] { return plan.End; };
    options.Retention = plan.Retention;
    if (i == 0 && cold) DropFromPageCache(plan.Path);
    THistoryStore store(plan.Path, options);  // a new connection, as a window opening
    const auto start = std::chrono::steady_clock::now();
    const THistoryRange range = store.Range(target, plan.End - span, plan.End);
    const auto computing = std::chrono::steady_clock::now();
    const TRangeStatistics statistics = ComputeStatistics(range);
    const double ms = Since(start);
    if (statistics.Sent == 0) throw std::runtime_error("the query found nothing");
    if (i == 0) {
      result.First = ms;
      result.Points = range.Samples.size() + range.Rollups.size();
      result.Resolution = range.Resolution;
    } else {
      times.push_back(ms);
      figures.push_back(Since(computing));
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(figures.begin(), figures.end());
  result.Median = times[times.size() / 2];
  result.MedianFigures = figures[figures.size() / 2];
  return result;
}

void PrintQueries(const TFillPlan& plan) {
  std::printf("\n%-10s %-10s %8s %16s %16s %22s\n", "range", "resolution", "points",
              "first ms (cold)", "median ms (warm)", "of which figures ms");
  const struct {
    const char* Name;
    int64_t Span;
  } ranges[] = {{"10 min", 10 * kMicrosPerMinute},
                {"24 h", kMicrosPerDay},
                {"7 days", 7 * kMicrosPerDay},
                {"30 days", 30 * kMicrosPerDay},
                {"5 years", Micros(plan.Retention.Hours)}};
  const char* names[] = {"raw", "minute", "hour"};
  for (const auto& r : ranges) {
    const TQueryTime t = TimeQuery(plan, r.Span, true);
    std::printf("%-10s %-10s %8zu %16.1f %16.1f %22.1f\n", r.Name,
                names[static_cast<int>(t.Resolution)], t.Points, t.First, t.Median,
                t.MedianFigures);
  }
}

THistoryRetention RetentionFrom(const TOptions& options) {
  THistoryRetention r;
  r.Raw = std::chrono::hours(static_cast<int64_t>(options.Number("raw-hours", 48)));
  r.Minutes = std::chrono::hours(24 * static_cast<int64_t>(options.Number("minute-days", 90)));
  r.Hours = std::chrono::hours(
      24 * ((static_cast<int64_t>(options.Number("hour-years", 5)) * 1461 + 3) / 4));
  return r;
}

// A directory of its own, removed at the end unless the user named it.
class TWorkDirectory {
 public:
  explicit TWorkDirectory(const std::string& given) : FKeep(!given.empty()) {
    if (FKeep) {
      FPath = given;
      std::filesystem::create_directories(FPath);
    } else {
      char name[] = "/tmp/halvoro-history-bench.XXXXXX";
      if (!::mkdtemp(name)) throw std::runtime_error("cannot make a temporary directory");
      FPath = name;
    }
  }
  ~TWorkDirectory() {
    std::error_code ignored;  // a leftover temporary directory is no failure of the benchmark
    if (!FKeep) std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  bool FKeep;
  std::string FPath;
};

int RunFill(int argc, char** argv) {
  const TOptions options(argc, argv, {"targets", "dir", "raw-hours", "minute-days", "hour-years"},
                         {"smoke"});
  TWorkDirectory dir(options.Text("dir"));
  TFillPlan plan;
  plan.Targets = static_cast<int>(options.Number("targets", 10));
  plan.Path = dir.Path() + "/history.db";
  std::filesystem::remove(plan.Path);
  plan.Retention =
      options.Has("smoke")
          ? THistoryRetention{std::chrono::hours(2), std::chrono::hours(24), std::chrono::hours(72)}
          : RetentionFrom(options);
  plan.End = 1'893'456'000 * kMicrosPerSecond;  // 2030-01-01 00:00 UTC
  // Recorded through the store: the raw retention, two hours more so that pruning has begun.
  plan.RawFrom = plan.End - Micros(plan.Retention.Raw) - 2 * kMicrosPerHour;
  std::printf("history fill: %d targets, raw %lld h, minutes %lld days, hours %lld days\n",
              plan.Targets, static_cast<long long>(plan.Retention.Raw.count() / 3600),
              static_cast<long long>(plan.Retention.Minutes.count() / 86400),
              static_cast<long long>(plan.Retention.Hours.count() / 86400));
  auto start = std::chrono::steady_clock::now();
  WriteOldRollups(plan);
  std::printf("old roll-ups written directly in %.1f s\n", Since(start) / 1000);
  const TWriteCost cost = RecordRecent(plan);
  std::printf(
      "recorded %llu probes through the store in %.1f s: %.2f µs CPU per probe in all "
      "(Record on the caller's thread: %.3f µs)\n",
      static_cast<unsigned long long>(cost.Probes), cost.Wall,
      cost.ProcessCpu / static_cast<double>(cost.Probes) * 1e6,
      cost.RecordCpu / static_cast<double>(cost.Probes) * 1e6);
  PrintSizes(plan);
  PrintQueries(plan);
  return 0;
}

int RunLive(int argc, char** argv) {
  const TOptions options(argc, argv, {"targets", "seconds", "dir"}, {});
  TWorkDirectory dir(options.Text("dir"));
  const int targets = static_cast<int>(options.Number("targets", 1000));
  const int seconds = static_cast<int>(options.Number("seconds", 60));
  std::vector<TSyntheticTarget> synthetic;
  std::vector<std::string> keys;
  for (int t = 0; t < targets; ++t) {
    synthetic.emplace_back(t);
    keys.push_back(TargetKey(t));
  }
  const std::string path = dir.Path() + "/history.db";
  double recordCpu = 0, mainCpu = 0, processCpu = 0, wall = 0, shutdownMs = 0, written = 0;
  {
    auto store = std::make_unique<THistoryStore>(path);
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double mainStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double writtenStart = BytesWritten();
    const auto wallStart = std::chrono::steady_clock::now();
    auto next = wallStart;
    std::vector<THistoryProbe> round(targets);
    for (int s = 0; s < seconds; ++s) {
      const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
      for (int t = 0; t < targets; ++t) {
        const THistorySample sample = synthetic[t].At(now);
        round[t] = {keys[t], sample.UtcMicros, sample.RoundTripMicros, sample.Status};
      }
      const double recordStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      for (const THistoryProbe& probe : round) store->Record(probe);
      recordCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - recordStart;
      next += std::chrono::seconds(1);
      std::this_thread::sleep_until(next);
    }
    wall = Since(wallStart) / 1000;
    mainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainStart;
    processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    written = BytesWritten() - writtenStart;
    const auto closing = std::chrono::steady_clock::now();
    store.reset();
    shutdownMs = Since(closing);
  }
  const double probes = static_cast<double>(targets) * seconds;
  std::printf("history live: %d targets for %d s\n", targets, seconds);
  std::printf("writer thread: %.2f %% of one core (%.2f µs CPU per probe)\n",
              (processCpu - mainCpu) / wall * 100, (processCpu - mainCpu) / probes * 1e6);
  std::printf("Record on the caller's thread: %.3f %% of one core (%.3f µs per call)\n",
              recordCpu / wall * 100, recordCpu / probes * 1e6);
  std::printf("written to the file and its WAL: %.1f KB/s (%.2f GB a day)\n", written / wall / 1e3,
              written / wall * 86'400 / 1e9);
  std::printf("shutdown (the last commit and the checkpoint): %.1f ms\n", shutdownMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  try {
    if (command == "fill") return RunFill(argc - 2, argv + 2);
    if (command == "live") return RunLive(argc - 2, argv + 2);
    std::fprintf(stderr, "halvoro-history-bench: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvoro-history-bench %s: %s\n", command.c_str(), error.what());
    return 1;
  }
}
