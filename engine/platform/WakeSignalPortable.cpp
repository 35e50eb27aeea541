/*
 * Implements the wake signal with a mutex and a condition variable. Wake bumps the counter under
 * the lock and notifies every sleeper. SleepUntil waits until the counter differs from the value
 * its caller read before checking Done(), or until the deadline passes.
 */
#include <condition_variable>
#include <mutex>

#include "WakeSignal.h"

struct TWakeSignal::TState {
  std::mutex Lock;
  std::condition_variable Woken;
};

TWakeSignal::TWakeSignal() : FState(std::make_unique<TState>()) {}

TWakeSignal::~TWakeSignal() = default;

void TWakeSignal::Wake() {
  {
    // Under the lock: a sleeper between its check and its wait would miss the wake-up otherwise.
    std::lock_guard<std::mutex> hold(FState->Lock);
    FWakes.fetch_add(1);
  }
  FState->Woken.notify_all();
}

bool TWakeSignal::SleepUntil(uint32_t seen, Clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(FState->Lock);
  const auto woken = [this, seen] { return FWakes.load() != seen; };
  if (deadline == Clock::time_point::max()) {
    FState->Woken.wait(hold, woken);
    return true;
  }
  return FState->Woken.wait_until(hold, deadline, woken);
}

void LetSleepsEndLate(std::chrono::microseconds) {}
