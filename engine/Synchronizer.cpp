#include "Synchronizer.h"

#include <algorithm>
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

TSynchronizer::TSynchronizer(WakeFunction wakeUiThread, std::chrono::milliseconds patience)
    : FUiThread(std::this_thread::get_id()), FWake(std::move(wakeUiThread)), FPatience(patience) {}

void TSynchronizer::Synchronize(const std::function<void()>& call) {
  if (IsUiThread()) {
    call();
    return;
  }
  TPendingCall pending(*this, call);
  Post(pending);
  Hurry();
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
  const bool patient = FPatience.count() > 0;
  // A patient UI thread that was woken already, or looks again soon, finds the call unasked.
  if (patient && FWakePosted.exchange(true)) return;
  // After the unlock: a UI thread woken while we still held the lock would only sleep again on it.
  FChanged.notify_all();
  // One wake-up is enough for any number of queued calls until RunPending starts draining.
  if (FWake && (patient || !FWakePosted.exchange(true))) FWake();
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

std::size_t TSynchronizer::RunPending() {
  if (FPatience.count() == 0) FWakePosted.store(false);
  std::unique_lock<std::mutex> hold(FLock);
  // Only the calls queued before we started: a worker that queues again at once waits for the
  // next round instead of starving the event loop.
  std::size_t budget = FQueue.size();
  std::size_t ran = 0;
  while (budget-- > 0) {
    TPostedCall* next = TakeNext(hold);
    if (!next) break;
    Run(*next, hold);
    ++ran;
  }
  // Under the lock and with the queue seen empty: the next post wakes the UI thread again.
  if (FPatience.count() > 0 && ran == 0 && FQueue.empty()) FWakePosted.store(false);
  return ran;
}

void TSynchronizer::ServiceUntil(const std::function<bool()>& done) {
  ServiceUntil(done, std::chrono::steady_clock::time_point::max());
}

bool TSynchronizer::ServiceUntil(const std::function<bool()>& done,
                                 std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(FLock);
  // A patient UI thread leaving here looks at the queue no more: the next post must wake it, and
  // calls that came meanwhile without waking it are its event loop's at once.
  const auto leave = [&](bool result) {
    if (FPatience.count() == 0) return result;
    if (FQueue.empty()) {
      FWakePosted.store(false);
      return result;
    }
    FWakePosted.store(true);
    hold.unlock();
    if (FWake) FWake();
    return result;
  };
  bool ran = false;
  for (;;) {
    if (done()) return leave(true);
    if (TPostedCall* next = TakeNext(hold)) {
      Run(*next, hold);
      ran = true;
      continue;
    }
    auto wakeAt = deadline;
    if (FPatience.count() > 0) {
      if (ran) {
        // More are likely on their way: look again after the patience, unasked.
        FWakePosted.store(true);
        wakeAt = std::min(deadline, std::chrono::steady_clock::now() + FPatience);
        ran = false;
      } else {
        FWakePosted.store(false);  // nothing came for a while: the next post wakes us
      }
    }
    if (wakeAt == std::chrono::steady_clock::time_point::max()) {
      FChanged.wait(hold);
    } else if (FChanged.wait_until(hold, wakeAt) == std::cv_status::timeout && wakeAt == deadline) {
      return leave(done());
    }
  }
}

void TSynchronizer::Hurry() {
  if (FPatience.count() == 0) return;  // it was woken for the post already
  Signal();
  if (FWake) FWake();
}

void TSynchronizer::Signal() {
  std::lock_guard<std::mutex> hold(FLock);
  FChanged.notify_all();
}
