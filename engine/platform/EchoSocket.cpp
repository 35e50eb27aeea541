// The echo service on ICMP sockets: an unprivileged datagram socket per probe (kept for later
// probes) where ping_group_range allows it, else one raw socket per address family shared by
// every probe of the process (which needs CAP_NET_RAW, or sockets opened before it was dropped).

// linux/errqueue.h needs timespec first.
// clang-format off
#include <time.h>
#include <linux/errqueue.h>
// clang-format on
#include <dirent.h>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "EchoService.h"
#include "EngineTexts.h"
#include "IcmpMessages.h"
#include "UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;

// When a request left and its answer arrived. The kernel stamps each received packet, so a busy
// machine that is slow to wake the probe does not lengthen the round trip; the monotonic clock
// is the fallback when no stamp came or the wall clock was stepped meanwhile.
class TRoundTrip {
 public:
  void Sent() {
    ::clock_gettime(CLOCK_REALTIME, &FSentWall);
    FSentSteady = Clock::now();
  }
  Clock::time_point SentAt() const { return FSentSteady; }
  uint64_t Microseconds(const std::optional<timespec>& arrived) const {
    const auto steady =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - FSentSteady);
    if (arrived) {
      const int64_t wall = (arrived->tv_sec - FSentWall.tv_sec) * 1000000000LL +
                           (arrived->tv_nsec - FSentWall.tv_nsec);
      if (wall >= 0 && wall <= steady.count()) return static_cast<uint64_t>(wall / 1000);
    }
    return static_cast<uint64_t>(steady.count() / 1000);
  }

 private:
  timespec FSentWall{};
  Clock::time_point FSentSteady;
};

void SetOption(int fd, int level, int name) {
  const int on = 1;
  ::setsockopt(fd, level, name, &on, sizeof on);
}

// Reads one packet with its kernel time stamp; -1 when there is none (EAGAIN) or on error.
ssize_t ReceiveStamped(int fd, uint8_t* buffer, std::size_t size, sockaddr_storage& from,
                       std::optional<timespec>& arrived) {
  alignas(cmsghdr) uint8_t control[128];
  iovec io{buffer, size};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
  arrived.reset();
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      arrived = at;
    }
  }
  return n;
}

timespec TimeLeft(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  const auto left = deadline > now ? deadline - now : Clock::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

Icmp::TProbeKey KeyFor(bool ipv6, const uint8_t* address, std::size_t size) {
  Icmp::TProbeKey key;
  key.Ipv6 = ipv6;
  std::memcpy(key.Destination.data(), address, size);
  Icmp::AssignProbeId(key);
  return key;
}

sockaddr_storage SocketAddress(const Icmp::TProbeKey& key, socklen_t& length) {
  sockaddr_storage to{};
  if (key.Ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(to);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, key.Destination.data(), 16);
    a.sin6_scope_id = key.Scope;
    length = sizeof(sockaddr_in6);
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(to);
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, key.Destination.data(), 4);
    length = sizeof(sockaddr_in);
  }
  return to;
}

TEchoReply Answered(const Icmp::TIcmpEvent& event, uint64_t roundTripMicros) {
  TEchoReply reply;
  reply.ReplyCount = 1;
  reply.Status = event.Verdict == Icmp::TVerdict::Answered ? IpStatus::Success : event.Status;
  reply.RoundTripTime = static_cast<uint32_t>(roundTripMicros / 1000);
  reply.RoundTripMicros = roundTripMicros;
  return reply;
}

TEchoReply NoReply(uint32_t error) {
  TEchoReply reply;
  reply.LastError = error;
  return reply;
}

TEchoReply CancelledReply() {
  TEchoReply reply;
  reply.Cancelled = true;
  return reply;
}

// Calls Disarm() on the way out, whichever way that is.
class TArmedCancel {
 public:
  TArmedCancel(TProbeCancel& cancel, TCancelHook& hook)
      : FCancel(cancel), FArmed(cancel.Arm(hook)) {}
  ~TArmedCancel() {
    if (FArmed) FCancel.Disarm();
  }
  TArmedCancel(const TArmedCancel&) = delete;
  TArmedCancel& operator=(const TArmedCancel&) = delete;
  bool Armed() const { return FArmed; }

 private:
  TProbeCancel& FCancel;
  const bool FArmed;
};

// Sends on `fd`, retrying when interrupted; the local error's status, or 0 when it went out.
uint32_t Send(int fd, const std::vector<uint8_t>& request, const Icmp::TProbeKey& key) {
  socklen_t length = 0;
  const sockaddr_storage to = SocketAddress(key, length);
  ssize_t sent;
  do {
    sent = ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    length);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? Icmp::StatusOfSendErrno(errno) : 0;
}

// ---------------------------------------------------------------------------------------------
// A datagram socket of its own per probe: the kernel hands it the replies to its identifier only.

// Datagram sockets kept between probes. Making a socket and freeing it cost more than the probe
// itself; a kept one is as good as new for a probe that passes over what came for earlier ones:
// late replies and ICMP errors it does not match, and the pending error that fails its send once.
//
// A socket is kept for later probes of the same destination only, and each is bound to a random
// identifier: a host that sees our requests learns only the identifiers of its own probes, never
// that of a socket that probes another target, so it cannot answer for a target that is silent.
//
// Probe sockets never take the process's last descriptors: the window's display connection and
// the saves need some whatever the probes are doing (a thousand silent hosts each keep a socket
// while they wait). A socket that would leave fewer than the reserve free is refused with EMFILE,
// which fails that probe as a socket that cannot be opened; kept sockets of other destinations
// are given back to the system first.
class TDatagramSocketPool {
 public:
  // The family (4 or 6) in its first byte, then the destination's bytes.
  using Key = std::array<uint8_t, 17>;
  static constexpr std::size_t kFamilyByte = 0, kAddressBytes = 1;

  TDatagramSocketPool() : FOthers(OpenDescriptors()) {}

  static Key KeyOf(bool ipv6, std::span<const uint8_t> destination) {
    Key key{};
    key[kFamilyByte] = ipv6 ? 6 : 4;
    std::copy_n(destination.begin(), std::min(destination.size(), key.size() - kAddressBytes),
                key.begin() + kAddressBytes);
    return key;
  }

  // A socket ready for a probe, or an empty one with errno set.
  TUniqueFd Take(const Key& key) {
    TUniqueFd kept;
    {
      TShard& shard = ShardOf(key);
      std::lock_guard<std::mutex> hold(shard.Lock);
      const auto found = shard.Idle.find(key);
      if (found != shard.Idle.end()) {
        kept = std::move(found->second.back());
        found->second.pop_back();
        if (found->second.empty()) shard.Idle.erase(found);
        --FIdleCount;
      }
    }
    // A kept socket is not cleared here: a probe skips replies and errors that are not its own,
    // and a pending error that fails its send is cleared then (Exchange), which spares every
    // other probe a system call.
    if (kept) return kept;
    return Open(key[kFamilyByte] == 6);
  }

  // A socket back from a probe; `usable` is false for one that a stop shut down.
  void Give(const Key& key, TUniqueFd fd, bool usable) {
    if (usable && FIdleCount.fetch_add(1) < kMaxIdle) {
      TShard& shard = ShardOf(key);
      std::lock_guard<std::mutex> hold(shard.Lock);
      shard.Idle[key].push_back(std::move(fd));
      return;
    }
    if (usable) --FIdleCount;
    fd = TUniqueFd();  // closed outside the lock the other probes take
    --FOpen;
  }

  // Drops what came for earlier probes; false when nothing had.
  static bool Clear(int fd) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0) return false;
    uint8_t data[1500];
    if (watch.revents & POLLERR) {
      while (::recv(fd, data, sizeof data, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
      }
      int pending = 0;
      socklen_t length = sizeof pending;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
    }
    if (watch.revents & POLLIN) {
      while (::recv(fd, data, sizeof data, MSG_DONTWAIT) >= 0) {
      }
    }
    return true;
  }

 private:
  struct TKeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
  };
  // Room for a socket per target of a large list; the descriptor budget bounds it further.
  static constexpr std::size_t kMaxIdle = 4096;

  static long OpenDescriptors() {
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
      ::closedir(dir);
    }
    return count;
  }

  // Gives one kept socket of some destination back to the system; false when none is kept.
  bool CloseOneIdle() {
    // From a shard further on each time, so that no one destination's sockets go first always.
    const std::size_t first = FNextVictim.fetch_add(1);
    for (std::size_t i = 0; i < kShards; ++i) {
      TUniqueFd victim;
      {
        TShard& shard = FShards[(first + i) % kShards];
        std::lock_guard<std::mutex> hold(shard.Lock);
        if (shard.Idle.empty()) continue;
        const auto any = shard.Idle.begin();
        victim = std::move(any->second.back());
        any->second.pop_back();
        if (any->second.empty()) shard.Idle.erase(any);
        --FIdleCount;
      }
      victim = TUniqueFd();
      --FOpen;
      return true;
    }
    return false;
  }

  // The lowest descriptor number no probe socket may have, from the limit as it is now (it can
  // change while the program runs), and how many probe sockets that leaves room for.
  struct TBudget {
    long highestFd = std::numeric_limits<long>::max();
    long allowed = std::numeric_limits<long>::max();
  };
  TBudget CurrentBudget() const {
    TBudget budget;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      const auto soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
      const long reserve = std::clamp(soft / 4, 16L, 256L);
      budget.highestFd = soft - reserve;
      budget.allowed = std::max(0L, budget.highestFd - FOthers);
    }
    return budget;
  }

  TUniqueFd Open(bool ipv6) {
    const TBudget budget = CurrentBudget();
    while (FOpen.fetch_add(1) >= budget.allowed) {
      --FOpen;
      if (!CloseOneIdle()) {
        errno = EMFILE;
        return TUniqueFd();
      }
    }
    TUniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC,
                          ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP));
    if (fd && fd.get() >= budget.highestFd) {
      fd = TUniqueFd();
      errno = EMFILE;
    }
    if (!fd) {
      const int error = errno;
      --FOpen;
      errno = error;
      return fd;
    }
    SetOption(fd.get(), ipv6 ? SOL_IPV6 : SOL_IP, ipv6 ? IPV6_RECVERR : IP_RECVERR);
    SetOption(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS);
    BindToRandomIdentifier(fd.get(), ipv6);
    return fd;
  }

  // The kernel would hand out identifiers in turn; a random one keeps other hosts from guessing
  // it. A taken one is drawn again; after a few tries the kernel picks.
  //
  // Echo sockets are made reusable, so the kernel lets a second one bind an identifier that is
  // taken, and then gives the replies to that identifier to one of the two only: the other
  // target would lose every probe while its host answers. Not reusable, the bind fails instead.
  static void BindToRandomIdentifier(int fd, bool ipv6) {
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
    for (int attempt = 0; attempt < 4; ++attempt) {
      sockaddr_storage local{};
      socklen_t length;
      const uint16_t identifier = htons(Icmp::RandomIdentifier());
      if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(local);
        a.sin6_family = AF_INET6;
        a.sin6_port = identifier;
        length = sizeof a;
      } else {
        auto& a = reinterpret_cast<sockaddr_in&>(local);
        a.sin_family = AF_INET;
        a.sin_port = identifier;
        length = sizeof a;
      }
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) == 0 || errno != EADDRINUSE)
        return;
    }
  }

  const long FOthers;          // descriptors the process held when the pool began
  std::atomic<long> FOpen{0};  // sockets of this pool, in use or kept
  // Kept sockets by destination, in shards of their own lock: every probe takes a socket and
  // gives it back, and a thousand workers on one lock queued up on it.
  struct TShard {
    std::mutex Lock;
    std::unordered_map<Key, std::vector<TUniqueFd>, TKeyHash> Idle;
  };
  static constexpr std::size_t kShards = 64;
  TShard& ShardOf(const Key& key) { return FShards[TKeyHash()(key) % kShards]; }
  std::array<TShard, kShards> FShards;
  std::atomic<std::size_t> FIdleCount{0};  // kept sockets in every shard
  std::atomic<std::size_t> FNextVictim{0};
};

// A stop shuts the probe's socket down, which ends its poll at once; the socket is not kept then.
class TShutdownOnCancel final : public TCancelHook {
 public:
  explicit TShutdownOnCancel(int fd) : FFd(fd) {}
  void CancelWait() override { ::shutdown(FFd, SHUT_RDWR); }

 private:
  const int FFd;
};

class TDatagramEchoHandle final : public TEchoHandle {
 public:
  TDatagramEchoHandle(TUniqueFd fd, bool ipv6, const TDatagramSocketPool::Key& key,
                      std::shared_ptr<TDatagramSocketPool> pool)
      : FFd(std::move(fd)), FIpv6(ipv6), FKey(key), FPool(std::move(pool)) {}
  ~TDatagramEchoHandle() override { FPool->Give(FKey, std::move(FFd), !FShutDown); }
  TDatagramEchoHandle(const TDatagramEchoHandle&) = delete;
  TDatagramEchoHandle& operator=(const TDatagramEchoHandle&) = delete;

  TEchoReply SendEcho4(TIPv4Address destination, std::span<const uint8_t> payload,
                       uint32_t timeoutMs, TProbeCancel& cancel) override {
    return Exchange(KeyFor(false, reinterpret_cast<const uint8_t*>(&destination), 4), payload,
                    timeoutMs, cancel);
  }
  TEchoReply SendEcho6(const TIPv6Address& destination, std::span<const uint8_t> payload,
                       uint32_t timeoutMs, TProbeCancel& cancel) override {
    Icmp::TProbeKey key = KeyFor(true, destination.data(), 16);
    key.Scope = destination.ScopeId;
    return Exchange(key, payload, timeoutMs, cancel);
  }

 private:
  TEchoReply Exchange(const Icmp::TProbeKey& key, std::span<const uint8_t> payload,
                      uint32_t timeoutMs, TProbeCancel& cancel);
  TEchoReply Wait(const Icmp::TProbeKey& key, const TRoundTrip& trip, Clock::time_point deadline,
                  TProbeCancel& cancel);
  std::optional<uint32_t> ReadErrorQueue(const Icmp::TProbeKey& key) const;

  TUniqueFd FFd;
  bool FIpv6;
  bool FShutDown = false;
  const TDatagramSocketPool::Key FKey;
  std::shared_ptr<TDatagramSocketPool> FPool;
};

TEchoReply TDatagramEchoHandle::Exchange(const Icmp::TProbeKey& key,
                                         std::span<const uint8_t> payload, uint32_t timeoutMs,
                                         TProbeCancel& cancel) {
  TShutdownOnCancel hook(FFd.get());
  const TArmedCancel armed(cancel, hook);
  if (!armed.Armed()) return CancelledReply();
  const std::vector<uint8_t> request = Icmp::EchoRequest(key, payload);
  TRoundTrip trip;
  trip.Sent();
  const Clock::time_point deadline = trip.SentAt() + std::chrono::milliseconds(timeoutMs);
  uint32_t failed = Send(FFd.get(), request, key);
  // The pending error an ICMP error about an earlier probe left on a kept socket fails one send:
  // once what came for earlier probes is gone, the request goes out.
  if (failed && !cancel.Cancelled() && TDatagramSocketPool::Clear(FFd.get())) {
    failed = Send(FFd.get(), request, key);
  }
  if (failed) {
    FShutDown = cancel.Cancelled();
    return FShutDown ? CancelledReply() : NoReply(failed);
  }
  const TEchoReply reply = Wait(key, trip, deadline, cancel);
  FShutDown = reply.Cancelled;
  return reply;
}

TEchoReply TDatagramEchoHandle::Wait(const Icmp::TProbeKey& key, const TRoundTrip& trip,
                                     Clock::time_point deadline, TProbeCancel& cancel) {
  uint8_t buffer[1500];
  for (;;) {
    const timespec wait = TimeLeft(deadline);
    pollfd watch{FFd.get(), POLLIN, 0};
    const int ready = ::ppoll(&watch, 1, &wait, nullptr);
    // A stop shut the socket down: whatever the poll saw, the probe ends without an outcome.
    if (cancel.Cancelled()) return CancelledReply();
    if (ready < 0 && errno != EINTR) return NoReply(IpStatus::GeneralFailure);
    if (ready > 0 && (watch.revents & POLLERR)) {
      if (const std::optional<uint32_t> status = ReadErrorQueue(key)) {
        Icmp::TIcmpEvent failed;
        failed.Verdict = Icmp::TVerdict::Failed;
        failed.Status = *status;
        return Answered(failed, trip.Microseconds(std::nullopt));
      }
    }
    while (ready > 0 && (watch.revents & POLLIN)) {
      sockaddr_storage from{};
      std::optional<timespec> arrived;
      const ssize_t n = ReceiveStamped(FFd.get(), buffer, sizeof buffer, from, arrived);
      if (n < 0) break;  // drained, or an error that the error queue reports
      const Icmp::TIcmpEvent event =
          Icmp::Parse(buffer, static_cast<std::size_t>(n), FIpv6, false, from);
      if (event.Verdict == Icmp::TVerdict::Answered && Icmp::Matches(event, key, false)) {
        return Answered(event, trip.Microseconds(arrived));
      }
    }
    if (Clock::now() >= deadline) return NoReply(IpStatus::RequestTimedOut);
  }
}

// A datagram socket's ICMP errors wait in its error queue, each with our request as it was sent
// and, in the message's name, the destination it was sent to. The kernel queues only errors that
// quote this socket's identifier; the destination and the sequence must be this probe's too, or
// anyone could fail a probe with an error about some other request.
std::optional<uint32_t> TDatagramEchoHandle::ReadErrorQueue(const Icmp::TProbeKey& key) const {
  std::optional<uint32_t> status;
  for (;;) {
    uint8_t data[1500];
    alignas(cmsghdr) uint8_t control[512];
    sockaddr_storage destination{};
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(FFd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return status;
    if (!Icmp::QuotesProbe(data, static_cast<std::size_t>(n), destination, key)) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      const bool isError = (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                           (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR);
      if (!isError) continue;
      sock_extended_err error;
      std::memcpy(&error, CMSG_DATA(c), sizeof error);
      if (error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6) {
        status = Icmp::StatusOfError(error.ee_origin == SO_EE_ORIGIN_ICMP6, error.ee_type,
                                     error.ee_code);
      } else {
        status = Icmp::StatusOfSendErrno(static_cast<int>(error.ee_errno));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// One raw socket per family for all probes of the process. A raw socket receives a copy of every
// ICMP packet of the host, so one receiver reads them all and wakes only the probe each is for,
// instead of every probe reading every packet.

class TRawEchoDispatcher {
 public:
  // Null with `error` set when the receiver cannot be had.
  static std::shared_ptr<TRawEchoDispatcher> Make(bool ipv6, std::shared_ptr<const TUniqueFd> fd,
                                                  uint32_t& error);

  TRawEchoDispatcher(bool ipv6, std::shared_ptr<const TUniqueFd> fd, TUniqueFd wake);
  ~TRawEchoDispatcher();
  TRawEchoDispatcher(const TRawEchoDispatcher&) = delete;
  TRawEchoDispatcher& operator=(const TRawEchoDispatcher&) = delete;

  TEchoReply Exchange(const Icmp::TProbeKey& key, std::span<const uint8_t> payload,
                      uint32_t timeoutMs, TProbeCancel& cancel);

 private:
  struct TWaiter {
    const Icmp::TProbeKey* key;
    bool done = false;
    bool cancelled = false;
    Icmp::TIcmpEvent event;
    std::optional<timespec> arrived;
    std::condition_variable finished;
  };
  // A stop wakes the probe's waiter as a reply would.
  class TWakeOnCancel final : public TCancelHook {
   public:
    TWakeOnCancel(TRawEchoDispatcher& dispatcher, TWaiter& waiter)
        : FDispatcher(dispatcher), FWaiter(waiter) {}
    void CancelWait() override {
      std::lock_guard<std::mutex> hold(FDispatcher.FLock);
      FWaiter.cancelled = true;
      FWaiter.finished.notify_one();
    }

   private:
    TRawEchoDispatcher& FDispatcher;
    TWaiter& FWaiter;
  };
  static uint32_t MapKey(uint16_t identifier, uint16_t sequence) {
    return static_cast<uint32_t>(identifier) << 16 | sequence;
  }
  void Receive();
  void Deliver(const Icmp::TIcmpEvent& event, const std::optional<timespec>& arrived);

  const bool FIpv6;
  const std::shared_ptr<const TUniqueFd> FFd;  // shared with the registry when opened early
  TUniqueFd FWake;                             // an eventfd that ends the receiver
  std::mutex FLock;
  std::unordered_map<uint32_t, TWaiter*> FWaiters;
  std::thread FReceiver;
};

// Opens a raw socket of the family; -1 with errno set when it cannot.
int OpenRawSocket(bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                          ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
  if (fd < 0) return -1;
  // Only echo replies and errors are of interest.
  if (ipv6) {
    icmp6_filter filter;
    std::memset(&filter, 0xFF, sizeof filter);  // block all ...
    for (const uint8_t type : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{129}}) {
      filter.data[type >> 5] &= ~(1u << (type & 31));  // ... but these
    }
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMPV6_FILTER, &filter, sizeof filter);
  } else {
    icmp_filter filter;
    filter.data =
        ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
          (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  SetOption(fd, SOL_SOCKET, SO_TIMESTAMPNS);
  // Room for the replies of a thousand probes that arrive together.
  const int buffer = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return fd;
}

std::shared_ptr<TRawEchoDispatcher> TRawEchoDispatcher::Make(bool ipv6,
                                                             std::shared_ptr<const TUniqueFd> fd,
                                                             uint32_t& error) {
  TUniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  try {
    return std::make_shared<TRawEchoDispatcher>(ipv6, std::move(fd), std::move(wake));
  } catch (const std::system_error& e) {  // no thread for the receiver
    error = static_cast<uint32_t>(e.code().value());
    return nullptr;
  }
}

TRawEchoDispatcher::TRawEchoDispatcher(bool ipv6, std::shared_ptr<const TUniqueFd> fd,
                                       TUniqueFd wake)
    : FIpv6(ipv6),
      FFd(std::move(fd)),
      FWake(std::move(wake)),
      FReceiver(&TRawEchoDispatcher::Receive, this) {}

TRawEchoDispatcher::~TRawEchoDispatcher() {
  const uint64_t one = 1;
  if (::write(FWake.get(), &one, sizeof one) < 0) {
    // The receiver is left to the end of the process.
    FReceiver.detach();
    return;
  }
  FReceiver.join();
}

void TRawEchoDispatcher::Receive() {
  uint8_t buffer[1500];
  pollfd watch[2] = {{FFd->get(), POLLIN, 0}, {FWake.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(watch, 2, -1) < 0 && errno != EINTR) return;
    if (watch[1].revents) return;
    for (;;) {
      sockaddr_storage from{};
      std::optional<timespec> arrived;
      const ssize_t n = ReceiveStamped(FFd->get(), buffer, sizeof buffer, from, arrived);
      if (n < 0) break;
      const Icmp::TIcmpEvent event =
          Icmp::Parse(buffer, static_cast<std::size_t>(n), FIpv6, !FIpv6, from);
      if (event.Verdict != Icmp::TVerdict::Foreign) Deliver(event, arrived);
    }
  }
}

void TRawEchoDispatcher::Deliver(const Icmp::TIcmpEvent& event,
                                 const std::optional<timespec>& arrived) {
  std::lock_guard<std::mutex> hold(FLock);
  const auto found = FWaiters.find(MapKey(event.Identifier, event.Sequence));
  if (found == FWaiters.end()) return;  // someone else's, or too late
  TWaiter& waiter = *found->second;
  if (waiter.done || !Icmp::Matches(event, *waiter.key, true)) return;
  waiter.event = event;
  waiter.arrived = arrived;
  waiter.done = true;
  waiter.finished.notify_one();
}

TEchoReply TRawEchoDispatcher::Exchange(const Icmp::TProbeKey& key,
                                        std::span<const uint8_t> payload, uint32_t timeoutMs,
                                        TProbeCancel& cancel) {
  const std::vector<uint8_t> request = Icmp::EchoRequest(key, payload);
  TWaiter waiter;
  waiter.key = &key;
  TWakeOnCancel hook(*this, waiter);
  // Disarmed on the way out, after this lock is given up: a stop takes the two in the other order.
  const TArmedCancel armed(cancel, hook);
  if (!armed.Armed()) return CancelledReply();
  const uint32_t mapKey = MapKey(key.Identifier, key.Sequence);
  std::unique_lock<std::mutex> hold(FLock);
  FWaiters[mapKey] = &waiter;  // before sending: a quick answer must find us
  hold.unlock();

  TRoundTrip trip;
  trip.Sent();
  const uint32_t failed = Send(FFd->get(), request, key);
  hold.lock();
  if (!failed) {
    waiter.finished.wait_until(hold, trip.SentAt() + std::chrono::milliseconds(timeoutMs),
                               [&] { return waiter.done || waiter.cancelled; });
  }
  FWaiters.erase(mapKey);
  hold.unlock();
  if (waiter.cancelled) return CancelledReply();
  if (failed) return NoReply(failed);
  if (!waiter.done) return NoReply(IpStatus::RequestTimedOut);
  return Answered(waiter.event, trip.Microseconds(waiter.arrived));
}

class TRawEchoHandle final : public TEchoHandle {
 public:
  explicit TRawEchoHandle(std::shared_ptr<TRawEchoDispatcher> dispatcher)
      : FDispatcher(std::move(dispatcher)) {}

  TEchoReply SendEcho4(TIPv4Address destination, std::span<const uint8_t> payload,
                       uint32_t timeoutMs, TProbeCancel& cancel) override {
    const Icmp::TProbeKey key = KeyFor(false, reinterpret_cast<const uint8_t*>(&destination), 4);
    return FDispatcher->Exchange(key, payload, timeoutMs, cancel);
  }
  TEchoReply SendEcho6(const TIPv6Address& destination, std::span<const uint8_t> payload,
                       uint32_t timeoutMs, TProbeCancel& cancel) override {
    Icmp::TProbeKey key = KeyFor(true, destination.data(), 16);
    key.Scope = destination.ScopeId;
    return FDispatcher->Exchange(key, payload, timeoutMs, cancel);
  }

 private:
  std::shared_ptr<TRawEchoDispatcher> FDispatcher;
};

// The raw sockets of the process and their dispatchers, one per family, shared by every monitor.
// A program that drops its privileges opens the sockets first (PrepareEchoSockets); from then on
// none is opened again, and a family without one fails its probes as a socket that cannot be
// opened. Otherwise a socket is opened when a probe first needs it, and again after a failure.
class TRawSockets {
 public:
  static TRawSockets& Instance() {
    static TRawSockets instance;
    return instance;
  }

  // `needed` is false where datagram sockets do: then nothing is opened, now or later.
  void OpenEarly(bool ipv6, bool needed) {
    std::lock_guard<std::mutex> hold(FLock);
    TFamily& family = FFamilies[ipv6 ? 1 : 0];
    FClosed = true;
    if (!needed) return;
    TUniqueFd fd(OpenRawSocket(ipv6));
    if (fd) {
      family.early = std::make_shared<const TUniqueFd>(std::move(fd));
    } else {
      family.earlyError = static_cast<uint32_t>(errno);
    }
  }

  std::shared_ptr<TRawEchoDispatcher> Dispatcher(bool ipv6, uint32_t& error) {
    std::lock_guard<std::mutex> hold(FLock);
    TFamily& family = FFamilies[ipv6 ? 1 : 0];
    if (std::shared_ptr<TRawEchoDispatcher> running = family.dispatcher.lock()) return running;
    std::shared_ptr<const TUniqueFd> fd = family.early;
    if (!fd) {
      if (FClosed) {
        error = family.earlyError;
        return nullptr;
      }
      TUniqueFd opened(OpenRawSocket(ipv6));
      if (!opened) {
        error = static_cast<uint32_t>(errno);
        return nullptr;
      }
      fd = std::make_shared<const TUniqueFd>(std::move(opened));
    }
    std::shared_ptr<TRawEchoDispatcher> made = TRawEchoDispatcher::Make(ipv6, std::move(fd), error);
    family.dispatcher = made;
    return made;
  }

 private:
  struct TFamily {
    std::shared_ptr<const TUniqueFd> early;  // kept for the whole process
    uint32_t earlyError = EPERM;
    std::weak_ptr<TRawEchoDispatcher> dispatcher;
  };
  std::mutex FLock;
  bool FClosed = false;  // the early sockets are all there will be
  TFamily FFamilies[2];
};

// Datagram sockets are refused with these when ping_group_range leaves the user out.
bool NotPermitted(int error) {
  return error == EACCES || error == EPERM || error == EPROTONOSUPPORT || error == EAFNOSUPPORT;
}

class TSocketEchoService final : public TEchoService {
 public:
  std::unique_ptr<TEchoHandle> Open(bool ipv6, std::span<const uint8_t> destination,
                                    uint32_t& error) override {
    const TDatagramSocketPool::Key key = TDatagramSocketPool::KeyOf(ipv6, destination);
    if (TUniqueFd fd = FDatagrams->Take(key)) {
      return std::make_unique<TDatagramEchoHandle>(std::move(fd), ipv6, key, FDatagrams);
    }
    if (!NotPermitted(errno)) {  // out of descriptors or memory: a raw socket is no way out
      error = static_cast<uint32_t>(errno);
      return nullptr;
    }
    std::shared_ptr<TRawEchoDispatcher> dispatcher = Dispatcher(ipv6, error);
    if (!dispatcher) return nullptr;
    return std::make_unique<TRawEchoHandle>(std::move(dispatcher));
  }

  std::string ErrorText(uint32_t error) const override {
    if (const char* text = EngineTexts::IpStatusText(error)) return text;
    return std::strerror(static_cast<int>(error));
  }

 private:
  // Kept while this service lives, so that its receiver does not come and go between probes.
  std::shared_ptr<TRawEchoDispatcher> Dispatcher(bool ipv6, uint32_t& error) {
    std::lock_guard<std::mutex> hold(FLock);
    std::shared_ptr<TRawEchoDispatcher>& dispatcher = FDispatchers[ipv6 ? 1 : 0];
    if (!dispatcher) dispatcher = TRawSockets::Instance().Dispatcher(ipv6, error);
    return dispatcher;
  }

  std::mutex FLock;
  std::shared_ptr<TRawEchoDispatcher> FDispatchers[2];
  std::shared_ptr<TDatagramSocketPool> FDatagrams = std::make_shared<TDatagramSocketPool>();
};

}  // namespace

std::shared_ptr<TEchoService> PlatformEchoService() {
  return std::make_shared<TSocketEchoService>();
}

void PrepareEchoSockets() {
  for (const bool ipv6 : {false, true}) {
    // Where unprivileged datagram sockets are allowed, nothing privileged is needed.
    const TUniqueFd datagram(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC,
                                      ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP));
    TRawSockets::Instance().OpenEarly(ipv6, !datagram);
  }
}

bool EchoRefusedForWantOfRights(uint32_t& error) {
  const TUniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (datagram || !NotPermitted(errno)) return false;
  uint32_t rawError = 0;
  if (TRawSockets::Instance().Dispatcher(false, rawError)) return false;
  error = rawError;
  return true;
}
