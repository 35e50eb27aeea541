// halvoro-metrics-bench: what the metrics cost. With N targets (Chinese memos, groups, a few
// awkward characters) it measures
//   - the feeding thread's cost per probe (TMetricsRegistry::RecordProbe), alone and while other
//     threads scrape back to back, with the slowest second's worth of probes (N of them) in each
//     case, so that a stall caused by a scrape would show;
//   - the feeding thread's memo edits while scraped (they take the list lock a scrape copies
//     under);
//   - one scrape's parts: copying the figures (Collect), reading the process's figures, rendering
//     each format, and the page's size;
//   - whole scrapes through the HTTP endpoint on loopback, as Prometheus makes them, and the
//     endpoint's stop;
//   - the memory the targets take.
//
//   halvoro-metrics-bench [--targets N] [--seconds S] [--runs R] [--scrapes K]   (1000, 600, 5, 50)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ICMPMonitor.h"
#include "MetricsBenchHttp.h"
#include "MetricsEndpoint.h"
#include "MetricsRegistry.h"
#include "ProcessFigures.h"
#include "ThreadCpuTime.h"

namespace {

using namespace std::chrono;

struct TOptions {
  int Targets = 1000;
  int Seconds = 600;
  int Runs = 5;
  int Scrapes = 50;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--targets") == 0) options.Targets = value;
    if (std::strcmp(argv[i], "--seconds") == 0) options.Seconds = value;
    if (std::strcmp(argv[i], "--runs") == 0) options.Runs = value;
    if (std::strcmp(argv[i], "--scrapes") == 0) options.Scrapes = value;
  }
  options.Targets = std::max(options.Targets, 1);
  options.Seconds = std::max(options.Seconds, 1);
  options.Runs = std::max(options.Runs, 1);
  options.Scrapes = std::max(options.Scrapes, 1);
  return options;
}

// A small deterministic generator, so every run feeds the same probes.
struct TRandom {
  uint64_t State;
  uint32_t Next() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(State >> 33);
  }
};

std::string KeyOf(int target) {
  char key[32];
  std::snprintf(key, sizeof key, "host-%04d.example.net", target);
  return key;
}

TTargetLabels LabelsOf(int target) {
  char ip[32];
  std::snprintf(ip, sizeof ip, "10.%d.%d.%d", target / 65536, target / 256 % 256, target % 256);
  const char* const places[] = {"北京办公室", "上海机房 \"A\"", "广州\\分部", "深圳 4G 路由器"};
  return {KeyOf(target), ip, std::string(places[target % 4]) + " " + std::to_string(target),
          "分组 " + std::to_string(target % 20)};
}

// One probe per target and simulated second: 1 to 50 ms, 0.5 % lost.
std::vector<TProbeResult> MakeProbes(const TOptions& options) {
  TRandom random{42};
  std::vector<TProbeResult> probes(static_cast<std::size_t>(options.Targets) * options.Seconds);
  for (TProbeResult& probe : probes) {
    probe.Answered = random.Next() % 1000 >= 5;
    probe.RoundTripMicros = probe.Answered ? 1000 + random.Next() % 49000 : 0;
  }
  return probes;
}

void Fill(TMetricsRegistry& registry, const std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) registry.AddTarget(LabelsOf(static_cast<int>(i)));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Max(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

struct TFeedFigures {
  double NsPerProbe;     // median of the runs, wall time
  double CpuNsPerProbe;  // the same, the feeding thread's own CPU time
  // The time one second's N probes took, over every second of every run: median, 99th percentile
  // and the slowest, in µs. Beyond the median these are mostly the scheduler's.
  double SecondMedianUs, SecondP99Us, SecondMaxUs;
};

// Feeds every probe, second by second, timing each second's N probes.
TFeedFigures Feed(TMetricsRegistry& registry, const std::vector<std::string>& keys,
                  const std::vector<TProbeResult>& probes, const TOptions& options) {
  std::vector<double> perProbe, cpuPerProbe;
  std::vector<double> seconds;
  for (int run = 0; run < options.Runs; ++run) {
    const double cpuStart = ThreadCpuNanoseconds();
    const auto start = steady_clock::now();
    std::size_t next = 0;
    for (int second = 0; second < options.Seconds; ++second) {
      const auto secondStart = steady_clock::now();
      for (const std::string& key : keys) registry.RecordProbe(key, probes[next++]);
      seconds.push_back(duration<double, std::micro>(steady_clock::now() - secondStart).count());
    }
    perProbe.push_back(duration<double, std::nano>(steady_clock::now() - start).count() /
                       static_cast<double>(probes.size()));
    cpuPerProbe.push_back((ThreadCpuNanoseconds() - cpuStart) / static_cast<double>(probes.size()));
  }
  std::sort(seconds.begin(), seconds.end());
  return {Median(perProbe), Median(cpuPerProbe), seconds[seconds.size() / 2],
          seconds[seconds.size() * 99 / 100], seconds.back()};
}

// Threads that scrape (copy and render OpenMetrics) back to back while they live.
class TScrapers {
 public:
  TScrapers(const TMetricsRegistry& registry, int threads) {
    for (int i = 0; i < threads; ++i) {
      FThreads.emplace_back([this, &registry] {
        while (!FDone.load()) {
          const std::string page = RenderScrape(registry, TExpositionFormat::OpenMetrics100);
          FBytes += page.size();
          ++FScrapes;
        }
      });
    }
  }
  ~TScrapers() {
    FDone = true;
    for (auto& thread : FThreads) thread.join();
  }
  long Scrapes() const { return FScrapes.load(); }

 private:
  std::atomic<bool> FDone{false};
  std::atomic<long> FScrapes{0};
  std::atomic<uint64_t> FBytes{0};
  std::vector<std::thread> FThreads;
};

void PrintFeed(const char* name, const TFeedFigures& figures, int targets) {
  std::printf("%-34s %8.1f ns/probe (thread CPU %.1f ns)  %6.4f %% of a core at %d probes/s\n",
              name, figures.NsPerProbe, figures.CpuNsPerProbe,
              figures.CpuNsPerProbe * targets / 1e9 * 100, targets);
  std::printf("%-34s one second's probes: median %.1f µs, p99 %.1f µs, max %.1f µs\n", "",
              figures.SecondMedianUs, figures.SecondP99Us, figures.SecondMaxUs);
}

void MeasureFeeding(const TOptions& options, const std::vector<std::string>& keys) {
  const std::vector<TProbeResult> probes = MakeProbes(options);
  TMetricsRegistry registry;
  Fill(registry, keys);
  PrintFeed("feed, not scraped", Feed(registry, keys, probes, options), options.Targets);
  long scrapes = 0;
  TFeedFigures scraped{};
  {
    TScrapers scrapers(registry, 1);
    scraped = Feed(registry, keys, probes, options);
    scrapes = scrapers.Scrapes();
  }
  PrintFeed("feed, scraped back to back", scraped, options.Targets);
  std::printf("%-34s %8ld scrapes meanwhile\n", "", scrapes);

  // Memo edits while scraped: each takes the list lock once.
  std::vector<double> edits;
  {
    TScrapers scrapers(registry, 1);
    for (int i = 0; i < 2000; ++i) {
      const std::string& key = keys[static_cast<std::size_t>(i) % keys.size()];
      const auto start = steady_clock::now();
      registry.RenameTarget(key, "改名 " + std::to_string(i), "分组");
      edits.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
  }
  std::printf("%-34s median %6.1f µs  max %8.1f µs (2000 edits)\n",
              "memo edit, scraped back to back", Median(edits), Max(edits));
}

template <typename Call>
std::vector<double> TimeMs(int times, Call call) {
  std::vector<double> ms;
  for (int i = 0; i < times; ++i) {
    const auto start = steady_clock::now();
    call();
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  return ms;
}

void PrintMs(const char* name, const std::vector<double>& ms) {
  std::printf("%-34s median %7.3f ms  max %7.3f ms\n", name, Median(ms), Max(ms));
}

void MeasureScrape(const TOptions& options, const std::vector<std::string>& keys) {
  const std::vector<TProbeResult> probes = MakeProbes({options.Targets, 60, 1, 1});
  TMetricsRegistry registry;
  Fill(registry, keys);
  std::size_t next = 0;
  for (int second = 0; second < 60; ++second) {
    for (const std::string& key : keys) registry.RecordProbe(key, probes[next++]);
  }
  std::vector<TTargetSample> samples;
  PrintMs("scrape: copy the figures",
          TimeMs(options.Scrapes, [&] { samples = registry.Collect(); }));
  TProcessFigures process;
  PrintMs("scrape: process figures",
          TimeMs(options.Scrapes, [&] { process = ReadProcessFigures(); }));
  std::size_t textBytes = 0, openMetricsBytes = 0;
  PrintMs("scrape: render text 0.0.4", TimeMs(options.Scrapes, [&] {
            textBytes = RenderExposition(samples, process, TExpositionFormat::Text004).size();
          }));
  PrintMs("scrape: render OpenMetrics 1.0", TimeMs(options.Scrapes, [&] {
            openMetricsBytes =
                RenderExposition(samples, process, TExpositionFormat::OpenMetrics100).size();
          }));
  PrintMs("scrape: all of it (OpenMetrics)", TimeMs(options.Scrapes, [&] {
            RenderScrape(registry, TExpositionFormat::OpenMetrics100);
          }));
  std::printf("%-34s text %zu bytes, OpenMetrics %zu bytes\n", "page", textBytes, openMetricsBytes);
  MeasureHttp(registry, options.Scrapes);
}

void MeasureMemory(int targets, const std::vector<std::string>& keys) {
  const uint64_t before = ReadProcessFigures().ResidentBytes.value_or(0);
  {
    TMetricsRegistry registry;
    Fill(registry, keys);
    TProbeResult probe;
    probe.Answered = true;
    probe.RoundTripMicros = 20000;
    for (const std::string& key : keys) registry.RecordProbe(key, probe);
    const uint64_t after = ReadProcessFigures().ResidentBytes.value_or(0);
    std::printf("%-34s %8.0f bytes per target (resident, %d targets)\n", "memory",
                static_cast<double>(after - before) / targets, targets);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  std::vector<std::string> keys;
  for (int i = 0; i < options.Targets; ++i) keys.push_back(KeyOf(i));
  std::printf("%d targets, %d simulated seconds of probes, %d runs, %d scrapes\n", options.Targets,
              options.Seconds, options.Runs, options.Scrapes);
  MeasureMemory(options.Targets, keys);
  MeasureFeeding(options, keys);
  MeasureScrape(options, keys);
  return 0;
}
