/*
 * Reads the calling thread's CPU clock as one count of nanoseconds.
 */
#include <time.h>

#include "ThreadCpuTime.h"

double ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}
