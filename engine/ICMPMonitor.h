#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EchoService.h"
#include "EngineError.h"
#include "PingStatistics.h"
#include "Synchronizer.h"
#include "platform/WakeSignal.h"

class TICMPMonitor;
struct TProbeFamily;
struct TProbeDestination;

// Raised on the UI thread after every probe round of a target. `Stats` is the target's live
// record, valid for the duration of the call; a handler that keeps the figures copies it.
using TStatusUpdateEvent =
    std::function<void(TICMPMonitor* Sender, const std::string& Host, const std::string& Note,
                       const TPingStatistics& Stats)>;

// One counted probe (answered or lost), for whatever keeps more than the figures: the history,
// the alert states, the metrics. The figures themselves keep whole milliseconds.
struct TProbeResult {
  std::chrono::system_clock::time_point SentAt;  // when the request left
  bool Answered = false;
  uint64_t RoundTripMicros =
      0;                // answered probes: from the kernel's receive stamp where it has one
  uint32_t Status = 0;  // the reply's status, or why none came (IpStatus numbers)
};

// Raised on the UI thread right after TStatusUpdateEvent, in the same hand-off, for a round that
// counted a probe; `Stats` is the same live record.
using TProbeResultEvent =
    std::function<void(TICMPMonitor* Sender, const std::string& Host, const std::string& Note,
                       const TPingStatistics& Stats, const TProbeResult& Probe)>;

// The worker of one target: one echo request per interval, the probe update, the notification.
// Only the monitor creates, starts, stops and frees it.
class TMonitorThread {
 public:
  // Throws TEngineError (EngineTexts::InvalidHost) when DstIP is empty; nothing runs then.
  TMonitorThread(TICMPMonitor& Monitor, const std::string& Host, const std::string& DstIP,
                 uint32_t Interval, uint32_t Timeout, bool IsIPv6, const std::string& Note);
  ~TMonitorThread();
  TMonitorThread(const TMonitorThread&) = delete;
  TMonitorThread& operator=(const TMonitorThread&) = delete;

  const std::string& IP() const { return FIP; }
  const std::string& Host() const { return FHost; }
  bool IsIPv6() const { return FIsIPv6; }
  const std::string& Note() const { return FNote; }
  // A copy of the history, oldest first, taken under the monitor's statistics lock.
  std::vector<int32_t> LatencyHistory() const;

 private:
  friend class TICMPMonitor;

  void Start();
  // Tells the worker to end; a probe waiting for its reply stops waiting at once.
  void Terminate();
  bool Finished() const { return FFinished.load(); }
  void Join();

  void Execute();
  void WaitForDeadline(std::chrono::steady_clock::time_point deadline);
  // One probe round: send, wait, count, tell the diagnostic channel. False when a stop cut the
  // probe short: it has no outcome to count or to tell.
  bool PingIPv4();
  bool PingIPv6();
  bool Ping(const TProbeFamily& family);
  // Hands the round's notification to the UI thread and waits for it to end, and then for
  // `nextDeadline`, in one sleep; a handler that fails ends the wait at once and is thrown here.
  void NotifyStatus(std::chrono::steady_clock::time_point nextDeadline);
  void RunNotification();
  void CountProbe(std::chrono::system_clock::time_point sentAt, const TEchoReply& reply,
                  bool answered);

  std::string FHost;
  std::string FIP;
  uint32_t FInterval;
  uint32_t FTimeout;
  TPingStatistics FStatistics;
  TICMPMonitor& FMonitor;
  bool FIsIPv6;
  std::string FNote;
  TLatencyHistory FLatencyHistory;
  // FIP as the echo service takes it; made at the first probe.
  std::unique_ptr<TProbeDestination> FDestination;
  // The round's counted probe, if it counted one; this worker's own until it is notified.
  std::optional<TProbeResult> FLastProbe;

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  TProbeCancel FCancel;
  // UI thread only: the worker is being stopped (point 3 at TICMPMonitor).
  bool FRemoving = false;
  // UI thread only: its notification's handler is running, further down the UI thread's stack.
  bool FInNotification = false;

  // The round's notification as handed to the UI thread. Its end wakes the worker only when the
  // worker waits for nothing else (its deadline has passed, or it is stopping) or the handler
  // failed: otherwise the worker finds it ended when its deadline wakes it.
  struct TNotification final : TSynchronizer::TPostedCall {
    TMonitorThread& Owner;
    explicit TNotification(TMonitorThread& owner) : Owner(owner) {}
    void Run() override { Owner.RunNotification(); }
    void Finished(std::exception_ptr error) noexcept override;
  };
  TNotification FNotification{*this};

  // Where the round's notification is: not handed over (or ended), handed over, handed over
  // while the worker sleeps until it ends, or ended by a handler that failed. An atomic, not a
  // field under a lock: most notifications end while the worker sleeps until its deadline, and
  // their end then takes no lock and wakes no one.
  enum TNotificationState : uint8_t {
    kNotificationEnded,
    kNotificationPending,
    kNotificationAwaited,
    kNotificationFailed
  };
  std::atomic<uint8_t> FNotificationState{kNotificationEnded};
  // Wakes the worker for its stop, a failed handler and an awaited notification's end; its
  // deadline ends its sleep by itself.
  TWakeSignal FWake;
  // The failed handler's exception: set by the UI thread before the state says failed, taken by
  // the worker after it has seen that.
  std::exception_ptr FNotificationError;
  std::chrono::steady_clock::time_point FStarted;  // the schedule's origin
  std::thread FThread;
};

// The front of the ping engine: the registry of targets and their workers. Every public
// operation is meant for the UI thread, the thread that owns `Ui`.
//
// Concurrency (stated here only):
// 1. Two locks. The thread-list lock (FThreads.Lock) guards the list of workers and keeps each
//    listed worker alive while held; the statistics lock FCS guards every target's record
//    (TPingStatistics) and history. Where both are held the thread-list lock comes first. Of the
//    monitor's locks a worker takes only FCS, for one probe update at a time, and never holds it
//    while it waits.
// 2. Notifications run on the UI thread while their worker waits. A join on the UI thread
//    (StopAndJoin) keeps running the queued notifications, so the worker it waits for can end.
// 3. A handler run during that join runs inside the call that holds the thread-list lock, on the
//    same thread, and may call any public operation: hence the lock is re-entrant. Re-entry is
//    safe because
//    - a worker being stopped is marked (`FRemoving`) before any join: another removal skips it
//      and an addition of its key starts a new worker, so nothing is joined or freed twice;
//    - a handler that removes its own target cannot wait for that worker, which waits for the
//      handler: the worker is told to stop and set aside (FRetired), joined once it has ended;
//    - handlers are called through a copy of their holder, so one may replace itself;
//    - a worker stays listed until its join ends: look-ups made meanwhile still find it.
// 4. Stops never wait for a reply: Terminate cancels the probe's wait (TProbeCancel).
class TICMPMonitor {
 public:
  // `Echo` defaults to the platform's echo service.
  explicit TICMPMonitor(TSynchronizer& Ui, std::shared_ptr<TEchoService> Echo = nullptr);
  ~TICMPMonitor();
  TICMPMonitor(const TICMPMonitor&) = delete;
  TICMPMonitor& operator=(const TICMPMonitor&) = delete;

  const TStatusUpdateEvent& OnStatusUpdate() const;
  void SetOnStatusUpdate(TStatusUpdateEvent handler);
  void SetOnProbeResult(TProbeResultEvent handler);

  void AddTarget(const std::string& Host, uint32_t Interval, uint32_t Timeout,
                 const std::string& Note);
  // AddTarget's steps after the resolution, for callers that resolved `Host` already
  // (ResolveHostNameEx, on a thread of their own). True when it registered a new target; false
  // when the key was monitored already.
  bool AddResolvedTarget(const std::string& Host, const std::vector<std::string>& Addresses,
                         uint32_t Interval, uint32_t Timeout, const std::string& Note);
  void RemoveTarget(const std::string& Host);

  // The registry's queries. Part of the monitor's interface whether or not the window calls them
  // today (the agent, the tests and later windows do).
  void DebugThreadList();
  TPingStatistics GetStatistics(const std::string& Host);
  // The keys in order of addition; `IncludeNotes` is accepted and changes nothing.
  void GetAllTargets(std::vector<std::string>& Targets, bool IncludeNotes);
  static bool IsValidIPv4Address(const std::string& IP);
  static bool IsValidIPv6Address(const std::string& IP);
  std::vector<TPingStatistics> GetAllStatistics();
  TMonitorThread* FindThread(const std::string& Host);
  static std::vector<std::string> ResolveHostNameEx(const std::string& HostName);
  void EditTarget(const std::string& Host, const std::string& NewNote);
  void ResetStatistics(const std::string& Host);
  void ResetAllStatistics();

 private:
  friend class TMonitorThread;

  // The registered workers in order of addition, and the thread-list lock.
  struct TThreadList {
    std::recursive_mutex Lock;
    std::vector<std::unique_ptr<TMonitorThread>> Items;
  };

  void StopAndJoin(TMonitorThread& thread);
  // The first registered worker of the key that is not being stopped already, or null.
  TMonitorThread* FindNotRemoving(const std::string& Host);
  std::unique_ptr<TMonitorThread> TakeOut(TMonitorThread* thread);
  void JoinRetiredThatEnded();

  TThreadList FThreads;
  // Workers stopped from their own notification, to be joined once they have ended.
  std::vector<std::unique_ptr<TMonitorThread>> FRetired;
  bool FDestroying = false;
  std::shared_ptr<const TStatusUpdateEvent> FOnStatusUpdate;
  std::shared_ptr<const TProbeResultEvent> FOnProbeResult;
  mutable std::mutex FCS;  // the statistics lock
  TSynchronizer& FUi;
  std::shared_ptr<TEchoService> FEcho;
};
