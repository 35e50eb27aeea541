/*
 * Turns tracker events into notifications using three pieces of state: a map of pending changes, a
 * record of what each target was last told, and at most one open burst. Add filters an event and
 * folds it into FWaiting with a due time. Advance then passes due changes, in arrival order, to
 * Release, which either tells a change alone and opens a burst or holds it in that burst.
 * CloseBurst later queues a summary. Output collects in FOut until Take hands it over, and Add,
 * Take and MuteUntil first bring the state up to the clock through Advance.
 */
#include "NotificationPlanner.h"

#include <algorithm>
#include <utility>

#include "AlertTexts.h"

bool WorthTelling(const TAlertEvent& event) {
  if (!event.Notify) return false;
  return !(event.OldState == TAlertState::Unknown && event.NewState == TAlertState::Normal);
}

TSteadyClock TNotificationPlanner::DefaultClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

TNotificationPlanner::TNotificationPlanner(TSteadyClock clock, TNotificationPolicy policy)
    : FClock(std::move(clock)), FPolicy(policy) {}

void TNotificationPlanner::Add(const TAlertEvent& event) {
  if (!WorthTelling(event)) return;
  const TSteadyTime now = FClock();
  // Advancing before the mute check and the fold lets a burst that has already ended close first,
  // so this event opens a new burst instead of joining the old one.
  Advance(now);
  if (Muted()) {
    TakeAsTold(event);
    return;
  }
  const auto waiting = FWaiting.find(event.Key);
  if (waiting != FWaiting.end()) {
    // Folding keeps the first arrival's Order and Due, so later changes of the same target never
    // postpone its telling.
    waiting->second.Latest = event;
    ++waiting->second.Changes;
  } else {
    const auto told = FTold.find(event.Key);
    // A target never told is due now; otherwise it waits out PerTarget from its last telling. With
    // PerTarget 60 s, a target told at 10 s whose change comes at 30 s is due at 70 s, and one
    // taken as told during a mute is due at once.
    const TSteadyTime due =
        told == FTold.end() ? now : std::max(now, told->second.At + FPolicy.PerTarget);
    FWaiting.emplace(event.Key, TChange{event, 1, FNextOrder++, due});
  }
  // The second Advance releases a change that is due now, so a lone change is already in FOut when
  // Add returns.
  Advance(now);
}

std::vector<TNotification> TNotificationPlanner::Take() {
  Advance(FClock());
  return std::exchange(FOut, {});
}

std::optional<TSteadyTime> TNotificationPlanner::NextDue() const {
  // Queued output makes now the answer; otherwise it is the earlier of the burst's end and the
  // first due time among waiting changes.
  if (!FOut.empty()) return FClock();
  std::optional<TSteadyTime> next;
  if (FBurst) next = FBurst->Start + FPolicy.StormWindow;
  for (const auto& [key, change] : FWaiting) {
    if (!next || change.Due < *next) next = change.Due;
  }
  return next;
}

void TNotificationPlanner::MuteUntil(TSteadyTime until) {
  FMutedUntil = until;
  Advance(FClock());
}

void TNotificationPlanner::Unmute() {
  FMutedUntil.reset();
}

bool TNotificationPlanner::Muted() const {
  // The clock is read here, so a mute whose time has passed counts as over before Unmute or any
  // Advance runs.
  return FMutedUntil && FClock() < *FMutedUntil;
}

void TNotificationPlanner::Forget(std::string_view key) {
  const auto waiting = FWaiting.find(key);
  if (waiting != FWaiting.end()) FWaiting.erase(waiting);
  const auto told = FTold.find(key);
  if (told != FTold.end()) FTold.erase(told);
  if (!FBurst) return;
  // The burst's first was told already; a later one is dropped from the summary.
  auto& changes = FBurst->Changes;
  const auto held = std::find_if(changes.begin() + 1, changes.end(),
                                 [&](const TChange& c) { return SameHost(c.Latest.Key, key); });
  if (held != changes.end()) changes.erase(held);
}

// Each step in the order time passes: a burst that is over closes before changes due later can
// open the next one.
void TNotificationPlanner::Advance(TSteadyTime now) {
  // While muted, waiting changes and held burst entries are discarded and taken as told, and an
  // open burst ends with no summary.
  if (FMutedUntil && now < *FMutedUntil) {
    DropAll();
    return;
  }
  if (FBurst && now >= FBurst->Start + FPolicy.StormWindow) CloseBurst(now);
  std::vector<TChange> due;
  for (auto it = FWaiting.begin(); it != FWaiting.end();) {
    if (it->second.Due <= now) {
      due.push_back(std::move(it->second));
      it = FWaiting.erase(it);
    } else {
      ++it;
    }
  }
  // Sorting by Order releases changes in arrival order whatever the map's iteration order, so the
  // earliest arrival is the one told alone.
  std::sort(due.begin(), due.end(),
            [](const TChange& a, const TChange& b) { return a.Order < b.Order; });
  for (TChange& change : due) Release(std::move(change), now);
}

void TNotificationPlanner::Release(TChange change, TSteadyTime now) {
  // A change that ends in the state last told for its target says nothing new and is dropped.
  if (AlreadyTold(change)) return;
  if (FBurst) {
    Hold(std::move(change));
    return;
  }
  TNotification single;
  single.Id = FNextId++;
  single.Title = TargetTitle(change.Latest);
  single.Body = ChangeText(change.Latest);
  if (change.Changes > 1) single.Body += ChangeCountText(change.Changes);
  // Recording this telling starts the target's PerTarget wait.
  FTold[change.Latest.Key] = {now, change.Latest.NewState};
  // The told change becomes entry 0 of the burst, and its Id is the one the summary later
  // replaces.
  FBurst = TBurst{now, single.Id, {std::move(change)}};
  FOut.push_back(std::move(single));
}

// A target held twice in one burst keeps its latest change, or none when that undoes it.
void TNotificationPlanner::Hold(TChange change) {
  auto& changes = FBurst->Changes;
  const auto held = std::find_if(changes.begin() + 1, changes.end(), [&](const TChange& c) {
    return SameHost(c.Latest.Key, change.Latest.Key);
  });
  if (held == changes.end()) {
    changes.push_back(std::move(change));
    return;
  }
  held->Latest = std::move(change.Latest);
  held->Changes += change.Changes;
  if (AlreadyTold(*held)) changes.erase(held);
}

void TNotificationPlanner::CloseBurst(TSteadyTime now) {
  TBurst burst = std::move(*FBurst);
  FBurst.reset();
  // A burst holding only its opening change has told everything already, so no summary follows.
  if (burst.Changes.size() < 2) return;
  std::vector<TSummaryEntry> entries;
  for (const TChange& change : burst.Changes) {
    const TAlertEvent& event = change.Latest;
    // Entry 0 is included, so the summary names every target of the burst, each by its memo when
    // set and by its key otherwise.
    entries.push_back({KindOf(event), event.Memo.empty() ? event.Key : event.Memo});
  }
  for (auto it = burst.Changes.begin() + 1; it != burst.Changes.end(); ++it) {
    // Only the held entries are recorded as told here; entry 0 was recorded when it opened the
    // burst.
    FTold[it->Latest.Key] = {now, it->Latest.NewState};
  }
  FOut.push_back({FNextId++, burst.FirstId, SummaryTitle(entries),
                  SummaryBody(entries, FPolicy.SummaryNames)});
}

bool TNotificationPlanner::AlreadyTold(const TChange& change) const {
  const auto told = FTold.find(change.Latest.Key);
  return told != FTold.end() && told->second.State == change.Latest.NewState;
}

void TNotificationPlanner::DropAll() {
  for (const auto& [key, change] : FWaiting) TakeAsTold(change.Latest);
  FWaiting.clear();
  if (FBurst) {
    for (auto it = FBurst->Changes.begin() + 1; it != FBurst->Changes.end(); ++it) {
      TakeAsTold(it->Latest);
    }
    FBurst.reset();
  }
}

// Keeps when the target was last told, so a mute does not lift its per-target wait.
void TNotificationPlanner::TakeAsTold(const TAlertEvent& event) {
  const auto told = FTold.find(event.Key);
  if (told != FTold.end()) {
    told->second.State = event.NewState;
  } else {
    // A target never told gets the earliest possible time, so its first change after the mute is
    // due at once.
    FTold.emplace(event.Key, TTold{TSteadyTime::min(), event.NewState});
  }
}
