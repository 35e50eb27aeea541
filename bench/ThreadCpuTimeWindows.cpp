/*
 * Sums the calling thread's kernel and user times, each a FILETIME of two 32-bit halves counting
 * 100 ns ticks, into nanoseconds.
 */
#include <windows.h>

#include <cstdint>

#include "ThreadCpuTime.h"

double ThreadCpuNanoseconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 100.0;  // 100 ns units
}
