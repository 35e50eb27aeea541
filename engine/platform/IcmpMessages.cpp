/*
 * Builds ICMP and ICMPv6 echo requests and reads received packets into events that a probe
 * compares with its key. AssignProbeId fills a TProbeKey's identifier and sequence, EchoRequest
 * turns the key into the bytes to send, and Parse reads a received packet as an echo reply
 * (Answered), as an error that quotes one of our requests (Failed), or as neither (Foreign).
 * Matches or QuotesProbe then decides whether the result belongs to a given probe. Identifiers and
 * sequences come from SipHash over process-wide counters, under one random key drawn once per
 * process. ICMP error types and codes, and sendto() errno values, map to IP_STATUS numbers.
 */
#include "IcmpMessages.h"

#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "EchoService.h"

namespace Icmp {

namespace {

constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129;

// Reads big-endian (network order): the bytes 0x12 0x34 give 0x1234.
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Where the fields are, in bytes from the start of their header. The echo messages of ICMP
// (RFC 792) and ICMPv6 (RFC 4443) share one 8-byte header.
namespace offset {
constexpr std::size_t kType = 0, kCode = 1, kChecksum = 2, kIdentifier = 4, kSequence = 6;
// IPv4 (RFC 791): the header's length is the low nibble of byte 0, in 32-bit words.
constexpr std::size_t kIPv4VersionAndLength = 0, kIPv4TotalLength = 2, kIPv4Protocol = 9,
                      kIPv4Destination = 16;
// IPv6 (RFC 8200): a fixed header, with no options before the next header.
constexpr std::size_t kIPv6NextHeader = 6, kIPv6Destination = 24;
}  // namespace offset

constexpr std::size_t kIPv4MinHeaderSize = 20, kIPv6HeaderSize = 40;

// An ICMP or ICMPv6 message of at least kHeaderSize bytes, read through its header's fields.
class TIcmpHeader {
 public:
  explicit TIcmpHeader(const uint8_t* message) : FAt(message) {}
  uint8_t Type() const { return FAt[offset::kType]; }
  uint8_t Code() const { return FAt[offset::kCode]; }
  uint16_t Identifier() const { return Read16(FAt + offset::kIdentifier); }
  uint16_t Sequence() const { return Read16(FAt + offset::kSequence); }
  const uint8_t* Body() const { return FAt + kHeaderSize; }

 private:
  const uint8_t* FAt;
};

// An IPv4 header of at least kIPv4MinHeaderSize bytes.
class TIPv4Header {
 public:
  explicit TIPv4Header(const uint8_t* packet) : FAt(packet) {}
  std::size_t HeaderSize() const {
    // A first byte of 0x45 gives 5 words, or 20 bytes, and 0x4F gives 60, the largest possible.
    // Any nibble below 5 gives less than 20 bytes, which callers reject.
    return static_cast<std::size_t>(FAt[offset::kIPv4VersionAndLength] & 0x0F) * 4;
  }
  std::size_t TotalLength() const { return Read16(FAt + offset::kIPv4TotalLength); }
  uint8_t Protocol() const { return FAt[offset::kIPv4Protocol]; }
  const uint8_t* Destination() const { return FAt + offset::kIPv4Destination; }

 private:
  const uint8_t* FAt;
};

// An IPv6 header of kIPv6HeaderSize bytes.
class TIPv6Header {
 public:
  explicit TIPv6Header(const uint8_t* packet) : FAt(packet) {}
  uint8_t NextHeader() const { return FAt[offset::kIPv6NextHeader]; }
  const uint8_t* Destination() const { return FAt + offset::kIPv6Destination; }

 private:
  const uint8_t* FAt;
};

// Internet checksum: a one's-complement sum of big-endian 16-bit words with the carries folded
// back in. Over a message whose checksum field is already filled in it yields 0, which Parse
// relies on. When building a message, the field must still be zero when this runs.
uint16_t Checksum(const uint8_t* data, std::size_t size) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += Read16(data + i);
  // An odd last byte counts as the high byte of a word. For {0x01, 0x02, 0x03} the sum is 0x0102 +
  // 0x0300 = 0x0402, and the result is 0xFBFD.
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Unlisted unreachable codes fall to DestHostUnreachable, and unlisted types to GeneralFailure.
uint32_t StatusOfIcmp4Error(uint8_t type, uint8_t code) {
  switch (type) {
    case ICMP_DEST_UNREACH:
      switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS:
          return IpStatus::DestNetUnreachable;
        case ICMP_PROT_UNREACH:
          return IpStatus::DestProtocolUnreachable;
        case ICMP_PORT_UNREACH:
          return IpStatus::DestPortUnreachable;
        case ICMP_FRAG_NEEDED:
          return IpStatus::PacketTooBig;
        case ICMP_SR_FAILED:
          return IpStatus::BadRoute;
        default:
          return IpStatus::DestHostUnreachable;
      }
    case ICMP_SOURCE_QUENCH:
      return IpStatus::SourceQuench;
    case ICMP_TIME_EXCEEDED:
      return code == ICMP_EXC_FRAGTIME ? IpStatus::TtlExpiredReassembly
                                       : IpStatus::TtlExpiredTransit;
    case ICMP_PARAMETERPROB:
      return IpStatus::ParameterProblem;
    default:
      return IpStatus::GeneralFailure;
  }
}

uint32_t StatusOfIcmp6Error(uint8_t type, uint8_t code) {
  switch (type) {
    case ICMPV6_DEST_UNREACH:
      switch (code) {
        case ICMPV6_NOROUTE:
          return IpStatus::DestNetUnreachable;
        case ICMPV6_ADM_PROHIBITED:
          return IpStatus::DestProtocolUnreachable;  // IP_DEST_PROHIBITED shares this number
        case ICMPV6_PORT_UNREACH:
          return IpStatus::DestPortUnreachable;
        default:
          return IpStatus::DestHostUnreachable;
      }
    case ICMPV6_PKT_TOOBIG:
      return IpStatus::PacketTooBig;
    case ICMPV6_TIME_EXCEED:
      return code == ICMPV6_EXC_FRAGTIME ? IpStatus::TtlExpiredReassembly
                                         : IpStatus::TtlExpiredTransit;
    case ICMPV6_PARAMPROB:
      return IpStatus::ParameterProblem;
    default:
      return IpStatus::GeneralFailure;
  }
}

bool IsError(bool ipv6, uint8_t type) {
  // ICMPv6 error messages are types 1 to 4, and types from 128 up are informational. For IPv4 this
  // takes only the four error types that StatusOfIcmp4Error maps specifically.
  if (ipv6) return type >= 1 && type <= 4;
  return type == ICMP_DEST_UNREACH || type == ICMP_SOURCE_QUENCH || type == ICMP_TIME_EXCEEDED ||
         type == ICMP_PARAMETERPROB;
}

// An ICMP error quotes the offending packet: its IP header and the start of our request.
TIcmpEvent ParseQuotedRequest(const uint8_t* quoted, std::size_t size, bool ipv6, uint32_t status) {
  // A default event is Foreign, as is each early return, so a quote that is cut short or is not
  // about an echo request is ignored instead of failing a probe.
  TIcmpEvent event;
  const uint8_t* request;
  if (ipv6) {
    const TIPv6Header header(quoted);
    // At least 48 bytes are needed: the fixed 40-byte header and the 8-byte echo header. If
    // extension headers come before the ICMPv6 header, the next header is not ICMPv6 and the quote
    // is dropped.
    if (size < kIPv6HeaderSize + kHeaderSize || header.NextHeader() != IPPROTO_ICMPV6) return {};
    std::memcpy(event.Peer.data(), header.Destination(), 16);
    request = quoted + kIPv6HeaderSize;
    if (TIcmpHeader(request).Type() != kEchoRequest6) return {};
  } else {
    if (size < kIPv4MinHeaderSize) return {};
    const TIPv4Header header(quoted);
    const std::size_t headerSize = header.HeaderSize();
    // The header length comes from the quoted header itself. With a first byte of 0x45 the quote
    // must hold at least 28 bytes.
    if (headerSize < kIPv4MinHeaderSize || size < headerSize + kHeaderSize ||
        header.Protocol() != IPPROTO_ICMP) {
      return {};
    }
    // The quoted destination is the host we probed, not the router that sent the error, so Matches
    // compares it with the key's destination.
    std::memcpy(event.Peer.data(), header.Destination(), 4);
    request = quoted + headerSize;
    if (TIcmpHeader(request).Type() != kEchoRequest4) return {};
  }
  const TIcmpHeader echo(request);
  // The status comes from the error's type and code, and the identifier and sequence come from the
  // quoted request.
  event.Verdict = TVerdict::Failed;
  event.Status = status;
  event.Identifier = echo.Identifier();
  event.Sequence = echo.Sequence();
  return event;
}

}  // namespace

namespace {

// Precondition: bits is between 1 and 63. SipHash uses only 13, 16, 17, 21 and 32.
uint64_t RotateLeft(uint64_t v, int bits) {
  return v << bits | v >> (64 - bits);
}

// SipHash-2-4 of one 64-bit word: a keyed function whose outputs say nothing about the key.
uint64_t SipHash(const std::array<uint64_t, 2>& key, uint64_t word) {
  uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL, v1 = key[1] ^ 0x646f72616e646f6dULL;
  uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL, v3 = key[1] ^ 0x7465646279746573ULL;
  const auto round = [&] {
    v0 += v1, v1 = RotateLeft(v1, 13), v1 ^= v0, v0 = RotateLeft(v0, 32);
    v2 += v3, v3 = RotateLeft(v3, 16), v3 ^= v2;
    v0 += v3, v3 = RotateLeft(v3, 21), v3 ^= v0;
    v2 += v1, v1 = RotateLeft(v1, 17), v1 ^= v2, v2 = RotateLeft(v2, 32);
  };
  // The final block of SipHash carries the message length in its top byte. A single 8-byte word
  // leaves no extra bytes, so the block is just 8 << 56.
  const uint64_t last = uint64_t{8} << 56;  // the message's length, 8 bytes
  // Each block gets two rounds, and the finalization after it gets four.
  for (const uint64_t m : {word, last}) {
    v3 ^= m;
    round(), round();
    v0 ^= m;
  }
  v2 ^= 0xFF;
  round(), round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The key is drawn on the first call, under the thread-safe initialization of function-local
// statics, and is kept for the life of the process. Every Feistel round and every RandomIdentifier
// draw uses it.
const std::array<uint64_t, 2>& ProcessKey() {
  static const std::array<uint64_t, 2> key = [] {
    std::random_device random;  // the kernel's random source
    std::array<uint64_t, 2> k{};
    // Each half of the key is built from two random_device draws, shifted and ORed together.
    for (uint64_t& part : k) part = uint64_t{random()} << 32 | random();
    return k;
  }();
  return key;
}

// A permutation of the 32-bit numbers: four Feistel rounds over 16-bit halves, each round keyed.
uint32_t Permute(uint32_t n) {
  // Each round XORs the old left half with a keyed hash of the right half and then swaps the
  // halves. This can be undone whatever the hash gives, so distinct inputs always give distinct
  // outputs. The round number sits above bit 16 so the rounds hash distinct words: round 2 with
  // right 0x1234 hashes 0x21234.
  uint16_t left = static_cast<uint16_t>(n >> 16), right = static_cast<uint16_t>(n);
  for (uint64_t round = 0; round < 4; ++round) {
    const uint16_t mixed = static_cast<uint16_t>(SipHash(ProcessKey(), round << 16 | right));
    const uint16_t next = left ^ mixed;
    left = right;
    right = next;
  }
  return static_cast<uint32_t>(left) << 16 | right;
}

}  // namespace

void AssignProbeId(TProbeKey& key) {
  static std::atomic<uint32_t> counter{0};
  // The counter values 0, 1, 2 and so on map to distinct pairs until the 32-bit counter wraps
  // after 2^32 probes. Relaxed order is enough, because only the uniqueness of each fetched value
  // matters.
  const uint32_t pair = Permute(counter.fetch_add(1, std::memory_order_relaxed));
  key.Identifier = static_cast<uint16_t>(pair >> 16);
  key.Sequence = static_cast<uint16_t>(pair);
}

uint16_t RandomIdentifier() {
  static std::atomic<uint64_t> counter{0};
  // Bit 63 keeps these words apart from Permute's inputs, which are all below 2^18, so no hash is
  // shared between the two uses.
  const uint64_t draw = counter.fetch_add(1, std::memory_order_relaxed) | uint64_t{1} << 63;
  return static_cast<uint16_t>(SipHash(ProcessKey(), draw));
}

std::vector<uint8_t> EchoRequest(const TProbeKey& key, std::span<const uint8_t> payload) {
  // The buffer is zero-filled, so the code and checksum fields start at 0, as Checksum needs.
  std::vector<uint8_t> request(kHeaderSize + payload.size(), 0);
  uint8_t* const header = request.data();
  header[offset::kType] = key.Ipv6 ? kEchoRequest6 : kEchoRequest4;
  // A datagram socket puts its own identifier here.
  Write16(header + offset::kIdentifier, key.Identifier);
  Write16(header + offset::kSequence, key.Sequence);
  std::memcpy(header + kHeaderSize, payload.data(), payload.size());
  // The kernel fills in the ICMPv6 checksum itself, and that of datagram sockets.
  if (!key.Ipv6) Write16(header + offset::kChecksum, Checksum(header, request.size()));
  return request;
}

TIcmpEvent Parse(const uint8_t* packet, std::size_t size, bool ipv6, bool withIpHeader,
                 const sockaddr_storage& from) {
  if (withIpHeader) {
    if (size < kIPv4MinHeaderSize) return {};
    const TIPv4Header header(packet);
    const std::size_t headerSize = header.HeaderSize();
    const std::size_t totalLength = header.TotalLength();
    // A 100-byte read with a 20-byte header and a total length of 84 leaves 64 bytes of ICMP. A
    // total length shorter than the header is rejected, so the subtraction cannot wrap.
    if (headerSize < kIPv4MinHeaderSize || size < headerSize || totalLength < headerSize) return {};
    size = std::min(size, totalLength) - headerSize;  // padding after the packet is no part
    packet += headerSize;
    // Summed over the whole message, including its checksum field, an intact message gives 0.
    if (size < kHeaderSize || Checksum(packet, size) != 0) return {};  // damaged or forged
  }
  // This is the size check for packets that arrive without an IP header.
  if (size < kHeaderSize) return {};
  const TIcmpHeader message(packet);
  const uint8_t type = message.Type();
  // The peer is taken from the address recvfrom reported, which must be of the probe's family, not
  // from the packet.
  if (type == (ipv6 ? kEchoReply6 : kEchoReply4)) {
    TIcmpEvent event;
    if (ipv6) {
      if (from.ss_family != AF_INET6) return {};
      std::memcpy(event.Peer.data(), &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, 16);
    } else {
      if (from.ss_family != AF_INET) return {};
      std::memcpy(event.Peer.data(), &reinterpret_cast<const sockaddr_in&>(from).sin_addr, 4);
    }
    event.Verdict = TVerdict::Answered;
    event.Identifier = message.Identifier();
    event.Sequence = message.Sequence();
    return event;
  }
  // The quote starts after the 8-byte error header. Other types, including our own requests as a
  // raw socket sees them, are Foreign.
  if (IsError(ipv6, type)) {
    return ParseQuotedRequest(message.Body(), size - kHeaderSize, ipv6,
                              StatusOfError(ipv6, type, message.Code()));
  }
  return {};
}

// Only the sequence and the destination are compared, because the identifier of a datagram
// socket's request is set by the kernel.
bool QuotesProbe(const uint8_t* request, std::size_t size, const sockaddr_storage& destination,
                 const TProbeKey& key) {
  if (size < kHeaderSize || TIcmpHeader(request).Sequence() != key.Sequence) return false;
  if (key.Ipv6) {
    return destination.ss_family == AF_INET6 &&
           std::memcmp(&reinterpret_cast<const sockaddr_in6&>(destination).sin6_addr,
                       key.Destination.data(), 16) == 0;
  }
  return destination.ss_family == AF_INET &&
         std::memcmp(&reinterpret_cast<const sockaddr_in&>(destination).sin_addr,
                     key.Destination.data(), 4) == 0;
}

// Foreign events never match. For IPv4 only the first four bytes of Peer and Destination are
// compared.
bool Matches(const TIcmpEvent& event, const TProbeKey& key, bool checkIdentifier) {
  if (event.Verdict == TVerdict::Foreign || event.Sequence != key.Sequence) return false;
  if (checkIdentifier && event.Identifier != key.Identifier) return false;
  return std::memcmp(event.Peer.data(), key.Destination.data(), key.Ipv6 ? 16 : 4) == 0;
}

uint32_t StatusOfError(bool ipv6, uint8_t type, uint8_t code) {
  return ipv6 ? StatusOfIcmp6Error(type, code) : StatusOfIcmp4Error(type, code);
}

// Any errno not listed maps to GeneralFailure.
uint32_t StatusOfSendErrno(int error) {
  switch (error) {
    case ENETUNREACH:
      return IpStatus::DestNetUnreachable;
    case EHOSTUNREACH:
      return IpStatus::DestHostUnreachable;
    case EMSGSIZE:
      return IpStatus::PacketTooBig;
    case ENOBUFS:
    case ENOMEM:
      return IpStatus::NoResources;
    case EACCES:
    case EINVAL:
    case EADDRNOTAVAIL:
      return IpStatus::BadDestination;
    default:
      return IpStatus::GeneralFailure;
  }
}

}  // namespace Icmp
