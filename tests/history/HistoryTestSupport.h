/*
 * Provides shared helpers for the history tests: a fixed Monday start time and a repeatable
 * generator of probe series with noise, single losses and outages. It also provides converters
 * from samples to probes and a maker of state-change events. A polling wait and a clock that tests
 * set by hand complete the set. All are inline, so several test files can include them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "HistoryStore.h"

// 2024-03-04 00:00:00 UTC, a Monday.
inline constexpr int64_t kMonday = 1'709'510'400 * kMicrosPerSecond;

// A probe pattern with noise, single losses with varied statuses and outages of several lengths;
// `seed` makes targets differ.
inline std::vector<THistorySample> ProbePattern(int64_t first, int64_t count, int64_t interval,
                                                uint32_t seed) {
  std::vector<THistorySample> samples;
  // Mixes the seed so that nearby seeds give unrelated series. next() steps a linear congruential
  // generator, so a given seed always yields the same samples.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int outageLeft = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t roll = next() % 1000;
    // A roll below 3 starts an outage of 2 to 13 probes, each with status 11010.
    if (outageLeft == 0 && roll < 3) outageLeft = 2 + static_cast<int>(next() % 12);
    // Times get up to 899 µs of jitter, so a series stays in time order whenever interval exceeds
    // that.
    THistorySample sample{first + i * interval + static_cast<int64_t>(next() % 900), std::nullopt,
                          0};
    if (outageLeft > 0) {
      --outageLeft;
      sample.Status = 11010;
    } else if (roll < 15) {
      // Rolls 3 to 14 give a single loss with statuses 11003 to 11014.
      sample.Status = 11000 + roll;
    } else {
      // Answers take 15 000 to 18 999 µs, plus 200 000 µs when roll is above 990.
      sample.RoundTripMicros = 15'000 + next() % 4'000 + (roll > 990 ? 200'000 : 0);
    }
    samples.push_back(sample);
  }
  return samples;
}

inline THistoryProbe ProbeOf(const std::string& target, const THistorySample& sample) {
  return {target, sample.UtcMicros, sample.RoundTripMicros, sample.Status};
}

inline void RecordAll(THistoryStore& store, const std::string& target,
                      std::span<const THistorySample> samples) {
  for (const THistorySample& sample : samples) store.Record(ProbeOf(target, sample));
}

inline THistoryEvent StateChange(const std::string& target, const std::string& memo,
                                 const std::string& group, int64_t start) {
  THistoryEvent event;
  event.Target = target;
  event.Memo = memo;
  event.Group = group;
  event.OldState = 0;
  event.NewState = 1;
  event.StartUtcMicros = start;
  return event;
}

// Polls `condition` every 10 ms for up to a generous bound; true when it came.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  // A steady clock, so changes to wall time cannot shorten or stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A clock the test moves.
struct TDrivenClock {
  // Atomic, so the test can move it while the store reads it through Function().
  std::atomic<int64_t> Now{kMonday};
  std::function<int64_t()> Function() {
    // Captures this, so the clock must outlive every store given the function.
    return [this] { return Now.load(); };
  }
};
