#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AlertTracker.h"
#include "TargetKeys.h"

// What the user is told; a later desktop layer shows it (D-Bus notification, tray balloon).
struct TNotification {
  uint64_t Id = 0;  // 1, 2, … in the order made
  // A summary takes the place of the notification that opened its burst, which the desktop
  // replaces in place (the freedesktop replaces_id), so a storm stays one notification.
  std::optional<uint64_t> Replaces;
  std::string Title;
  std::string Body;
};

using TSteadyTime = std::chrono::steady_clock::time_point;
using TSteadyClock = std::function<TSteadyTime()>;

struct TNotificationPolicy {
  std::chrono::milliseconds StormWindow{2000};  // changes this close together are summarised
  std::chrono::milliseconds PerTarget{60000};   // at most one notification per target this often
  std::size_t SummaryNames = 8;                 // names listed per kind in a summary
};

// Whether a change is worth telling at all: only for targets marked notify, and not the start of
// a target that turns out fine (未知 → 正常), which would greet the user with every target at
// each start. The command follows the same rule.
bool WorthTelling(const TAlertEvent& event);

// Decides which changes become notifications, with which texts, and when.
//
//  1. Bursts. A change when no burst is open is told at once, alone ("办公室 (10.0.0.1)",
//     "中断"), and opens a burst of StormWindow. Changes of other targets within the burst are
//     held; when it ends, one summary of all of the burst's targets ("12 个目标中断") replaces
//     the first notification. A lone change is thus told without delay, and a storm is one
//     notification that grows.
//  2. Per target. After a target was told, its next change waits until PerTarget has passed.
//     Changes meanwhile fold into the latest one, told with how many there were; if the target
//     is back in the state last told, nothing is told.
//  3. Mute. Until the mute ends nothing is told and what would have been is dropped, not saved
//     for later (the tray and the outage log show it); the states are taken as told, so no flood
//     of old news follows the mute.
//
// The clock is steady and injectable so that tests drive time. Nothing runs by itself: call Take
// after Add, and again at NextDue. One thread uses a planner.
class TNotificationPlanner {
 public:
  explicit TNotificationPlanner(TSteadyClock clock = DefaultClock(),
                                TNotificationPolicy policy = {});

  // One change from the tracker; ignored unless WorthTelling.
  void Add(const TAlertEvent& event);
  // The notifications due now, in order; each is returned once.
  std::vector<TNotification> Take();
  // When Take will have something, or none while nothing waits.
  std::optional<TSteadyTime> NextDue() const;

  void MuteUntil(TSteadyTime until);
  void Unmute();
  bool Muted() const;

  // A removed target: nothing more is told about it.
  void Forget(std::string_view key);

  static TSteadyClock DefaultClock();

 private:
  struct TChange {
    TAlertEvent Latest;
    int Changes = 1;
    uint64_t Order = 0;  // arrival of the first folded change, for a stable order
    TSteadyTime Due{};
  };
  struct TTold {
    TSteadyTime At;
    TAlertState State;
  };
  struct TBurst {
    TSteadyTime Start;
    uint64_t FirstId = 0;
    std::vector<TChange> Changes;  // [0] was told when the burst opened
  };
  using TChangeMap = std::unordered_map<std::string, TChange, TTargetKeyHash, TTargetKeyEqual>;

  void Advance(TSteadyTime now);
  void CloseBurst(TSteadyTime now);
  void Release(TChange change, TSteadyTime now);
  void Hold(TChange change);
  bool AlreadyTold(const TChange& change) const;
  void DropAll();
  void TakeAsTold(const TAlertEvent& event);

  TSteadyClock FClock;
  TNotificationPolicy FPolicy;
  std::optional<TSteadyTime> FMutedUntil;
  TChangeMap FWaiting;
  std::unordered_map<std::string, TTold, TTargetKeyHash, TTargetKeyEqual> FTold;
  std::optional<TBurst> FBurst;
  std::vector<TNotification> FOut;
  uint64_t FNextId = 1;
  uint64_t FNextOrder = 0;
};
