#pragma once

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AlertSettings.h"
#include "AlertState.h"
#include "AlertTracker.h"

// Probes written as letters, one per second from a fixed moment:
//   a  answered in 20 ms        S  answered in 812 ms (slow at the default 300 ms)
//   T  answered in exactly 300 ms   U  answered in 300.001 ms
//   x  lost
inline const TUtcTime kEpoch = TUtcTime(std::chrono::seconds(1714552200));  // 2024-05-01 08:30 UTC

inline TUtcTime At(int second) {
  return kEpoch + std::chrono::seconds(second);
}

inline TProbeOutcome ProbeOf(char letter, int second) {
  using std::chrono::microseconds;
  switch (letter) {
    case 'a':
      return {At(second), microseconds(20000)};
    case 'S':
      return {At(second), microseconds(812000)};
    case 'T':
      return {At(second), microseconds(300000)};
    case 'U':
      return {At(second), microseconds(300001)};
    case 'x':
      return {At(second), std::nullopt};
  }
  throw std::invalid_argument(std::string("no probe letter ") + letter);
}

inline std::string Repeat(std::string_view letters, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += letters;
  return out;
}

// A tracker with one target whose events are kept.
struct TTrackedTarget {
  explicit TTrackedTarget(const TAlertThresholds& thresholds = {}, bool notify = true)
      : Tracker(thresholds, [this](const TAlertEvent& event) { Events.push_back(event); }) {
    Tracker.AddTarget(kKey, {"办公室", "总部", notify});
  }

  // Feeds the probes, the first at second `from`.
  void Feed(std::string_view probes, int from = 0) {
    for (std::size_t i = 0; i < probes.size(); ++i) {
      Tracker.Probe(kKey, ProbeOf(probes[i], from + static_cast<int>(i)));
    }
  }

  static constexpr std::string_view kKey = "10.0.0.1";
  std::vector<TAlertEvent> Events;
  TAlertTracker Tracker;
};

// Diagnostic lines from any thread.
class TLineCollector {
 public:
  TLineWriter Writer() {
    return [this](std::string_view line) {
      const std::lock_guard lock(FMutex);
      FLines.emplace_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    const std::lock_guard lock(FMutex);
    return FLines;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FLines;
};
