#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "ICMPMonitor.h"
#include "Synchronizer.h"

// The test thread plays the UI thread: it owns the synchronizer and services notifications while
// it waits. Notifications and diagnostic lines are recorded.
class TMonitorHarness {
 public:
  struct TNotification {
    std::string host;
    std::string note;
    TPingStatistics Stats;
    std::chrono::steady_clock::time_point At;
  };

  // `echo` defaults to the platform's echo service; `patience` is the synchronizer's.
  explicit TMonitorHarness(std::shared_ptr<TEchoService> echo = nullptr,
                           std::chrono::milliseconds patience = std::chrono::milliseconds::zero())
      : FUi({}, patience), FMonitor(std::make_unique<TICMPMonitor>(FUi, std::move(echo))) {
    SetDiagnosticSink([this](std::string_view line) {
      std::lock_guard<std::mutex> hold(FLinesLock);
      FLines.emplace_back(line);
    });
    FMonitor->SetOnStatusUpdate([this](TICMPMonitor*, const std::string& host,
                                       const std::string& note, const TPingStatistics& stats) {
      FNotifications.push_back({host, note, stats, std::chrono::steady_clock::now()});
      if (onNotify) onNotify(host, stats);
    });
    FMonitor->SetOnProbeResult([this](TICMPMonitor*, const std::string& host, const std::string&,
                                      const TPingStatistics& stats, const TProbeResult& probe) {
      FProbes.push_back({host, stats.Sent, probe});
    });
  }
  ~TMonitorHarness() {
    DestroyMonitor();
    SetDiagnosticSink({});
  }

  TICMPMonitor& monitor() { return *FMonitor; }
  TSynchronizer& ui() { return FUi; }
  // Handlers that run while the monitor is destroyed still reach it through monitor().
  void DestroyMonitor() {
    if (!FMonitor) return;
    delete FMonitor.get();
    (void)FMonitor.release();
  }

  // Delivers notifications until `done` holds or `limit` has passed; returns whether it held.
  bool ServiceUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return FUi.ServiceUntil(done, std::chrono::steady_clock::now() + limit);
  }
  // Delivers notifications for a while.
  void ServiceFor(std::chrono::milliseconds period) {
    ServiceUntil([] { return false; }, period);
  }
  bool WaitForNotifications(const std::string& host, std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return ServiceUntil([&] { return NotificationsOf(host).size() >= count; }, limit);
  }

  std::vector<TNotification> NotificationsOf(const std::string& host) const {
    std::vector<TNotification> out;
    for (const auto& n : FNotifications) {
      if (n.host == host) out.push_back(n);
    }
    return out;
  }
  const std::vector<TNotification>& notifications() const { return FNotifications; }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(FLinesLock);
    return FLines;
  }
  std::size_t CountLines(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : Lines()) n += (l == line);
    return n;
  }
  std::size_t CountLinesStartingWith(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& l : Lines()) n += (l.rfind(prefix, 0) == 0);
    return n;
  }

  // The probe records, with the count of sent probes each came with.
  struct TProbeRecord {
    std::string host;
    int32_t Sent;
    TProbeResult Probe;
  };
  std::vector<TProbeRecord> ProbesOf(const std::string& host) const {
    std::vector<TProbeRecord> out;
    for (const auto& p : FProbes) {
      if (p.host == host) out.push_back(p);
    }
    return out;
  }

  // Called in the handler for every notification, on the UI thread.
  std::function<void(const std::string& host, const TPingStatistics& stats)> onNotify;

 private:
  TSynchronizer FUi;
  std::unique_ptr<TICMPMonitor> FMonitor;
  std::vector<TNotification> FNotifications;
  std::vector<TProbeRecord> FProbes;
  mutable std::mutex FLinesLock;
  std::vector<std::string> FLines;
};
