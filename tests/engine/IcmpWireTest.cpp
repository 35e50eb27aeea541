// The ICMP reader against packets the test host builds on its own: a reply and an error quoting
// our request must land on the probe they belong to, whatever the address family. No network:
// the packets never leave memory.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "EchoService.h"
#include "IcmpPackets.h"
#include "platform/IcmpMessages.h"

namespace {

constexpr std::size_t kIPv6HeaderSize = 40;
// Both bytes of each differ, so a swapped or shifted field cannot read as the right one.
constexpr uint16_t kIdentifier = 0x12A4, kSequence = 0xBE0F;
const std::vector<uint8_t> kPayload = {'T', 'e', 's', 't'};

struct WireCase {
  const char* name;
  bool ipv6;
  const char* source;       // this host
  const char* destination;  // the probed host
};
void PrintTo(const WireCase& c, std::ostream* out) {
  *out << c.name;
}

IpAddress Address(const char* text) {
  return *IpAddress::Parse(text);
}

sockaddr_storage SocketAddress(const IpAddress& address) {
  sockaddr_storage out{};
  if (address.family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(out);
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, address.bytes.data(), 4);
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(out);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address.bytes.data(), 16);
  }
  return out;
}

class IcmpWire : public ::testing::TestWithParam<WireCase> {
 protected:
  IcmpWire() : FSource(Address(GetParam().source)), FDestination(Address(GetParam().destination)) {
    FKey.ipv6 = GetParam().ipv6;
    FKey.identifier = kIdentifier;
    FKey.sequence = kSequence;
    std::memcpy(FKey.destination.data(), FDestination.bytes.data(), FKey.ipv6 ? 16 : 4);
  }

  // As a raw socket delivers it: IPv4 with its IP header, ICMPv6 without.
  icmp::Event Read(const std::vector<uint8_t>& packet) const {
    const std::size_t skip = FKey.ipv6 ? kIPv6HeaderSize : 0;
    return icmp::Parse(packet.data() + skip, packet.size() - skip, FKey.ipv6, !FKey.ipv6,
                       SocketAddress(FDestination));
  }

  // Our request as it went out, IP header in front, for an error to quote.
  std::vector<uint8_t> RequestPacket() const {
    const std::vector<uint8_t> message = icmp::EchoRequest(FKey, kPayload);
    // The test host's header around a message of the same size, then our message in it.
    std::vector<uint8_t> packet = EchoReplyFrom(FSource, FDestination, 0, 0, kPayload);
    std::copy(message.begin(), message.end(), packet.end() - message.size());
    return packet;
  }

  IpAddress FSource, FDestination;
  icmp::ProbeKey FKey;
};

TEST_P(IcmpWire, ReplyIsTheProbesAnswer) {
  const icmp::Event event =
      Read(EchoReplyFrom(FDestination, FSource, kIdentifier, kSequence, kPayload));
  EXPECT_EQ(event.verdict, icmp::Verdict::Answered);
  EXPECT_EQ(event.identifier, kIdentifier);
  EXPECT_EQ(event.sequence, kSequence);
  EXPECT_TRUE(icmp::Matches(event, FKey, true));
}

TEST_P(IcmpWire, ErrorQuotingTheRequestFailsThatProbe) {
  const std::vector<uint8_t> request = RequestPacket();
  EchoRequest quoted;
  quoted.source = FSource;
  quoted.destination = FDestination;
  const icmp::Event event = Read(HostUnreachable(quoted, request));
  EXPECT_EQ(event.verdict, icmp::Verdict::Failed);
  EXPECT_EQ(event.status, IpStatus::DestHostUnreachable);
  EXPECT_EQ(event.identifier, kIdentifier);
  EXPECT_EQ(event.sequence, kSequence);
  EXPECT_TRUE(icmp::Matches(event, FKey, true)) << "the error names the probed host";
}

TEST_P(IcmpWire, ErrorQueueQuoteIsMatchedBySequenceAndDestination) {
  const std::vector<uint8_t> message = icmp::EchoRequest(FKey, kPayload);
  const sockaddr_storage to = SocketAddress(FDestination);
  EXPECT_TRUE(icmp::QuotesProbe(message.data(), message.size(), to, FKey));
  icmp::ProbeKey other = FKey;
  other.sequence = static_cast<uint16_t>(kSequence + 1);
  EXPECT_FALSE(icmp::QuotesProbe(message.data(), message.size(), to, other));
  EXPECT_FALSE(icmp::QuotesProbe(message.data(), message.size(), SocketAddress(FSource), FKey));
}

INSTANTIATE_TEST_SUITE_P(Families, IcmpWire,
                         ::testing::Values(WireCase{"IPv4", false, "192.0.2.1", "198.18.0.2"},
                                           WireCase{"IPv6", true, "2001:db8::1", "2001:db8:18::2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw IPv4 sockets see packets before the kernel checks them: a damaged reply is no answer.
TEST(IcmpWireIPv4, DamagedReplyIsForeign) {
  const IpAddress us = Address("192.0.2.1"), them = Address("198.18.0.2");
  const std::vector<uint8_t> reply =
      WithBadChecksum(EchoReplyFrom(them, us, kIdentifier, kSequence, kPayload));
  const icmp::Event event =
      icmp::Parse(reply.data(), reply.size(), false, true, SocketAddress(them));
  EXPECT_EQ(event.verdict, icmp::Verdict::Foreign);
}

}  // namespace
