#include "ICMPMonitor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "EchoService.h"
#include "EngineError.h"
#include "EngineTexts.h"
#include "HostMatch.h"
#include "Synchronizer.h"
#include "platform/Resolver.h"
#include "platform/Sockets.h"

namespace {

constexpr uint8_t kIPv4Payload[] = {'T', 'e', 's', 't'};

constexpr std::array<uint8_t, 32> IPv6Payload() {
  std::array<uint8_t, 32> payload{};
  for (auto& b : payload) b = 0xAA;
  return payload;
}
constexpr std::array<uint8_t, 32> kIPv6Payload = IPv6Payload();

// An address text that the probe cannot use: the probe is abandoned without a word.
class TAddressFormatError : public TEngineError {
 public:
  using TEngineError::TEngineError;
};

// Texts with an embedded NUL would reach the C interfaces cut short and name another host.
bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

TIPv4Address ParseIPv4(const std::string& text) {
  in_addr address{};
  // inet_pton rather than inet_addr: inet_addr cannot tell 255.255.255.255 from an error.
  if (HasNul(text) || inet_pton(AF_INET, text.c_str(), &address) != 1) {
    throw TAddressFormatError(EngineTexts::InvalidIPv4Address(text));
  }
  TIPv4Address out;
  static_assert(sizeof(out) == sizeof(address));
  std::memcpy(&out, &address, sizeof(out));
  return out;
}

// A scoped address ("fe80::1%eth0") is read by the resolver's numeric form, which turns the zone
// into the interface's index.
bool ParseScopedIPv6(const std::string& text, TIPv6Address& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  const auto& address = *reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
  std::memcpy(out.data(), &address.sin6_addr, out.size());
  out.ScopeId = address.sin6_scope_id;
  freeaddrinfo(found);
  return true;
}

TIPv6Address ParseIPv6(const std::string& text) {
  in6_addr address{};
  TIPv6Address out;
  if (!HasNul(text) && text.find('%') != std::string::npos && ParseScopedIPv6(text, out)) {
    return out;
  }
  if (HasNul(text) || inet_pton(AF_INET6, text.c_str(), &address) != 1) {
    throw TAddressFormatError(EngineTexts::InvalidIPv6Address(text));
  }
  static_assert(sizeof(out.Bytes) == sizeof(address));
  std::memcpy(out.data(), &address, sizeof(address));
  return out;
}

// What a resolved address is probed as: an IPv4-mapped IPv6 address is an IPv4 host, and is
// probed over IPv4; a scoped IPv6 address keeps its zone. Nothing for an address that no probe
// can reach: a link-local one without the interface to reach it through.
struct TProbeAddress {
  std::string Text;
  bool IPv6 = false;
};
std::optional<TProbeAddress> ProbeAddressOf(const std::string& address) {
  if (TICMPMonitor::IsValidIPv4Address(address)) return TProbeAddress{address, false};
  TIPv6Address parsed;
  try {
    parsed = ParseIPv6(address);
  } catch (const TAddressFormatError&) {
    return std::nullopt;
  }
  const auto& b = parsed.Bytes;
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) {
    return TProbeAddress{std::to_string(b[12]) + '.' + std::to_string(b[13]) + '.' +
                             std::to_string(b[14]) + '.' + std::to_string(b[15]),
                         false};
  }
  const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  const bool linkLocalMulticast = b[0] == 0xFF && (b[1] & 0x0F) == 0x02;
  if ((linkLocal || linkLocalMulticast) && parsed.ScopeId == 0) return std::nullopt;
  return TProbeAddress{address, true};
}

}  // namespace

// What the probes of the two address families differ in; the rest of a probe round is one path.
struct TProbeDestination {
  TIPv4Address V4{};
  TIPv6Address V6;
  bool IPv6 = false;
  // The address's bytes in network order, as the echo service's Open takes them.
  std::span<const uint8_t> Bytes() const {
    if (IPv6) return V6.Bytes;
    return {reinterpret_cast<const uint8_t*>(&V4), sizeof V4};
  }
};

struct TProbeFamily {
  bool IPv6;
  // Throws TAddressFormatError for a text the probe cannot use.
  TProbeDestination (*Parse)(const std::string& text);
  TEchoReply (*Send)(TEchoHandle& handle, const TProbeDestination& destination, uint32_t timeout,
                     TProbeCancel& cancel);
  std::string (*OpenFailed)(const std::string& host, uint32_t error, const std::string& text);
  std::vector<std::string> (*RoundLines)(const EngineTexts::TProbeRound& round);
};

namespace {

const TProbeFamily kIPv4Probe{
    false,
    [](const std::string& text) {
      TProbeDestination destination;
      destination.V4 = ParseIPv4(text);
      return destination;
    },
    [](TEchoHandle& handle, const TProbeDestination& destination, uint32_t timeout,
       TProbeCancel& cancel) {
      return handle.SendEcho4(destination.V4, kIPv4Payload, timeout, cancel);
    },
    EngineTexts::IPv4OpenFailed,
    EngineTexts::IPv4RoundLines,
};

const TProbeFamily kIPv6Probe{
    true,
    [](const std::string& text) {
      TProbeDestination destination;
      destination.V6 = ParseIPv6(text);
      destination.IPv6 = true;
      return destination;
    },
    [](TEchoHandle& handle, const TProbeDestination& destination, uint32_t timeout,
       TProbeCancel& cancel) {
      return handle.SendEcho6(destination.V6, kIPv6Payload, timeout, cancel);
    },
    EngineTexts::IPv6OpenFailed,
    EngineTexts::IPv6RoundLines,
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMonitorThread

TMonitorThread::TMonitorThread(TICMPMonitor& Monitor, const std::string& Host,
                               const std::string& DstIP, uint32_t Interval, uint32_t Timeout,
                               bool IsIPv6, const std::string& Note)
    : FHost(Host),
      FIP(DstIP),
      FInterval(Interval),
      FTimeout(Timeout),
      FMonitor(Monitor),
      FIsIPv6(IsIPv6),
      FNote(Note) {
  if (FIP.empty()) throw TEngineError(EngineTexts::InvalidHost(Host));
  FStatistics = NewTargetStatistics(Note, DstIP, IsIPv6);
}

TMonitorThread::~TMonitorThread() {
  // The monitor joins every worker before freeing it; this only guards against std::terminate.
  if (FThread.joinable()) {
    Terminate();
    FThread.join();
  }
}

std::vector<int32_t> TMonitorThread::LatencyHistory() const {
  std::lock_guard<std::mutex> hold(FMonitor.FCS);
  return FLatencyHistory.ToVector();
}

void TMonitorThread::Start() {
  FStarted = std::chrono::steady_clock::now();
  FThread = std::thread(&TMonitorThread::Execute, this);
}

void TMonitorThread::Terminate() {
  FTerminated.store(true);
  FWake.Wake();
  FCancel.Cancel();
}

void TMonitorThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TMonitorThread::Execute() {
  // The schedule counts from the moment the target was added, to the nanosecond: a worker that
  // reaches the processor late (a thousand are started at once) still sends its next probes on
  // time. That moment is past, so the first probe goes out at once.
  std::chrono::steady_clock::time_point deadline = FStarted;
  // Half a millisecond late at most: a probe's time is measured from its send, and the deadlines
  // still count from the previous one, so nothing drifts.
  LetSleepsEndLate(std::chrono::microseconds(500));
  while (!FTerminated.load()) {
    if (std::chrono::steady_clock::now() < deadline) {
      WaitForDeadline(deadline);
      continue;
    }
    try {
      FLastProbe.reset();
      const bool completed = FIsIPv6 ? PingIPv6() : PingIPv4();
      if (!completed) break;  // stopped while waiting for the reply
      NotifyStatus(deadline + std::chrono::milliseconds(FInterval));
    } catch (const std::exception& error) {
      DebugOutput(EngineTexts::ProbeFailed(error.what()));
    } catch (...) {
      DebugOutput(EngineTexts::ProbeFailed(EngineTexts::kUnknownError));
    }
    // From the previous deadline, never from the clock: late probes are caught up.
    deadline += std::chrono::milliseconds(FInterval);
  }
  FFinished.store(true);
  FMonitor.FUi.Signal();
}

void TMonitorThread::WaitForDeadline(std::chrono::steady_clock::time_point deadline) {
  // Until the deadline (within the timer slack), not a rounded number of milliseconds from now.
  FWake.WaitUntil(deadline, [this] { return FTerminated.load(); });
}

void TMonitorThread::CountProbe(std::chrono::system_clock::time_point sentAt,
                                const TEchoReply& reply, bool answered) {
  {
    std::lock_guard<std::mutex> hold(FMonitor.FCS);
    ApplyProbeUpdate(FStatistics, FLatencyHistory,
                     answered ? std::optional<int32_t>(static_cast<int32_t>(reply.RoundTripTime))
                              : std::nullopt);
  }
  TProbeResult probe;
  probe.SentAt = sentAt;
  probe.Answered = answered;
  probe.RoundTripMicros = answered ? reply.RoundTripMicros : 0;
  probe.Status = reply.ReplyCount != 0 ? reply.Status : reply.LastError;
  FLastProbe = probe;
}

bool TMonitorThread::PingIPv4() {
  return Ping(kIPv4Probe);
}

bool TMonitorThread::PingIPv6() {
  return Ping(kIPv6Probe);
}

bool TMonitorThread::Ping(const TProbeFamily& family) {
  if (!FDestination) {
    // Parsed at the first probe only: the address never changes.
    try {
      FDestination = std::make_unique<TProbeDestination>(family.Parse(FIP));
    } catch (const TAddressFormatError&) {
      return true;
    }
  }
  const TProbeDestination& destination = *FDestination;
  TEchoService& echo = *FMonitor.FEcho;
  uint32_t error = 0;
  const std::unique_ptr<TEchoHandle> handle = echo.Open(family.IPv6, destination.Bytes(), error);
  if (!handle) {
    DebugOutput(family.OpenFailed(FHost, error, echo.ErrorText(error)));
    return true;
  }
  const auto sentAt = std::chrono::system_clock::now();
  const TEchoReply reply = family.Send(*handle, destination, FTimeout, FCancel);
  if (reply.Cancelled) return false;

  const bool replied = reply.ReplyCount != 0;
  const bool answered = replied && reply.Status == IpStatus::Success;
  CountProbe(sentAt, reply, answered);
  if (!ProbeLinesWanted()) return true;
  EngineTexts::TProbeRound round;
  round.Host = FHost;
  round.Address = FIP;
  round.Replied = replied;
  round.Answered = answered;
  round.Status = reply.Status;
  round.Time = reply.RoundTripTime;
  round.LastError = reply.LastError;
  if (!replied) round.LastErrorText = echo.ErrorText(reply.LastError);
  for (const std::string& line : family.RoundLines(round)) DebugOutput(line);
  return true;
}

void TMonitorThread::NotifyStatus(std::chrono::steady_clock::time_point nextDeadline) {
  FNotificationState.store(kNotificationPending);
  FMonitor.FUi.Post(FNotification);
  // The handler is done long before the next deadline as a rule: one sleep covers both, and the
  // UI thread wakes us early only when the handler failed.
  FWake.WaitUntil(nextDeadline, [this] {
    return FTerminated.load() || FNotificationState.load() == kNotificationFailed;
  });
  uint8_t pending = kNotificationPending;
  if (FNotificationState.compare_exchange_strong(pending, kNotificationAwaited)) {
    // Past the deadline, or stopping, and nothing else to wait for: a UI thread that lets
    // notifications gather would hold up this worker's next probe, and a probe that lasts its
    // whole interval would fall further behind each round.
    FMonitor.FUi.Hurry();
    FWake.Wait([this] {
      const uint8_t state = FNotificationState.load();
      return state == kNotificationEnded || state == kNotificationFailed;
    });
  }
  if (FNotificationState.load() != kNotificationFailed) return;
  FNotificationState.store(kNotificationEnded);
  std::rethrow_exception(std::exchange(FNotificationError, nullptr));
}

void TMonitorThread::TNotification::Finished(std::exception_ptr error) noexcept {
  // The worker is freed on this (the UI) thread and only after it has ended, so it is still there.
  if (error) {
    // Moved: no reference stays on this thread once the worker may have it.
    Owner.FNotificationError = std::move(error);
    Owner.FNotificationState.store(kNotificationFailed);
    Owner.FWake.Wake();
    return;
  }
  // A worker that sleeps until its deadline finds the notification ended when it wakes.
  if (Owner.FNotificationState.exchange(kNotificationEnded) == kNotificationAwaited) {
    Owner.FWake.Wake();
  }
}

void TMonitorThread::RunNotification() {
  // Copies of the holders: a handler may replace itself while it runs.
  const std::shared_ptr<const TStatusUpdateEvent> handler = FMonitor.FOnStatusUpdate;
  const std::shared_ptr<const TProbeResultEvent> probeHandler = FMonitor.FOnProbeResult;
  // Copies, since the handler may change the note while it runs.
  const std::string host = FHost;
  const std::string note = FNote;
  struct TRunning {
    bool& flag;
    explicit TRunning(bool& f) : flag(f) { flag = true; }
    ~TRunning() { flag = false; }
  } running(FInNotification);
  // The probe's record goes out even when the status handler fails: the probe was counted.
  std::exception_ptr failure;
  try {
    if (handler && *handler) (*handler)(&FMonitor, host, note, FStatistics);
  } catch (...) {
    failure = std::current_exception();
  }
  if (FLastProbe && probeHandler && *probeHandler) {
    (*probeHandler)(&FMonitor, host, note, FStatistics, *FLastProbe);
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// TICMPMonitor

TICMPMonitor::TICMPMonitor(TSynchronizer& Ui, std::shared_ptr<TEchoService> Echo)
    : FUi(Ui), FEcho(Echo ? std::move(Echo) : PlatformEchoService()) {}

TICMPMonitor::~TICMPMonitor() {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  FDestroying = true;
  // Every worker is told first, so their probes end together instead of one after another.
  std::vector<TMonitorThread*> inOrder;
  for (const auto& thread : FThreads.Items) {
    thread->FRemoving = true;
    thread->Terminate();
    inOrder.push_back(thread.get());
  }
  // Joined in order of addition, still listed: a handler run meanwhile finds every target.
  for (TMonitorThread* thread : inOrder) StopAndJoin(*thread);
  for (const auto& thread : FRetired) StopAndJoin(*thread);
  FRetired.clear();
  FThreads.Items.clear();
}

const TStatusUpdateEvent& TICMPMonitor::OnStatusUpdate() const {
  static const TStatusUpdateEvent kNone;
  return FOnStatusUpdate ? *FOnStatusUpdate : kNone;
}

void TICMPMonitor::SetOnStatusUpdate(TStatusUpdateEvent handler) {
  FOnStatusUpdate = std::make_shared<const TStatusUpdateEvent>(std::move(handler));
}

void TICMPMonitor::SetOnProbeResult(TProbeResultEvent handler) {
  FOnProbeResult = std::make_shared<const TProbeResultEvent>(std::move(handler));
}

void TICMPMonitor::StopAndJoin(TMonitorThread& thread) {
  thread.Terminate();
  // Notifications the worker is waiting for are delivered meanwhile, so it can end.
  FUi.ServiceUntil([&thread] { return thread.Finished(); });
  thread.Join();
}

TMonitorThread* TICMPMonitor::FindNotRemoving(const std::string& Host) {
  for (const auto& thread : FThreads.Items) {
    if (!thread->FRemoving && SameHost(thread->Host(), Host)) return thread.get();
  }
  return nullptr;
}

std::unique_ptr<TMonitorThread> TICMPMonitor::TakeOut(TMonitorThread* thread) {
  auto& items = FThreads.Items;
  // Found by identity: a handler that ran during a join may have changed the list.
  const auto found = std::find_if(items.begin(), items.end(),
                                  [thread](const auto& item) { return item.get() == thread; });
  std::unique_ptr<TMonitorThread> out = std::move(*found);
  items.erase(found);
  return out;
}

void TICMPMonitor::JoinRetiredThatEnded() {
  std::erase_if(FRetired, [](const std::unique_ptr<TMonitorThread>& thread) {
    if (!thread->Finished()) return false;
    thread->Join();
    return true;
  });
}

void TICMPMonitor::AddTarget(const std::string& Host, uint32_t Interval, uint32_t Timeout,
                             const std::string& Note) {
  // Resolved before any lock is taken.
  AddResolvedTarget(Host, ResolveHostNameEx(Host), Interval, Timeout, Note);
}

bool TICMPMonitor::AddResolvedTarget(const std::string& Host,
                                     const std::vector<std::string>& Addresses, uint32_t Interval,
                                     uint32_t Timeout, const std::string& Note) {
  if (Addresses.empty()) throw TEngineError(EngineTexts::UnresolvedHost(Host));
  const std::optional<TProbeAddress> probe = ProbeAddressOf(Addresses.front());
  if (!probe) throw TEngineError(EngineTexts::InvalidHost(Host));
  const std::string& address = probe->Text;
  const bool isIPv6 = probe->IPv6;

  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  JoinRetiredThatEnded();
  // A target on its way out does not count: adding it again starts it afresh.
  if (FDestroying || FindNotRemoving(Host)) return false;
  FThreads.Items.push_back(
      std::make_unique<TMonitorThread>(*this, Host, address, Interval, Timeout, isIPv6, Note));
  try {
    FThreads.Items.back()->Start();
  } catch (const std::system_error& error) {
    FThreads.Items.pop_back();  // nothing half-registered stays behind
    throw TThreadStartError(EngineTexts::ThreadNotStarted(Host, error.what()));
  }
  DebugOutput(EngineTexts::TargetAdded(Host, address, isIPv6));
  return true;
}

void TICMPMonitor::RemoveTarget(const std::string& Host) {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  JoinRetiredThatEnded();
  // From the last match to the first, as registered now; all are marked before any join.
  std::vector<TMonitorThread*> matches;
  for (auto it = FThreads.Items.rbegin(); it != FThreads.Items.rend(); ++it) {
    if ((*it)->FRemoving || !SameHost((*it)->Host(), Host)) continue;
    (*it)->FRemoving = true;
    matches.push_back(it->get());
  }
  for (TMonitorThread* thread : matches) {
    DebugOutput(EngineTexts::RemovingTarget(Host));
    if (thread->FInNotification) {
      // Called from this worker's own notification, which it waits for: it cannot end before
      // this call returns, so it is stopped now and joined once it has ended.
      thread->Terminate();
      FRetired.push_back(TakeOut(thread));
    } else {
      StopAndJoin(*thread);
      TakeOut(thread);
    }
    DebugOutput(EngineTexts::TargetRemoved(Host));
  }
}

void TICMPMonitor::DebugThreadList() {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  DebugOutput(EngineTexts::ThreadCount(static_cast<int64_t>(FThreads.Items.size())));
  for (std::size_t i = 0; i < FThreads.Items.size(); ++i) {
    const TMonitorThread& thread = *FThreads.Items[i];
    DebugOutput(EngineTexts::ThreadListEntry(static_cast<int64_t>(i), thread.Host(), thread.IP(),
                                             thread.IsIPv6()));
  }
}

TPingStatistics TICMPMonitor::GetStatistics(const std::string& Host) {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  TMonitorThread* thread = FindThread(Host);
  if (!thread) return TPingStatistics{};
  std::lock_guard<std::mutex> stats(FCS);
  return thread->FStatistics;
}

void TICMPMonitor::GetAllTargets(std::vector<std::string>& Targets, bool IncludeNotes) {
  (void)IncludeNotes;
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  Targets.clear();
  for (const auto& thread : FThreads.Items) Targets.push_back(thread->Host());
}

bool TICMPMonitor::IsValidIPv4Address(const std::string& IP) {
  in_addr address{};
  return !HasNul(IP) && inet_pton(AF_INET, IP.c_str(), &address) == 1;
}

bool TICMPMonitor::IsValidIPv6Address(const std::string& IP) {
  in6_addr address{};
  return !HasNul(IP) && inet_pton(AF_INET6, IP.c_str(), &address) == 1;
}

std::vector<TPingStatistics> TICMPMonitor::GetAllStatistics() {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  std::lock_guard<std::mutex> stats(FCS);
  std::vector<TPingStatistics> out;
  out.reserve(FThreads.Items.size());
  for (const auto& thread : FThreads.Items) out.push_back(thread->FStatistics);
  return out;
}

TMonitorThread* TICMPMonitor::FindThread(const std::string& Host) {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  for (const auto& thread : FThreads.Items) {
    if (SameHost(thread->Host(), Host)) return thread.get();
  }
  return nullptr;
}

std::vector<std::string> TICMPMonitor::ResolveHostNameEx(const std::string& HostName) {
  if (HasNul(HostName)) return {};
  if (IsValidIPv4Address(HostName) || IsValidIPv6Address(HostName)) return {HostName};

  return ResolveNumericAddresses(HostName);
}

void TICMPMonitor::EditTarget(const std::string& Host, const std::string& NewNote) {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  TMonitorThread* thread = FindThread(Host);
  if (!thread) throw TEngineError(EngineTexts::UnknownTarget(Host));
  {
    std::lock_guard<std::mutex> stats(FCS);
    thread->FNote = NewNote;
    thread->FStatistics.note = NewNote;
    thread->FLatencyHistory.Clear();
  }
  DebugOutput(EngineTexts::NoteChanged(Host, NewNote));
}

void TICMPMonitor::ResetStatistics(const std::string& Host) {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  TMonitorThread* thread = FindThread(Host);
  if (!thread) return;
  std::lock_guard<std::mutex> stats(FCS);
  ResetFigures(thread->FStatistics, thread->FLatencyHistory);
}

void TICMPMonitor::ResetAllStatistics() {
  std::lock_guard<std::recursive_mutex> hold(FThreads.Lock);
  std::lock_guard<std::mutex> stats(FCS);
  for (const auto& thread : FThreads.Items)
    ResetFigures(thread->FStatistics, thread->FLatencyHistory);
}
