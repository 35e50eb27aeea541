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

struct TWireCase {
  const char* Name;
  bool Ipv6;
  const char* Source;       // this host
  const char* Destination;  // the probed host
};
void PrintTo(const TWireCase& c, std::ostream* out) {
  *out << c.Name;
}

TIpAddress Address(const char* text) {
  return *TIpAddress::Parse(text);
}

sockaddr_storage SocketAddress(const TIpAddress& address) {
  sockaddr_storage out{};
  if (address.Family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(out);
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, address.Bytes.data(), 4);
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(out);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address.Bytes.data(), 16);
  }
  return out;
}

class IcmpWire : public ::testing::TestWithParam<TWireCase> {
 protected:
  IcmpWire() : FSource(Address(GetParam().Source)), FDestination(Address(GetParam().Destination)) {
    FKey.Ipv6 = GetParam().Ipv6;
    FKey.Identifier = kIdentifier;
    FKey.Sequence = kSequence;
    std::memcpy(FKey.Destination.data(), FDestination.Bytes.data(), FKey.Ipv6 ? 16 : 4);
  }

  // As a raw socket delivers it: IPv4 with its IP header, ICMPv6 without.
  Icmp::TIcmpEvent Read(const std::vector<uint8_t>& packet) const {
    const std::size_t skip = FKey.Ipv6 ? kIPv6HeaderSize : 0;
    return Icmp::Parse(packet.data() + skip, packet.size() - skip, FKey.Ipv6, !FKey.Ipv6,
                       SocketAddress(FDestination));
  }

  // Our request as it went out, IP header in front, for an error to quote.
  std::vector<uint8_t> RequestPacket() const {
    const std::vector<uint8_t> message = Icmp::EchoRequest(FKey, kPayload);
    // The test host's header around a message of the same size, then our message in it.
    std::vector<uint8_t> packet = EchoReplyFrom(FSource, FDestination, 0, 0, kPayload);
    std::copy(message.begin(), message.end(), packet.end() - message.size());
    return packet;
  }

  TIpAddress FSource, FDestination;
  Icmp::TProbeKey FKey;
};

TEST_P(IcmpWire, ReplyIsTheProbesAnswer) {
  const Icmp::TIcmpEvent event =
      Read(EchoReplyFrom(FDestination, FSource, kIdentifier, kSequence, kPayload));
  EXPECT_EQ(event.Verdict, Icmp::TVerdict::Answered);
  EXPECT_EQ(event.Identifier, kIdentifier);
  EXPECT_EQ(event.Sequence, kSequence);
  EXPECT_TRUE(Icmp::Matches(event, FKey, true));
}

TEST_P(IcmpWire, ErrorQuotingTheRequestFailsThatProbe) {
  const std::vector<uint8_t> request = RequestPacket();
  TEchoRequest quoted;
  quoted.Source = FSource;
  quoted.Destination = FDestination;
  const Icmp::TIcmpEvent event = Read(HostUnreachable(quoted, request));
  EXPECT_EQ(event.Verdict, Icmp::TVerdict::Failed);
  EXPECT_EQ(event.Status, IpStatus::DestHostUnreachable);
  EXPECT_EQ(event.Identifier, kIdentifier);
  EXPECT_EQ(event.Sequence, kSequence);
  EXPECT_TRUE(Icmp::Matches(event, FKey, true)) << "the error names the probed host";
}

TEST_P(IcmpWire, ErrorQueueQuoteIsMatchedBySequenceAndDestination) {
  const std::vector<uint8_t> message = Icmp::EchoRequest(FKey, kPayload);
  const sockaddr_storage to = SocketAddress(FDestination);
  EXPECT_TRUE(Icmp::QuotesProbe(message.data(), message.size(), to, FKey));
  Icmp::TProbeKey other = FKey;
  other.Sequence = static_cast<uint16_t>(kSequence + 1);
  EXPECT_FALSE(Icmp::QuotesProbe(message.data(), message.size(), to, other));
  EXPECT_FALSE(Icmp::QuotesProbe(message.data(), message.size(), SocketAddress(FSource), FKey));
}

INSTANTIATE_TEST_SUITE_P(Families, IcmpWire,
                         ::testing::Values(TWireCase{"IPv4", false, "192.0.2.1", "198.18.0.2"},
                                           TWireCase{"IPv6", true, "2001:db8::1",
                                                     "2001:db8:18::2"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Raw IPv4 sockets see packets before the kernel checks them: a damaged reply is no answer.
TEST(IcmpWireIPv4, DamagedReplyIsForeign) {
  const TIpAddress us = Address("192.0.2.1"), them = Address("198.18.0.2");
  const std::vector<uint8_t> reply =
      WithBadChecksum(EchoReplyFrom(them, us, kIdentifier, kSequence, kPayload));
  const Icmp::TIcmpEvent event =
      Icmp::Parse(reply.data(), reply.size(), false, true, SocketAddress(them));
  EXPECT_EQ(event.Verdict, Icmp::TVerdict::Foreign);
}

}  // namespace
