// halvoro-alerts-bench: what the alerts cost per probe. It feeds N targets' probes, one per
// target and simulated second, through the tracker and its events into the notification
// planner, the way the window does, and prints the time per probe and the share of one core at
// one probe per target and second.
//
//   halvoro-alerts-bench [--targets N] [--seconds S] [--runs R]     (1000, 3600, 5)
//
// The probes are made before the clock starts. Targets behave as on a real network: most answer
// in 1 to 50 ms with a little loss, every 10th goes silent for a minute now and then, every 7th
// has slow stretches, every 13th loses a fifth of its probes; so the machines change state and
// the events and notifications run too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AlertTracker.h"
#include "NotificationPlanner.h"

namespace {

using namespace std::chrono;

struct TOptions {
  int Targets = 1000;
  int Seconds = 3600;
  int Runs = 5;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--targets") == 0) options.Targets = value;
    if (std::strcmp(argv[i], "--seconds") == 0) options.Seconds = value;
    if (std::strcmp(argv[i], "--runs") == 0) options.Runs = value;
  }
  options.Targets = std::max(options.Targets, 1);
  options.Seconds = std::max(options.Seconds, 1);
  options.Runs = std::max(options.Runs, 1);
  return options;
}

// A small deterministic generator, so every run feeds the same probes.
struct TRandom {
  uint64_t State;
  uint32_t Next() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(State >> 33);
  }
  bool Chance(uint32_t perMille) { return Next() % 1000 < perMille; }
};

std::optional<microseconds> RoundTrip(int target, int second, TRandom& random) {
  if (target % 10 == 0 && second % 600 >= 300 && second % 600 < 360) return std::nullopt;
  if (target % 13 == 0 && random.Chance(200)) return std::nullopt;
  if (random.Chance(5)) return std::nullopt;
  if (target % 7 == 0 && second % 300 < 40) return microseconds(350000 + random.Next() % 500000);
  return microseconds(1000 + random.Next() % 49000);
}

std::string KeyOf(int target) {
  char key[32];
  std::snprintf(key, sizeof key, "host-%04d.example.net", target);
  return key;
}

// Probes in time order: second by second, every target once.
std::vector<TProbeOutcome> MakeProbes(const TOptions& options) {
  TRandom random{42};
  const TUtcTime start = system_clock::now();
  std::vector<TProbeOutcome> probes;
  probes.reserve(static_cast<std::size_t>(options.Targets) * options.Seconds);
  for (int second = 0; second < options.Seconds; ++second) {
    for (int target = 0; target < options.Targets; ++target) {
      probes.push_back({start + seconds(second), RoundTrip(target, second, random)});
    }
  }
  return probes;
}

struct TRun {
  double NanosecondsPerProbe;
  int64_t Events;
  int64_t Notifications;
};

TRun RunOnce(const TOptions& options, const std::vector<std::string>& keys,
             const std::vector<TProbeOutcome>& probes, bool withPlanner) {
  steady_clock::time_point simulated = steady_clock::now();
  TNotificationPlanner planner([&] { return simulated; });
  int64_t events = 0;
  int64_t notifications = 0;
  TAlertTracker tracker({}, [&](const TAlertEvent& event) {
    ++events;
    if (!withPlanner) return;
    planner.Add(event);
    notifications += static_cast<int64_t>(planner.Take().size());
  });
  for (int target = 0; target < options.Targets; ++target) {
    tracker.AddTarget(keys[target], {"目标" + std::to_string(target), "组", target % 2 == 0});
  }
  const auto begin = steady_clock::now();
  std::size_t i = 0;
  for (int second = 0; second < options.Seconds; ++second) {
    simulated += 1s;
    for (int target = 0; target < options.Targets; ++target)
      tracker.Probe(keys[target], probes[i++]);
    if (withPlanner) notifications += static_cast<int64_t>(planner.Take().size());
  }
  const auto elapsed = duration<double, std::nano>(steady_clock::now() - begin).count();
  return {elapsed / static_cast<double>(probes.size()), events, notifications};
}

void Report(const char* what, const TOptions& options, std::vector<TRun> runs) {
  std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) {
    return a.NanosecondsPerProbe < b.NanosecondsPerProbe;
  });
  const TRun& median = runs[runs.size() / 2];
  // One probe per target and second: the share of one core is the time per simulated second.
  const double coreShare = median.NanosecondsPerProbe * options.Targets / 1e9 * 100.0;
  std::printf(
      "%-28s %8.1f ns/probe (min %.1f, max %.1f)  %.4f %% of a core  %lld events  %lld "
      "notifications\n",
      what, median.NanosecondsPerProbe, runs.front().NanosecondsPerProbe,
      runs.back().NanosecondsPerProbe, coreShare, static_cast<long long>(median.Events),
      static_cast<long long>(median.Notifications));
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  std::vector<std::string> keys;
  for (int target = 0; target < options.Targets; ++target) keys.push_back(KeyOf(target));
  const std::vector<TProbeOutcome> probes = MakeProbes(options);
  std::printf("%d targets, %d simulated seconds, %zu probes, median of %d runs\n", options.Targets,
              options.Seconds, probes.size(), options.Runs);
  for (const bool withPlanner : {false, true}) {
    std::vector<TRun> runs;
    for (int run = 0; run < options.Runs; ++run) {
      runs.push_back(RunOnce(options, keys, probes, withPlanner));
    }
    Report(withPlanner ? "states + events + planner" : "states + events", options, runs);
  }
  return 0;
}
