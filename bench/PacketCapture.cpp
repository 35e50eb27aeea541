/*
 * Captures ICMP echo requests and replies from a Linux packet socket and reports each one with the
 * kernel's receive timestamp moved onto the monotonic clock. The constructor opens a non-blocking
 * datagram packet socket for all protocols, so frames arrive without their link-layer header; it
 * also turns on nanosecond timestamps and binds to one device if one is named. Drain reads until
 * the queue is empty. ParseEcho picks the echo fields from the IPv4 or IPv6 header, and
 * RealToMonotonic converts the stamp. WritePacket prints one result per line.
 */
#include "PacketCapture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// ICMP echo request and reply types for IPv4; the next line has the ICMPv6 ones.
constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129;

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Packet timestamps are on the real-time clock; the offset to the monotonic clock is taken at
// reading time, which is within milliseconds of the packet and so of the same clock setting.
int64_t RealToMonotonic(int64_t real) {
  timespec r{}, m{};
  ::clock_gettime(CLOCK_REALTIME, &r);
  ::clock_gettime(CLOCK_MONOTONIC, &m);
  // The offset is real minus monotonic at this moment. With the real clock at 1000.000 s and the
  // monotonic clock at 50.000 s, a packet stamped 999.998 s becomes 49.998 s.
  return real - (Nanoseconds(r) - Nanoseconds(m));
}

struct TEcho {
  bool Request = false;
  const uint8_t* Remote = nullptr;  // destination of a request, source of a reply
  int Family = 0;
  uint16_t Identifier = 0, Sequence = 0;
};

bool ParseEcho(const uint8_t* p, std::size_t size, TEcho& echo) {
  if (size < 1) return false;
  const uint8_t* icmp;
  uint8_t request, reply;
  if ((p[0] >> 4) == 4) {
    // The header length field counts 32-bit words, so 0x45 gives 20 bytes. At least 8 ICMP bytes
    // must follow, and byte 9 holds the protocol.
    const std::size_t header = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    if (size < header + 8 || p[9] != IPPROTO_ICMP) return false;
    icmp = p + header;
    request = kEchoRequest4;
    reply = kEchoReply4;
    echo.Family = AF_INET;
    // In the IPv4 header the source address is at byte 12 and the destination at byte 16.
    echo.Remote = icmp[0] == request ? p + 16 : p + 12;
  } else if ((p[0] >> 4) == 6) {
    // The engine and the anchors send no extension headers.
    if (size < 48 || p[6] != IPPROTO_ICMPV6) return false;
    // The IPv6 header is a fixed 40 bytes, with the next-header byte at 6, the source at 8 and the
    // destination at 24.
    icmp = p + 40;
    request = kEchoRequest6;
    reply = kEchoReply6;
    echo.Family = AF_INET6;
    echo.Remote = icmp[0] == request ? p + 24 : p + 8;
  } else {
    return false;
  }
  // Any other ICMP type, such as an unreachable message, is rejected here even though Family and
  // Remote were already set.
  if (icmp[0] != request && icmp[0] != reply) return false;
  echo.Request = icmp[0] == request;
  // Identifier and sequence are big-endian 16-bit fields at ICMP bytes 4–7.
  echo.Identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
  echo.Sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
  return true;
}

}  // namespace

TPacketCapture::TPacketCapture(const std::string& device)
    : FSocket(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
  if (!FSocket) throw std::runtime_error(std::string("packet socket: ") + std::strerror(errno));
  const int on = 1;
  // Without this option no SCM_TIMESTAMPNS message arrives, and Drain would drop every packet
  // because real stays 0.
  if (::setsockopt(FSocket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    throw std::runtime_error(std::string("SO_TIMESTAMPNS: ") + std::strerror(errno));
  }
  // Room for a whole burst of a thousand targets between two reads.
  const int buffer = 8 << 20;
  ::setsockopt(FSocket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  // With an empty device the socket stays unbound and sees every device of the namespace.
  if (device.empty()) return;
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ALL);
  where.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
  // if_nametoindex returns 0 for an unknown name, which is reported like a failed bind.
  if (where.sll_ifindex == 0 ||
      ::bind(FSocket.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    throw std::runtime_error("binding the capture to " + device + ": " + std::strerror(errno));
  }
}

void WritePacket(std::FILE* out, const TEchoPacket& packet) {
  std::fprintf(out, "%lld %c %s %u %u\n", static_cast<long long>(packet.At),
               packet.Request ? 'q' : 'r', packet.Remote.c_str(), packet.Identifier,
               packet.Sequence);
}

void TPacketCapture::Drain(const std::function<void(const TEchoPacket&)>& take) {
  for (;;) {
    uint8_t packet[256];  // headers are all we read
    alignas(cmsghdr) uint8_t control[256];
    iovec io{packet, sizeof packet};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC makes recvmsg return the packet's full length even when only 256 bytes were
    // copied, which is why size is clamped below.
    const ssize_t n = ::recvmsg(FSocket.get(), &message, MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      // On this non-blocking socket, EAGAIN means the queue is empty, which is the normal end of a
      // drain; any other error is printed before returning.
      if (errno != EAGAIN) std::perror("capture");
      return;
    }
    int64_t real = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        real = Nanoseconds(stamp);
      }
    }
    TEcho echo;
    const std::size_t size = std::min(static_cast<std::size_t>(n), sizeof packet);
    // Packets without a timestamp, or that are not echo requests or replies, are skipped and
    // reading goes on.
    if (real == 0 || !ParseEcho(packet, size, echo)) continue;
    char address[INET6_ADDRSTRLEN];
    ::inet_ntop(echo.Family, echo.Remote, address, sizeof address);
    take({RealToMonotonic(real), echo.Request, address, echo.Identifier, echo.Sequence});
  }
}
