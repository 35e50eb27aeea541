#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

// The operating system's ICMP echo service, shaped after the Windows ICMP API so that either a
// socket implementation or one over iphlpapi.dll can stand behind it.

// Status numbers of a reply, and error numbers when no reply came: the Windows IP_STATUS values,
// so diagnostics read the same on every platform.
namespace IpStatus {
constexpr uint32_t Success = 0;
constexpr uint32_t BufferTooSmall = 11001;
constexpr uint32_t DestNetUnreachable = 11002;
constexpr uint32_t DestHostUnreachable = 11003;
constexpr uint32_t DestProtocolUnreachable = 11004;
constexpr uint32_t DestPortUnreachable = 11005;
constexpr uint32_t NoResources = 11006;
constexpr uint32_t BadOption = 11007;
constexpr uint32_t HardwareError = 11008;
constexpr uint32_t PacketTooBig = 11009;
constexpr uint32_t RequestTimedOut = 11010;
constexpr uint32_t BadRequest = 11011;
constexpr uint32_t BadRoute = 11012;
constexpr uint32_t TtlExpiredTransit = 11013;
constexpr uint32_t TtlExpiredReassembly = 11014;
constexpr uint32_t ParameterProblem = 11015;
constexpr uint32_t SourceQuench = 11016;
constexpr uint32_t BadDestination = 11018;
constexpr uint32_t GeneralFailure = 11050;
}  // namespace IpStatus

// What one echo call gives back, as the Windows calls do: the number of replies written, the
// status and round-trip time of the first reply, and the last error when no reply was written.
struct TEchoReply {
  uint32_t ReplyCount = 0;
  uint32_t Status = 0;
  uint32_t RoundTripTime = 0;  // whole milliseconds
  uint32_t LastError = 0;
  // The round trip to the microsecond where the mechanism measures it that finely (the kernel's
  // receive stamp), else RoundTripTime's milliseconds.
  uint64_t RoundTripMicros = 0;
  bool Cancelled = false;  // a stop ended the wait: the probe has no outcome
};

// What ends a probe's wait for its reply when the probe is told to stop; supplied by the echo
// handle while it waits.
class TCancelHook {
 public:
  virtual void CancelWait() = 0;

 protected:
  ~TCancelHook() = default;
};

// Lets a stop from another thread cut short a probe that waits for its reply, however long the
// user's timeout is. The probe arms it with its hook for the time it waits; Cancel() calls the
// hook at most once, and never after Disarm() has returned, so the probe may free what the hook
// touches as soon as it has disarmed.
class TProbeCancel {
 public:
  // False when the stop came already: the probe must not start waiting.
  bool Arm(TCancelHook& hook);
  void Disarm();
  // Any thread, any number of times.
  void Cancel();
  bool Cancelled() const;

 private:
  mutable std::mutex FLock;
  TCancelHook* FHook = nullptr;
  bool FCancelled = false;
};

using TIPv4Address = uint32_t;  // network byte order
// An IPv6 destination: its 16 bytes and, for a scoped (link-local) address, the interface it is
// reached through (0: none).
struct TIPv6Address {
  std::array<uint8_t, 16> Bytes{};
  uint32_t ScopeId = 0;
  uint8_t* data() { return Bytes.data(); }
  const uint8_t* data() const { return Bytes.data(); }
  static constexpr std::size_t size() { return 16; }
};

// An open echo handle of one address family, good for one probe at a time.
class TEchoHandle {
 public:
  virtual ~TEchoHandle() = default;
  // Sends one request with `payload` and waits at most `timeoutMs` for its reply, or until
  // `cancel` is cancelled, which gives a reply marked Cancelled.
  virtual TEchoReply SendEcho4(TIPv4Address destination, std::span<const uint8_t> payload,
                               uint32_t timeoutMs, TProbeCancel& cancel) = 0;
  // The IPv6 request goes out from the unspecified source: the system picks it.
  virtual TEchoReply SendEcho6(const TIPv6Address& destination, std::span<const uint8_t> payload,
                               uint32_t timeoutMs, TProbeCancel& cancel) = 0;
};

class TEchoService {
 public:
  virtual ~TEchoService() = default;
  // Opens a handle for IPv4 or IPv6, for probes of `destination` (the address's 4 or 16 bytes in
  // network order; empty when not known yet): a mechanism may keep what it opens for later
  // probes of the same destination only, so that nothing of one target's probes tells another
  // host how to answer for it. Returns null and sets `error` when it cannot be opened. Throws
  // when the mechanism itself is unavailable.
  virtual std::unique_ptr<TEchoHandle> Open(bool ipv6, std::span<const uint8_t> destination,
                                            uint32_t& error) = 0;
  // The system's text for an error or status number of this mechanism.
  virtual std::string ErrorText(uint32_t error) const = 0;
};

// A new handle on the platform's echo service; each monitor takes one, and its probes share what
// the service keeps open.
std::shared_ptr<TEchoService> PlatformEchoService();

// For a program that gives up its privileges right after: opens now, and keeps for the whole
// process, whatever privileged means of sending echo requests the service will need (on Linux the
// raw ICMP sockets of the families whose unprivileged datagram sockets are refused). From then on
// nothing privileged is opened again: what could not be had now fails each probe that needs it.
void PrepareEchoSockets();

// Whether the platform's echo service is refused for want of a right, with the reason: on Linux,
// unprivileged datagram sockets are not allowed (ping_group_range) and no raw socket can be had
// either. False when probes can go out, and when they fail for another reason, such as
// descriptors running short, that no right would mend.
bool EchoRefusedForWantOfRights(uint32_t& error);
