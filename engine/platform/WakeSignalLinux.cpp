#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "WakeSignal.h"

// The futex word is the counter itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

struct TWakeSignal::TState {};

TWakeSignal::TWakeSignal() = default;

TWakeSignal::~TWakeSignal() = default;

void TWakeSignal::Wake() {
  FWakes.fetch_add(1);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&FWakes), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

bool TWakeSignal::SleepUntil(uint32_t seen, Clock::time_point deadline) {
  timespec until{};
  timespec* limit = nullptr;
  if (deadline != Clock::time_point::max()) {
    if (Clock::now() >= deadline) return false;
    // steady_clock is CLOCK_MONOTONIC here, the clock FUTEX_WAIT_BITSET measures an absolute
    // deadline by: the sleep ends at the deadline itself, or within the thread's timer slack.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    until.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    limit = &until;
  }
  const long slept =
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&FWakes), FUTEX_WAIT_BITSET_PRIVATE, seen,
                limit, nullptr, FUTEX_BITSET_MATCH_ANY);
  return slept == 0 || errno != ETIMEDOUT;
}

void LetSleepsEndLate(std::chrono::microseconds slack) {
  ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack.count()) * 1000UL);
}
