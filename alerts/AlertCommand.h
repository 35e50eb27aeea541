#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlertSettings.h"
#include "AlertTracker.h"

// The argument vector for one change: each argument of `argvTemplate` with its placeholders
// replaced, in one pass, so that a memo holding "{host}" stays as it is:
//   {host}        the target key          {memo}, {group}   the target's names
//   {old}, {new}  the states' names       {old_code}, {new_code}   their codes (0 … 4)
//   {start}       when the new state began, UTC, "2024-05-01T08:30:00Z"
//   {duration}    how long the old state lasted, whole seconds; empty out of 未知
//   {lost}        probes lost during an ended outage
//   {detail}      the degraded state's figures ("平均 812 ms")
//   {text}        what a notification says ("恢复，中断了 3 分 12 秒")
// Any other text in braces is left as it is.
std::vector<std::string> ExpandCommand(const std::vector<std::string>& argvTemplate,
                                       const TAlertEvent& event);

// Runs the command of the settings for each change worth telling (WorthTelling), in the
// background: Run only queues it, so a slow or stuck command never holds up the caller. At most
// `parallel` commands run at once; beyond `maxWaiting` queued ones a change is dropped. Each end
// is one line to `report`: the exit status, a command that could not start, one killed after
// its timeout, one still running when the runner is destroyed (it is killed then, so that the
// program ends at once), one still queued then (it is not run).
class TAlertCommandRunner {
 public:
  TAlertCommandRunner(TAlertCommandSettings settings, TLineWriter report, std::size_t parallel = 4,
                      std::size_t maxWaiting = 256);
  ~TAlertCommandRunner();
  TAlertCommandRunner(const TAlertCommandRunner&) = delete;
  TAlertCommandRunner& operator=(const TAlertCommandRunner&) = delete;

  void Run(const TAlertEvent& event);

  // Waits until nothing is queued or running; false when `timeout` passed first.
  bool WaitUntilIdle(std::chrono::milliseconds timeout);

 private:
  // Under FMutex: queues a command; the line to report when it cannot be.
  std::optional<std::string> Queue(std::vector<std::string> argv);
  void Work();
  void RunOne(const std::vector<std::string>& argv);

  const TAlertCommandSettings FSettings;
  const TLineWriter FReport;
  const std::size_t FParallel;
  const std::size_t FMaxWaiting;

  std::mutex FMutex;  // guards everything below but FStopping
  std::condition_variable FWork;
  std::condition_variable FIdle;
  std::deque<std::vector<std::string>> FQueue;
  std::size_t FRunning = 0;
  std::size_t FWaitingThreads = 0;
  std::vector<std::thread> FThreads;
  std::atomic<bool> FStopping{false};
};
