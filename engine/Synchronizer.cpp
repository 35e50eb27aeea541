#include "Synchronizer.h"

#include <exception>
#include <utility>

// Synchronize's call: the caller sleeps on `finished` until the UI thread has run it.
struct TSynchronizer::TPendingCall final : TSynchronizer::TPostedCall {
  TSynchronizer& owner;
  const std::function<void()>& call;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable finished;

  TPendingCall(TSynchronizer& o, const std::function<void()>& c) : owner(o), call(c) {}
  void Run() override { call(); }
  void Finished(std::exception_ptr failure) noexcept override {
    // Under the lock: the caller may return, and free this, as soon as it sees `done`.
    std::lock_guard<std::mutex> hold(owner.FLock);
    error = std::move(failure);
    done = true;
    finished.notify_one();
  }
};

TSynchronizer::TSynchronizer(WakeFunction wakeUiThread)
    : FUiThread(std::this_thread::get_id()), FWake(std::move(wakeUiThread)) {}

void TSynchronizer::Synchronize(const std::function<void()>& call) {
  if (IsUiThread()) {
    call();
    return;
  }
  TPendingCall pending(*this, call);
  Post(pending);
  std::unique_lock<std::mutex> hold(FLock);
  pending.finished.wait(hold, [&] { return pending.done; });
  hold.unlock();
  if (pending.error) std::rethrow_exception(pending.error);
}

void TSynchronizer::Post(TPostedCall& call) {
  if (IsUiThread()) {
    RunHere(call);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(FLock);
    FQueue.push_back(&call);
  }
  // After the unlock: a UI thread woken while we still held the lock would only sleep again on it.
  FChanged.notify_all();
  // One wake-up is enough for any number of queued calls until RunPending starts draining.
  if (FWake && !FWakePosted.exchange(true)) FWake();
}

TSynchronizer::TPostedCall* TSynchronizer::TakeNext(std::unique_lock<std::mutex>& hold) {
  (void)hold;
  if (FQueue.empty()) return nullptr;
  TPostedCall* next = FQueue.front();
  FQueue.pop_front();
  return next;
}

void TSynchronizer::RunHere(TPostedCall& call) {
  std::exception_ptr error;
  try {
    call.Run();
  } catch (...) {
    error = std::current_exception();  // handed back to the call's owner
  }
  // Moved, so that no reference stays on this thread: the caller may free the exception as soon
  // as it has seen it.
  call.Finished(std::move(error));
}

void TSynchronizer::Run(TPostedCall& call, std::unique_lock<std::mutex>& hold) {
  hold.unlock();
  RunHere(call);
  hold.lock();
}

void TSynchronizer::RunPending() {
  FWakePosted.store(false);
  std::unique_lock<std::mutex> hold(FLock);
  // Only the calls queued before we started: a worker that queues again at once waits for the
  // next round instead of starving the event loop.
  std::size_t budget = FQueue.size();
  while (budget-- > 0) {
    TPostedCall* next = TakeNext(hold);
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
    if (TPostedCall* next = TakeNext(hold)) {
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
