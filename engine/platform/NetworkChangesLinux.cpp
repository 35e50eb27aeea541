#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "NetworkChanges.h"
#include "UniqueFd.h"

namespace {

// A netlink socket told of every link, address and route that comes or goes. Without one (an
// unusual kernel or sandbox) only wake-ups and deadlines end a wait.
TUniqueFd OpenRouteWatch() {
  TUniqueFd watch(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!watch) return watch;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(watch.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return TUniqueFd();
  }
  return watch;
}

// Reads everything queued; what the messages say does not matter, only that something changed.
// A queue that overflowed (ENOBUFS) is a change too.
void Drain(int fd) {
  std::array<char, 8192> buffer;
  while (::recv(fd, buffer.data(), buffer.size(), 0) > 0 || errno == ENOBUFS || errno == EINTR) {
  }
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

}  // namespace

struct TNetworkChangeWait::TState {
  TUniqueFd Wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  TUniqueFd Routes = OpenRouteWatch();
};

TNetworkChangeWait::TNetworkChangeWait() : FState(std::make_unique<TState>()) {}

TNetworkChangeWait::~TNetworkChangeWait() = default;

void TNetworkChangeWait::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FState->Wake.get(), &one, sizeof one);
}

TNetworkChangeWait::TReason TNetworkChangeWait::WaitUntil(
    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::array<pollfd, 2> watched{pollfd{FState->Wake.get(), POLLIN, 0},
                                  pollfd{FState->Routes.get(), POLLIN, 0}};
    const int ready = ::poll(watched.data(), FState->Routes ? 2 : 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno != EINTR) return TReason::Woken;  // nothing sensible to wait on
    if (watched[0].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(FState->Wake.get(), &count, sizeof count);
      return TReason::Woken;
    }
    if (watched[1].revents != 0) {
      Drain(FState->Routes.get());
      return TReason::NetworkChanged;
    }
    if (std::chrono::steady_clock::now() >= deadline) return TReason::Deadline;
  }
}
