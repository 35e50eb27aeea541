#include "PendingTargets.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "HostMatch.h"
#include "ICMPMonitor.h"
#include "platform/NetworkChanges.h"

namespace {

using Clock = std::chrono::steady_clock;

// A network that has just changed is seldom usable at once (addresses before routes, routes
// before the resolver's file): the retry waits this long after the last change it heard of.
constexpr std::chrono::seconds kSettleAfterChange{2};

bool NeedsNoResolver(const std::string& host) {
  return TICMPMonitor::IsValidIPv4Address(host) || TICMPMonitor::IsValidIPv6Address(host);
}

TResolveFunction OrDefault(TResolveFunction resolve) {
  return resolve ? std::move(resolve) : TResolveFunction(&TICMPMonitor::ResolveHostNameEx);
}

}  // namespace

struct TPendingTargets::TEntry {
  TPendingTarget Target;
  bool Resolving = false;      // asked of the background thread, no answer yet
  bool Failed = false;         // its first failure has been told
  bool WithoutThread = false;  // its last failure was the want of a thread
};

// Everything the background thread touches; it keeps its own reference, so that the owner can
// go without waiting for a resolution in progress.
//
// The thread's loop, in order: a stop ends it; a queued name is resolved (outside the lock) and
// its result handed over; a retry that is due is handed over; else it sleeps until the retry's
// time, a wake-up or a network change. A change moves an armed retry forward; one heard while
// none is armed makes the next one come early.
struct TPendingTargets::TShared {
  std::mutex Lock;  // everything below but Wake
  bool Stopped = false;
  std::deque<std::string> Requests;
  std::deque<std::pair<std::string, std::vector<std::string>>> Results;
  std::optional<Clock::time_point> RetryAt;
  bool RetryDue = false;
  bool ChangedMeanwhile = false;
  TResolveFunction Resolve;
  TNetworkChangeWait Waiter;

  // Held only while the owner is called, and by the owner to end the calls: the call may take
  // locks of the owner's (its event loop's), so Lock is never held with it.
  std::mutex WakeLock;
  bool OwnerGone = false;
  std::function<void()> Wake;

  void TellOwner() {
    std::lock_guard<std::mutex> hold(WakeLock);
    if (!OwnerGone && Wake) Wake();
  }

  static void Run(const std::shared_ptr<TShared>& self) {
    std::unique_lock<std::mutex> hold(self->Lock);
    while (!self->Stopped) {
      if (!self->Requests.empty()) {
        const std::string host = std::move(self->Requests.front());
        self->Requests.pop_front();
        hold.unlock();
        std::vector<std::string> addresses = self->Resolve(host);
        hold.lock();
        self->Results.emplace_back(host, std::move(addresses));
        hold.unlock();
        self->TellOwner();
        hold.lock();
        continue;
      }
      if (self->RetryAt && Clock::now() >= *self->RetryAt) {
        self->RetryAt.reset();
        self->RetryDue = true;
        hold.unlock();
        self->TellOwner();
        hold.lock();
        continue;
      }
      const Clock::time_point deadline = self->RetryAt.value_or(Clock::time_point::max());
      hold.unlock();
      const auto reason = self->Waiter.WaitUntil(deadline);
      hold.lock();
      if (reason == TNetworkChangeWait::TReason::NetworkChanged) self->NetworkChanged();
    }
  }

  void NetworkChanged() {
    const Clock::time_point soon = Clock::now() + kSettleAfterChange;
    if (RetryAt) {
      RetryAt = std::min(*RetryAt, soon);
    } else {
      ChangedMeanwhile = true;
    }
  }
};

TPendingTargets::TPendingTargets(TICMPMonitor& Monitor, std::function<void()> Wake, TEvents Events,
                                 std::chrono::milliseconds RetryInterval, TResolveFunction Resolve)
    : FMonitor(Monitor),
      FEvents(std::move(Events)),
      FRetryInterval(RetryInterval),
      FShared(std::make_shared<TShared>()) {
  FShared->Wake = std::move(Wake);
  FShared->Resolve = OrDefault(std::move(Resolve));
  // Made before any worker, so that a system short of threads gives this one first. Without it
  // names are resolved on the owner's thread (see Start) and nothing is retried.
  try {
    std::thread(&TShared::Run, FShared).detach();
  } catch (const std::system_error&) {
    FShared->Stopped = true;
  }
}

TPendingTargets::~TPendingTargets() {
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    FShared->Stopped = true;
  }
  {
    // Waits for a call to the owner in progress, so that none comes after this returns.
    std::lock_guard<std::mutex> hold(FShared->WakeLock);
    FShared->OwnerGone = true;
  }
  FShared->Waiter.Wake();
}

void TPendingTargets::Start(TPendingTarget Target) {
  FEntries.push_back(TEntry{std::move(Target)});
  const std::string host = FEntries.back().Target.Host;
  bool background = false;
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    background = !FShared->Stopped && !NeedsNoResolver(host);
  }
  if (background) {
    FEntries.back().Resolving = true;
    RequestResolution({host});
    return;
  }
  std::vector<std::function<void()>> tell;
  Attempt(FEntries.back(), TICMPMonitor::ResolveHostNameEx(host), tell);
  ArmRetry();
  for (const auto& event : tell) event();
}

void TPendingTargets::Remove(const std::string& Host) {
  std::erase_if(FEntries, [&](const TEntry& entry) { return SameHost(entry.Target.Host, Host); });
  std::lock_guard<std::mutex> hold(FShared->Lock);
  std::erase_if(FShared->Requests, [&](const std::string& host) { return SameHost(host, Host); });
}

bool TPendingTargets::Contains(const std::string& Host) const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [&](const TEntry& entry) { return SameHost(entry.Target.Host, Host); });
}

std::size_t TPendingTargets::Count() const {
  return FEntries.size();
}

std::size_t TPendingTargets::CountWithoutThread() const {
  return static_cast<std::size_t>(std::count_if(
      FEntries.begin(), FEntries.end(), [](const TEntry& entry) { return entry.WithoutThread; }));
}

void TPendingTargets::DeliverResults() {
  std::deque<std::pair<std::string, std::vector<std::string>>> results;
  bool retry = false;
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    results.swap(FShared->Results);
    retry = std::exchange(FShared->RetryDue, false);
  }
  std::vector<std::function<void()>> tell;
  for (const auto& [host, addresses] : results) Apply(host, addresses, tell);
  if (retry) Retry(tell);
  ArmRetry();
  // Told last: a handler may call back into this object or the monitor.
  for (const auto& event : tell) event();
}

// Every target that waits for nothing is tried again: numeric ones here and now, names through
// the background thread, in list order.
void TPendingTargets::Retry(std::vector<std::function<void()>>& Tell) {
  std::vector<std::string> names;
  std::vector<std::string> numeric;
  for (TEntry& entry : FEntries) {
    if (entry.Resolving) continue;
    entry.Resolving = true;
    (NeedsNoResolver(entry.Target.Host) ? numeric : names).push_back(entry.Target.Host);
  }
  RequestResolution(names);
  for (const std::string& host : numeric) Apply(host, TICMPMonitor::ResolveHostNameEx(host), Tell);
}

// Registers the target; on success it leaves the list (`Entry` is gone then).
void TPendingTargets::Attempt(TEntry& Entry, const std::vector<std::string>& Addresses,
                              std::vector<std::function<void()>>& Tell) {
  const TPendingTarget target = Entry.Target;
  std::string failure;
  bool withoutThread = false;
  try {
    FMonitor.AddResolvedTarget(target.Host, Addresses, target.Interval, target.Timeout,
                               target.Note);
  } catch (const TThreadStartError& error) {
    failure = error.what();
    withoutThread = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure.empty()) {
    std::erase_if(FEntries, [&](const TEntry& entry) { return &entry == &Entry; });
    if (FEvents.Started) Tell.push_back([this, target] { FEvents.Started(target); });
    return;
  }
  Entry.WithoutThread = withoutThread;
  if (!std::exchange(Entry.Failed, true) && FEvents.Failed) {
    Tell.push_back([this, target, failure] { FEvents.Failed(target, failure); });
  }
  if (withoutThread && !std::exchange(FToldOutOfThreads, true) && FEvents.OutOfThreads) {
    Tell.push_back([this] { FEvents.OutOfThreads(); });
  }
}

// One answer serves every entry of that key that waits for one.
void TPendingTargets::Apply(const std::string& Host, const std::vector<std::string>& Addresses,
                            std::vector<std::function<void()>>& Tell) {
  for (std::size_t i = 0; i < FEntries.size();) {
    TEntry& entry = FEntries[i];
    if (!entry.Resolving || !SameHost(entry.Target.Host, Host)) {
      ++i;
      continue;
    }
    entry.Resolving = false;
    const std::size_t before = FEntries.size();
    Attempt(entry, Addresses, Tell);
    if (FEntries.size() == before) ++i;  // still pending; else the next one moved up
  }
}

void TPendingTargets::RequestResolution(const std::vector<std::string>& Hosts) {
  if (Hosts.empty()) return;
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    FShared->Requests.insert(FShared->Requests.end(), Hosts.begin(), Hosts.end());
  }
  FShared->Waiter.Wake();
}

// A retry is armed while some target failed and waits for nothing else.
void TPendingTargets::ArmRetry() {
  const bool waiting = std::any_of(FEntries.begin(), FEntries.end(),
                                   [](const TEntry& entry) { return !entry.Resolving; });
  if (!waiting) return;
  {
    std::lock_guard<std::mutex> hold(FShared->Lock);
    if (FShared->Stopped || FShared->RetryAt || FShared->RetryDue) return;
    const auto wait =
        std::exchange(FShared->ChangedMeanwhile, false)
            ? std::chrono::duration_cast<std::chrono::milliseconds>(kSettleAfterChange)
            : FRetryInterval;
    FShared->RetryAt = Clock::now() + std::min(wait, FRetryInterval);
  }
  FShared->Waiter.Wake();  // so that the thread sleeps until then, not for ever
}

// ---------------------------------------------------------------------------------------------
// TBackgroundResolution

struct TBackgroundResolution::TShared {
  mutable std::mutex Lock;
  bool Finished = false;
  bool Abandoned = false;
  std::vector<std::string> Addresses;
  std::function<void()> Done;

  void Finish(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> hold(Lock);
    Addresses = std::move(addresses);
    Finished = true;
    if (!Abandoned && Done) Done();
  }
};

TBackgroundResolution::TBackgroundResolution(const std::string& Host, std::function<void()> Done,
                                             TResolveFunction Resolve)
    : FShared(std::make_shared<TShared>()) {
  FShared->Done = std::move(Done);
  TResolveFunction resolve = OrDefault(std::move(Resolve));
  if (NeedsNoResolver(Host)) {
    FShared->Finish(TICMPMonitor::ResolveHostNameEx(Host));
    return;
  }
  try {
    std::thread([shared = FShared, Host, resolve] { shared->Finish(resolve(Host)); }).detach();
  } catch (const std::system_error&) {
    FShared->Finish(resolve(Host));  // no thread to be had: the caller waits instead
  }
}

TBackgroundResolution::~TBackgroundResolution() {
  std::lock_guard<std::mutex> hold(FShared->Lock);
  FShared->Abandoned = true;
}

bool TBackgroundResolution::Finished() const {
  std::lock_guard<std::mutex> hold(FShared->Lock);
  return FShared->Finished;
}

std::vector<std::string> TBackgroundResolution::Addresses() const {
  std::lock_guard<std::mutex> hold(FShared->Lock);
  return FShared->Addresses;
}
