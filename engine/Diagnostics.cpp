/*
 * Sends each diagnostic line to a test sink when one is set, else to the platform's debug channel,
 * both under one mutex so whole lines never mix. An atomic copy of whether a sink is set lets
 * ProbeLinesWanted answer without taking that lock. Also formats numbers as hexadecimal.
 */
#include "Diagnostics.h"

#include <atomic>
#include <mutex>

#include "platform/DebugChannel.h"

namespace {
std::mutex& ChannelLock() {
  static std::mutex lock;
  return lock;
}
TDiagnosticSink& Sink() {
  static TDiagnosticSink sink;
  return sink;
}
std::atomic<bool> probeLinesWanted{true};
// Read without the channel lock: a worker asks once per probe.
std::atomic<bool> sinkSet{false};
}  // namespace

void SetProbeLinesWanted(bool wanted) {
  probeLinesWanted.store(wanted);
}

bool ProbeLinesWanted() {
  if (!probeLinesWanted.load(std::memory_order_relaxed)) return false;
  // Asked once: where standard error goes is settled before the first probe.
  static const bool channelDiscards = DebugChannelDiscards();
  return sinkSet.load(std::memory_order_relaxed) || !channelDiscards;
}

void DebugOutput(std::string_view line) {
  std::lock_guard<std::mutex> hold(ChannelLock());
  if (Sink()) {
    Sink()(line);
  } else {
    WriteToDebugChannel(line);
  }
}

TDiagnosticSink SetDiagnosticSink(TDiagnosticSink sink) {
  std::lock_guard<std::mutex> hold(ChannelLock());
  std::swap(Sink(), sink);
  // Stored under the lock right after the swap, so the lock-free flag follows the sink that
  // DebugOutput will use.
  sinkSet.store(static_cast<bool>(Sink()));
  return sink;
}

std::string HexUpper(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The do-while gives "0" for zero. 11010 yields the digits 2, 0, B, 2 from the low end, each put
  // in front, to give "2B02".
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}
