/*
 * Turns alert changes into external commands run in the background. ExpandCommand fills each
 * argument's placeholders from the event. Run queues the result under FMutex, and Queue starts
 * worker threads on demand, up to FParallel. Each Work thread takes commands off the queue, and
 * RunOne starts the child, polls it in slices of at most 50 ms and kills it at the timeout or when
 * the runner stops. The destructor sets FStopping, joins every thread and reports the commands
 * still queued.
 */
#include "AlertCommand.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "AlertTexts.h"
#include "NotificationPlanner.h"
#include "platform/ChildProcess.h"

namespace {

using namespace std::chrono;

// Splits the time at midnight: the days give the calendar date and the rest of the day the clock
// time. Fractions of a second are dropped, so 30600.7 seconds after midnight prints as 08:30:00.
std::string UtcText(TUtcTime time) {
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<seconds>(time - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// nullopt marks an unknown name, which Expand leaves as text. A known name with an empty value,
// such as duration without one, still replaces its braces.
std::optional<std::string> Placeholder(std::string_view name, const TAlertEvent& event) {
  if (name == "host") return event.Key;
  if (name == "memo") return event.Memo;
  if (name == "group") return event.Group;
  if (name == "old") return std::string(AlertStateName(event.OldState));
  if (name == "new") return std::string(AlertStateName(event.NewState));
  if (name == "old_code") return std::to_string(AlertStateCode(event.OldState));
  if (name == "new_code") return std::to_string(AlertStateCode(event.NewState));
  if (name == "start") return UtcText(event.Start);
  if (name == "duration") {
    return event.Duration ? std::to_string(duration_cast<seconds>(*event.Duration).count()) : "";
  }
  if (name == "lost") return std::to_string(event.ProbesLost);
  if (name == "detail") return event.Detail;
  if (name == "text") return ChangeText(event);
  return std::nullopt;
}

// Scans once from left to right, so text inserted from the event is never scanned again. Example:
// "a{x{host}" with host "h" first meets the name "x{host", which is unknown. So "a{" is copied and
// the scan resumes at "x{host}", giving "a{xh".
std::string Expand(std::string_view text, const TAlertEvent& event) {
  std::string out;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    // With no '{', open is npos and this search from npos also returns npos, which ends the loop.
    const std::size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    const std::optional<std::string> value =
        Placeholder(text.substr(open + 1, close - open - 1), event);
    // An unknown name is text; its '{' alone is passed over, so a '{' inside it still counts.
    const std::size_t used = value ? close + 1 : open + 1;
    out += text.substr(0, value ? open : used);
    if (value) out += *value;
    text.remove_prefix(used);
  }
  out += text;
  return out;
}

// THow::Unknown, and any value outside the listed cases, falls through to the unknown-end line.
std::string EndLine(const std::string& program, const TChildEnd& end) {
  switch (end.How) {
    case TChildEnd::THow::Exited:
      return CommandExitedLine(program, end.Code);
    case TChildEnd::THow::Signalled:
      return CommandSignalledLine(program, static_cast<int>(end.Code));
    case TChildEnd::THow::Unknown:
      break;
  }
  return CommandEndedUnknownLine(program);
}

}  // namespace

std::vector<std::string> ExpandCommand(const std::vector<std::string>& argvTemplate,
                                       const TAlertEvent& event) {
  std::vector<std::string> argv;
  argv.reserve(argvTemplate.size());
  for (const std::string& argument : argvTemplate) argv.push_back(Expand(argument, event));
  return argv;
}

// A parallel of 0 is raised to 1, so Queue may start at least one worker.
TAlertCommandRunner::TAlertCommandRunner(TAlertCommandSettings settings, TLineWriter report,
                                         std::size_t parallel, std::size_t maxWaiting)
    : FSettings(std::move(settings)),
      FReport(std::move(report)),
      FParallel(std::max<std::size_t>(parallel, 1)),
      FMaxWaiting(maxWaiting) {}

// The queue is taken out under the lock that sets FStopping, so no worker starts a queued command
// afterwards. Commands already running see FStopping in RunOne and are killed. The unrun ones are
// reported only after every thread has joined.
TAlertCommandRunner::~TAlertCommandRunner() {
  std::deque<std::vector<std::string>> unrun;
  {
    const std::lock_guard lock(FMutex);
    FStopping = true;
    unrun.swap(FQueue);
  }
  FWork.notify_all();
  for (std::thread& thread : FThreads) thread.join();
  for (const std::vector<std::string>& argv : unrun) {
    if (FReport) FReport(CommandNotRunAtExitLine(argv.front()));
  }
}

// Nothing is queued without a configured command or for a change that WorthTelling rejects. A
// refusal is reported after the lock is released.
void TAlertCommandRunner::Run(const TAlertEvent& event) {
  if (FSettings.Argv.empty() || !WorthTelling(event)) return;
  std::optional<std::string> refused;
  {
    const std::lock_guard lock(FMutex);
    refused = Queue(ExpandCommand(FSettings.Argv, event));
  }
  if (!refused) {
    FWork.notify_one();
  } else if (FReport) {
    FReport(*refused);
  }
}

std::optional<std::string> TAlertCommandRunner::Queue(std::vector<std::string> argv) {
  // A full queue drops the new command and reports how many are waiting: with the defaults, a
  // command arriving while 256 wait is dropped.
  if (FQueue.size() >= FMaxWaiting) return CommandDroppedLine(argv.front(), FQueue.size());
  FQueue.push_back(std::move(argv));
  // A thread is started only when every one there is busy, up to the limit.
  if (FWaitingThreads > 0 || FThreads.size() >= FParallel) return std::nullopt;
  try {
    FThreads.emplace_back([this] { Work(); });
  } catch (const std::system_error& error) {
    // Out of threads: those there take it in turn; with none, nothing ever would.
    if (FThreads.empty()) {
      const std::string program = FQueue.back().front();
      FQueue.pop_back();
      return CommandNotStartedLine(program, error.what());
    }
  }
  return std::nullopt;
}

bool TAlertCommandRunner::WaitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(FMutex);
  return FIdle.wait_for(lock, timeout, [this] { return FQueue.empty() && FRunning == 0; });
}

// FWaitingThreads counts threads blocked in the wait, which Queue uses to decide whether to start
// another. On FStopping a thread returns even though the destructor has just emptied the queue.
// FIdle is notified when the last running command ends with nothing queued, which wakes
// WaitUntilIdle.
void TAlertCommandRunner::Work() {
  std::unique_lock lock(FMutex);
  for (;;) {
    ++FWaitingThreads;
    FWork.wait(lock, [this] { return FStopping || !FQueue.empty(); });
    --FWaitingThreads;
    if (FStopping) return;
    const std::vector<std::string> argv = std::move(FQueue.front());
    FQueue.pop_front();
    ++FRunning;
    lock.unlock();
    RunOne(argv);
    lock.lock();
    --FRunning;
    if (FQueue.empty() && FRunning == 0) FIdle.notify_all();
  }
}

// Waits in short slices so that the runner's end is noticed at once, not at the timeout.
void TAlertCommandRunner::RunOne(const std::vector<std::string>& argv) {
  // argv has at least one element here, because Run returns before queueing when the settings'
  // Argv is empty.
  const std::string& program = argv.front();
  const auto report = [this](const std::string& line) {
    if (FReport) FReport(line);
  };
  std::unique_ptr<TChildProcess> child;
  try {
    child = std::make_unique<TChildProcess>(argv);
  } catch (const std::exception& error) {
    report(CommandNotStartedLine(program, error.what()));
    return;
  }
  const auto deadline = steady_clock::now() + FSettings.Timeout;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    // The wait is clamped to between 0 and 50 ms. Once the deadline has passed it becomes 0, and
    // the deadline check below fires after that poll.
    const std::optional<TChildEnd> end = child->WaitFor(std::clamp(left, 0ms, 50ms));
    if (end) {
      report(EndLine(program, *end));
      return;
    }
    if (FStopping) {
      child->Kill();
      report(CommandStoppedAtExitLine(program));
      return;
    }
    if (steady_clock::now() >= deadline) {
      child->Kill();
      report(CommandTimedOutLine(program, FSettings.Timeout.count()));
      return;
    }
  }
}
