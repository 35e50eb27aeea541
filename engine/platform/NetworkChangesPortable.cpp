#include <condition_variable>
#include <mutex>

#include "NetworkChanges.h"

// Windows tells of address changes through iphlpapi's NotifyAddrChange, but that library is
// loaded by name at run time here and never linked; without it a retry waits for its deadline.
struct TNetworkChangeWait::TState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Woken = false;
};

TNetworkChangeWait::TNetworkChangeWait() : FState(std::make_unique<TState>()) {}

TNetworkChangeWait::~TNetworkChangeWait() = default;

void TNetworkChangeWait::Wake() {
  std::lock_guard<std::mutex> hold(FState->Lock);
  FState->Woken = true;
  FState->Changed.notify_all();
}

TNetworkChangeWait::TReason TNetworkChangeWait::WaitUntil(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(FState->Lock);
  const auto woken = [this] { return FState->Woken; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    FState->Changed.wait(hold, woken);
  } else if (!FState->Changed.wait_until(hold, deadline, woken)) {
    return TReason::Deadline;
  }
  FState->Woken = false;
  return TReason::Woken;
}
