#include "Synchronizer.h"

#include <exception>

struct TSynchronizer::TPendingCall {
  const std::function<void()>* call = nullptr;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable finished;
};

TSynchronizer::TSynchronizer(WakeFunction wakeUiThread)
    : FUiThread(std::this_thread::get_id()), FWake(std::move(wakeUiThread)) {}

void TSynchronizer::Synchronize(const std::function<void()>& call) {
  if (IsUiThread()) {
    call();
    return;
  }
  TPendingCall pending;
  pending.call = &call;
  std::unique_lock<std::mutex> hold(FLock);
  FQueue.push_back(&pending);
  FChanged.notify_all();
  hold.unlock();
  // One wake-up is enough for any number of queued calls until RunPending starts draining.
  if (FWake && !FWakePosted.exchange(true)) FWake();
  hold.lock();
  pending.finished.wait(hold, [&] { return pending.done; });
  hold.unlock();
  if (pending.error) std::rethrow_exception(pending.error);
}

TSynchronizer::TPendingCall* TSynchronizer::TakeNext(std::unique_lock<std::mutex>& hold) {
  (void)hold;
  if (FQueue.empty()) return nullptr;
  TPendingCall* next = FQueue.front();
  FQueue.pop_front();
  return next;
}

void TSynchronizer::Run(TPendingCall& pending, std::unique_lock<std::mutex>& hold) {
  hold.unlock();
  std::exception_ptr error;
  try {
    (*pending.call)();
  } catch (...) {
    error = std::current_exception();  // handed back to the waiting worker
  }
  hold.lock();
  pending.error = error;
  pending.done = true;
  pending.finished.notify_one();
}

void TSynchronizer::RunPending() {
  FWakePosted.store(false);
  std::unique_lock<std::mutex> hold(FLock);
  // Only the calls queued before we started: a worker that queues again at once waits for the
  // next round instead of starving the event loop.
  std::size_t budget = FQueue.size();
  while (budget-- > 0) {
    TPendingCall* next = TakeNext(hold);
    if (!next) break;
    Run(*next, hold);
  }
}

void TSynchronizer::ServiceUntil(const std::function<bool()>& done) {
  ServiceUntil(done, std::chrono::steady_clock::time_point::max());
}

bool TSynchronizer::ServiceUntil(const std::function<bool()>& done,
                                 std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(FLock);
  for (;;) {
    if (done()) return true;
    if (TPendingCall* next = TakeNext(hold)) {
      Run(*next, hold);
      continue;
    }
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      FChanged.wait(hold);
    } else if (FChanged.wait_until(hold, deadline) == std::cv_status::timeout) {
      return done();
    }
  }
}

void TSynchronizer::Signal() {
  std::lock_guard<std::mutex> hold(FLock);
  FChanged.notify_all();
}
