// How late this machine wakes a lone thread that sleeps to a deadline: the floor under every
// schedule error the benchmark measures. A virtual machine's timers may fire milliseconds late
// now and then, which no program that sleeps between its probes can make up for.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Commands.h"
#include "Options.h"

int RunSleeps(int argc, char** argv) {
  const TOptions options(argc, argv, {"period-us", "count"}, {});
  const long periodNs = static_cast<long>(options.Number("period-us", 1000) * 1000);
  const auto count = static_cast<std::size_t>(options.Number("count", 5000));
  if (periodNs <= 0 || count == 0) throw std::invalid_argument("period and count must be positive");
  std::vector<double> late;  // ms
  late.reserve(count);
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (std::size_t i = 0; i < count; ++i) {
    deadline.tv_nsec += periodNs;
    deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
    deadline.tv_nsec %= 1'000'000'000;
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    late.push_back(static_cast<double>((now.tv_sec - deadline.tv_sec) * 1'000'000'000LL +
                                       (now.tv_nsec - deadline.tv_nsec)) /
                   1e6);
  }
  std::sort(late.begin(), late.end());
  const auto at = [&](double q) {
    return late[std::min(late.size() - 1, static_cast<std::size_t>(q * late.size()))];
  };
  std::printf(
      "sleeps to a deadline every %.3f ms, %zu of them: late by median %.3f ms, p99 %.3f, "
      "p99.9 %.3f, max %.3f; %zu over 2 ms\n",
      periodNs / 1e6, count, at(0.5), at(0.99), at(0.999), late.back(),
      static_cast<std::size_t>(
          std::count_if(late.begin(), late.end(), [](double v) { return v > 2; })));
  return 0;
}
