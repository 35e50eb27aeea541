#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

// A sleep that other threads cut short, for a thread that sleeps to a deadline once a round and is
// woken early only now and then. On Linux it is a futex on a counter: the sleep is one system call
// and leaves nothing behind, where a condition variable's mutex comes back contended from every
// wait and its unlock costs one more call each time. Elsewhere a mutex and a condition variable.
class TWakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  TWakeSignal();
  ~TWakeSignal();
  TWakeSignal(const TWakeSignal&) = delete;
  TWakeSignal& operator=(const TWakeSignal&) = delete;

  // Sleeps until Done() holds or the deadline (time_point::max(): none) has passed, and says
  // whether Done() holds. Done() reads atomics that Wake()'s callers set before they wake.
  template <class Done>
  bool WaitUntil(Clock::time_point deadline, Done done) {
    for (;;) {
      const uint32_t seen = FWakes.load();
      if (done()) return true;
      if (!SleepUntil(seen, deadline)) return done();
    }
  }
  template <class Done>
  void Wait(Done done) {
    WaitUntil(Clock::time_point::max(), done);
  }

  // Any thread, after it changed what a sleeper's Done() reads: wakes every sleeper.
  void Wake();

 private:
  // Sleeps unless a Wake() came after `seen` was read; false once the deadline has passed.
  bool SleepUntil(uint32_t seen, Clock::time_point deadline);

  std::atomic<uint32_t> FWakes{0};
  struct TState;  // what the platform's sleep needs beside the counter, if anything
  std::unique_ptr<TState> FState;
};

// The calling thread's timed sleeps may end up to `slack` after their time, and the system then
// wakes the sleepers whose times fall together with one timer interrupt instead of one each: with
// a thousand workers due in the same few milliseconds (a list loaded at start), that interrupt and
// its wake-up were a quarter of a probe's CPU. A sleep never ends early; where the system's timers
// are coarser than `slack` anyway, nothing changes.
void LetSleepsEndLate(std::chrono::microseconds slack);
