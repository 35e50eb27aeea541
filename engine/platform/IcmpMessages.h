#pragma once

// ICMP and ICMPv6 messages as the socket echo service sends and reads them.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Icmp {

constexpr std::size_t kHeaderSize = 8;

// What a probe is waiting for: the reply to its request, or an error quoting it.
struct TProbeKey {
  bool Ipv6 = false;
  uint16_t Identifier = 0;  // ignored for datagram sockets, whose kernel owns the identifier
  uint16_t Sequence = 0;
  std::array<uint8_t, 16> Destination{};  // an IPv4 address in the first four bytes
  uint32_t Scope = 0;                     // the interface of a scoped IPv6 destination
};

// Identifier and sequence of a new probe: a keyed permutation of a process-wide counter under a
// random key of this process. The pair never repeats within 2^32 probes, so replies of concurrent
// probes on a raw socket, which sees every ICMP packet, are never mistaken; and it cannot be
// predicted from the pairs of other probes, so a host that sees some of our requests cannot
// answer for another host that stays silent.
void AssignProbeId(TProbeKey& key);

// A random identifier for a datagram socket to bind to, from the same key.
uint16_t RandomIdentifier();

std::vector<uint8_t> EchoRequest(const TProbeKey& key, std::span<const uint8_t> payload);

enum class TVerdict { Foreign, Answered, Failed };

// One received packet, read as far as it concerns echo probes.
struct TIcmpEvent {
  TVerdict Verdict = TVerdict::Foreign;
  uint32_t Status = 0;  // for Failed: the IP_STATUS number
  uint16_t Identifier = 0;
  uint16_t Sequence = 0;
  std::array<uint8_t, 16> Peer{};  // a reply's source, or the destination an error quotes
};

// `withIpHeader`: raw IPv4 sockets deliver the IP header in front of the message; their messages
// are checked against their ICMP checksum here, since the kernel hands raw sockets a copy before
// it checks. (Raw ICMPv6 sockets get only messages whose checksum the kernel verified, and
// datagram sockets only what the kernel's own ICMP code accepted.) Datagram sockets deliver only
// echo replies; their errors come through the error queue.
TIcmpEvent Parse(const uint8_t* packet, std::size_t size, bool ipv6, bool withIpHeader,
                 const sockaddr_storage& from);

// Whether an error from a datagram socket's error queue is about this probe: `request` is the
// request the error quotes, as the kernel gives it back, and `destination` where it was sent.
bool QuotesProbe(const uint8_t* request, std::size_t size, const sockaddr_storage& destination,
                 const TProbeKey& key);

// Whether an event is the answer to the probe; `checkIdentifier` is false on datagram sockets.
bool Matches(const TIcmpEvent& event, const TProbeKey& key, bool checkIdentifier);

// The IP_STATUS number of an ICMP error, and of a local error of sendto().
uint32_t StatusOfError(bool ipv6, uint8_t type, uint8_t code);
uint32_t StatusOfSendErrno(int error);

}  // namespace Icmp
