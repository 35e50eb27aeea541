#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AlertState.h"
#include "Exposition.h"
#include "TargetKeys.h"

struct TProbeResult;

// The per-target figures a scrape reads: requests, replies in round-trip buckets, the state.
//
// Two sides:
// 1. One feeding thread (the UI thread in the window, the agent's loop in the agent) adds, renames
//    and removes targets and records every counted probe and every change of state.
// 2. Any number of reading threads (the HTTP server's) call Collect at any time.
//
// Why it is built this way: a probe must never wait for a scrape. Each target's figures are
// atomics with one writer (the feeding thread), so recording a probe takes no lock at all: a key
// look-up in the feeding thread's own index and a few stores. Readers find the targets through a
// list under FListLock, which the feeding thread takes only to add, rename or remove a target,
// and a reader only to copy the list's pointers (microseconds for 1000 targets); the figures are
// read and the text rendered after the lock is released. A target removed meanwhile stays alive
// for the reader that holds it.
//
// Within a target, a reader sees requests ≥ replies: the writer counts the request before the
// reply and publishes the reply with release order; the reader reads replies with acquire order
// before the requests.
//
// The counters only ever grow while a target exists. The window's reset restarts its figures, a
// view, and does not come here; memo and group edits change the labels and keep the counts.
class TMetricsRegistry {
 public:
  TMetricsRegistry();
  ~TMetricsRegistry();
  TMetricsRegistry(const TMetricsRegistry&) = delete;
  TMetricsRegistry& operator=(const TMetricsRegistry&) = delete;

  // Feeding thread. A target starts with no requests and state 未知; a key that is already there
  // (under the host match) keeps its figures and takes the new labels.
  void AddTarget(TTargetLabels labels);
  // New memo and group; false for a key that is not there.
  bool RenameTarget(std::string_view host, std::string_view memo, std::string_view group);
  // Its series vanish from the next scrape.
  void RemoveTarget(std::string_view host);
  // One counted probe of the target; false for a key that is not there.
  bool RecordProbe(std::string_view host, const TProbeResult& probe);
  // The alert state of the target; false for a key that is not there.
  bool SetState(std::string_view host, TAlertState state);

  // Any thread: every target's figures, in order of addition.
  std::vector<TTargetSample> Collect() const;

 private:
  struct TCells;
  struct TEntry {
    std::shared_ptr<const TRenderedLabels> Labels;
    std::shared_ptr<const TCells> Cells;
  };

  TEntry* FindEntry(const TCells* cells);  // under FListLock

  // Feeding thread only.
  std::unordered_map<std::string, std::shared_ptr<TCells>, TTargetKeyHash, TTargetKeyEqual> FIndex;

  mutable std::mutex FListLock;
  std::vector<TEntry> FList;  // guarded by FListLock
};
