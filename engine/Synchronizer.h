#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Hands calls from worker threads to the UI thread and waits for them. The UI thread is the one
// that creates the synchronizer. The engine knows no toolkit: the UI layer passes a function that
// makes its event loop call RunPending() soon; it may be called from any thread.
class TSynchronizer {
 public:
  // A patience no one sees on a screen: one frame at 60 Hz.
  static constexpr std::chrono::milliseconds kOneFrame{16};

  using WakeFunction = std::function<void()>;

  // A call handed to the UI thread by a thread that learns of its end in its own way, instead of
  // sleeping in Synchronize until the UI thread wakes it: a worker that has nothing to do before
  // its next deadline need not be woken just to go back to sleep. The owner keeps it alive, and
  // posts it again only after Finished.
  class TPostedCall {
   public:
    virtual void Run() = 0;
    // UI thread, right after Run; `error` is what Run threw, or null. The call's last touch: the
    // synchronizer does not use it afterwards.
    virtual void Finished(std::exception_ptr error) noexcept = 0;

   protected:
    ~TPostedCall() = default;
  };

  // `patience` zero: every posted call wakes the UI thread at once. Above zero, posted calls may
  // wait up to that long while the UI thread is busy with them: after a round that ran calls it
  // looks at the queue again by itself within `patience` (ServiceUntil does; a RunPending that
  // returns more than zero leaves it to its caller), and a post then wakes no one. An idle UI
  // thread is still woken by the first post. Each wake-up is a context switch; a thousand targets
  // post a thousand calls a second.
  explicit TSynchronizer(WakeFunction wakeUiThread = {},
                         std::chrono::milliseconds patience = std::chrono::milliseconds::zero());
  TSynchronizer(const TSynchronizer&) = delete;
  TSynchronizer& operator=(const TSynchronizer&) = delete;

  // Runs `call` on the UI thread and returns when it has finished; an exception it throws is
  // thrown again here. Called on the UI thread itself, it runs the call at once.
  void Synchronize(const std::function<void()>& call);

  // Queues `call` for the UI thread and returns at once. Called on the UI thread itself, it runs
  // the call, and Finished, before it returns.
  void Post(TPostedCall& call);

  // UI thread: runs the calls queued so far; returns how many. With patience, a result above zero
  // means the caller calls it again within the patience: until then no post wakes the UI thread.
  std::size_t RunPending();

  // UI thread: runs queued calls, and nothing else, until `done()` holds. The condition is
  // checked again after each call and whenever Signal() is called.
  void ServiceUntil(const std::function<bool()>& done);

  // As above, but gives up at `deadline`; returns whether `done()` held.
  bool ServiceUntil(const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline);

  // Any thread: makes a waiting ServiceUntil check its condition again.
  void Signal();

  // Any thread: a caller now waits for a call it posted; a patient UI thread looks at once, not
  // at the end of its patience.
  void Hurry();

  bool IsUiThread() const { return std::this_thread::get_id() == FUiThread; }

 private:
  struct TPendingCall;

  // Takes the first queued call, or null; `hold` is locked on return.
  TPostedCall* TakeNext(std::unique_lock<std::mutex>& hold);
  void Run(TPostedCall& call, std::unique_lock<std::mutex>& hold);
  static void RunHere(TPostedCall& call);

  const std::thread::id FUiThread;
  const WakeFunction FWake;
  const std::chrono::milliseconds FPatience;
  // The UI thread has been woken, or looks at the queue again by itself soon: posts need not wake
  // it. Cleared under FLock, after the queue was found empty.
  std::atomic<bool> FWakePosted{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TPostedCall*> FQueue;
};
