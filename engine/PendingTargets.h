#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TICMPMonitor;

// A saved target as the monitor's AddTarget takes it.
struct TPendingTarget {
  std::string Host;
  uint32_t Interval;
  uint32_t Timeout;
  std::string Note;
};

// Resolves a host name into the monitor's address list (TICMPMonitor::ResolveHostNameEx, or a
// stand-in in tests). Runs on a thread of its own; may take as long as the name servers do.
using TResolveFunction = std::function<std::vector<std::string>(const std::string& Host)>;

// The saved targets that are not probed yet, and the work of getting them probed without ever
// making the owner's thread wait for a name server.
//
// A target with a numeric host is registered at once. A name is resolved on one background
// thread, names in the order they were given, and the target is registered on the owner's thread
// once its addresses are known. A target that cannot be registered (the name does not resolve
// yet, as on a laptop whose network comes up after the program; or the system gives no thread
// for its worker) stays here and is tried again every `RetryInterval`, and soon after the
// machine's network changes where the system tells that cheaply.
//
// The owner's thread (the one that created it, which also owns the monitor) makes every call.
// The background thread only resolves; it hands each result over through `Wake`, which must make
// the owner's thread call DeliverResults() soon. The background thread is never waited for:
// destruction returns at once, and a resolution still running then is dropped when it ends.
class TPendingTargets {
 public:
  // Told on the owner's thread, after the state has changed; a handler may call back.
  struct TEvents {
    // The target is registered now (or its key was monitored already) and no longer pending.
    std::function<void(const TPendingTarget& Target)> Started;
    // The target's first failure, with the monitor's message. Retries fail in silence.
    std::function<void(const TPendingTarget& Target, const std::string& Message)> Failed;
    // The first time, in the life of this object, that a worker got no thread.
    std::function<void()> OutOfThreads;
  };

  TPendingTargets(TICMPMonitor& Monitor, std::function<void()> Wake, TEvents Events,
                  std::chrono::milliseconds RetryInterval = std::chrono::seconds(30),
                  TResolveFunction Resolve = nullptr);
  ~TPendingTargets();
  TPendingTargets(const TPendingTargets&) = delete;
  TPendingTargets& operator=(const TPendingTargets&) = delete;

  // Registers the target with the monitor now when its host needs no name server, else queues
  // its name behind the names given before.
  void Start(TPendingTarget Target);
  // Forgets every pending target whose key matches `Host` (the user deleted it).
  void Remove(const std::string& Host);
  bool Contains(const std::string& Host) const;
  std::size_t Count() const;
  // How many pending targets failed the last time for want of a thread.
  std::size_t CountWithoutThread() const;

  // Applies the resolutions that have finished and starts the retries that are due.
  void DeliverResults();

 private:
  struct TEntry;
  struct TShared;

  void Attempt(TEntry& Entry, const std::vector<std::string>& Addresses,
               std::vector<std::function<void()>>& Tell);
  void Apply(const std::string& Host, const std::vector<std::string>& Addresses,
             std::vector<std::function<void()>>& Tell);
  void Retry(std::vector<std::function<void()>>& Tell);
  void RequestResolution(const std::vector<std::string>& Hosts);
  void ArmRetry();

  TICMPMonitor& FMonitor;
  TEvents FEvents;
  const std::chrono::milliseconds FRetryInterval;
  std::vector<TEntry> FEntries;  // in the order given
  bool FToldOutOfThreads = false;
  std::shared_ptr<TShared> FShared;
};

// One name resolved on a thread of its own, for a caller that has other work while it waits
// (the add command keeps the window painting and the rows updating). `Done` runs on that thread
// once the addresses are there, unless this object is gone by then; it must only hand the news
// over. A host that needs no name server, or one for which no thread can be had, is resolved at
// once on the caller's thread, and `Done` runs there before the constructor returns.
class TBackgroundResolution {
 public:
  TBackgroundResolution(const std::string& Host, std::function<void()> Done,
                        TResolveFunction Resolve = nullptr);
  ~TBackgroundResolution();
  TBackgroundResolution(const TBackgroundResolution&) = delete;
  TBackgroundResolution& operator=(const TBackgroundResolution&) = delete;

  bool Finished() const;
  // The addresses found; meaningful once Finished().
  std::vector<std::string> Addresses() const;

 private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
};
