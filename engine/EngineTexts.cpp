/*
 * Builds the engine's fixed texts: the refusal messages the window shows, the registry's
 * diagnostic lines, each probe round's lines per address family, and Windows' wording for
 * IP_STATUS numbers. Numbers go through Signed32 so they print as Windows prints them. An IPv4
 * round always gives two lines, and an IPv6 round gives one or two.
 */
#include "EngineTexts.h"

#include "Diagnostics.h"
#include "EchoService.h"

namespace EngineTexts {

namespace {
// Reads the bits as signed, so an error of 4294967295 prints as -1 while 11010 stays 11010.
std::string Signed32(uint32_t value) {
  return std::to_string(static_cast<int32_t>(value));
}
const char* Family(bool ipv6) {
  return ipv6 ? "IPv6" : "IPv4";
}
}  // namespace

std::string UnresolvedHost(const std::string& host) {
  return "无法解析主机: " + host;
}
std::string InvalidHost(const std::string& host) {
  return "无效的主机或DNS解析失败: " + host;
}
std::string UnknownTarget(const std::string& host) {
  return "目标主机不存在: " + host;
}
std::string ThreadNotStarted(const std::string& host, const std::string& why) {
  return "无法创建监控线程: " + host + " (" + why + ")";
}
std::string InvalidIPv4Address(const std::string& text) {
  return "无效的IP地址格式: " + text;
}
std::string InvalidIPv6Address(const std::string& text) {
  return "无效的IPv6地址格式: " + text;
}
std::string SocketLibraryFailed() {
  return "Winsock初始化失败";
}
std::string EchoPayloadTooLong() {
  return "ICMP请求数据过长";
}
std::string IcmpLibraryMissing() {
  return "ICMP服务不可用: 无法加载 iphlpapi.dll";
}
std::string IcmpEntryPointMissing(const std::string& name) {
  return "ICMP服务不可用: iphlpapi.dll 中没有 " + name;
}
std::string PrivilegesNotDropped(const std::string& step, const std::string& reason) {
  return "无法放弃特权（" + step + ": " + reason + "），程序不会启动";
}

std::string TargetAdded(const std::string& host, const std::string& address, bool ipv6) {
  return "已添加监控目标: " + host + " (" + address + ") " + Family(ipv6);
}
std::string RemovingTarget(const std::string& host) {
  return "正在移除目标: " + host;
}
std::string TargetRemoved(const std::string& host) {
  return "成功移除目标: " + host;
}
std::string ThreadCount(int64_t count) {
  return "当前监控线程数: " + std::to_string(count);
}
// The index is the caller's count: the registry passes list positions from 0.
std::string ThreadListEntry(int64_t index, const std::string& host, const std::string& address,
                            bool ipv6) {
  return "线程" + std::to_string(index) + ": " + host + " (" + address + ") " + Family(ipv6);
}
std::string NoteChanged(const std::string& host, const std::string& note) {
  return "已更新目标备注 " + host + " -> " + note;
}
std::string ProbeFailed(const std::string& what) {
  return "Ping异常: " + what;
}
std::string LinesDropped(uint64_t count) {
  return "诊断输出已丢弃 " + std::to_string(count) + " 行";
}

std::string IPv4OpenFailed(const std::string& host, uint32_t error, const std::string& text) {
  return "ICMP句柄创建失败 " + host + " (错误 " + Signed32(error) + ": " + text + ")";
}
// The host is not part of the IPv6 pattern. The parameter keeps the signature shared with
// IPv4OpenFailed, so both fit TProbeFamily's OpenFailed slot.
std::string IPv6OpenFailed(const std::string&, uint32_t error, const std::string& text) {
  return "Icmp6CreateFile failed. Error " + Signed32(error) + ": " + text;
}

std::vector<std::string> IPv4RoundLines(const TProbeRound& r) {
  if (r.Answered) {
    // An answered round prints its time in both lines. For 12 ms it gives "Ping Success状态: True,
    // 状态: 0, 延迟: 12ms" and "Ping成功 host -> address 延迟: 12ms".
    return {"Ping Success状态: True, 状态: " + Signed32(r.Status) + ", 延迟: " + Signed32(r.Time) +
                "ms",
            "Ping成功 " + r.Host + " -> " + r.Address + " 延迟: " + Signed32(r.Time) + "ms"};
  }
  // Without a reply the status reads as the reason the call gave, so a timeout shows 11010.
  const uint32_t status = r.Replied ? r.Status : r.LastError;
  // Without a reply the time is reported as 0, whatever the field holds. A reply that came but was
  // not Success, such as 11003, keeps its own status and time.
  const uint32_t time = r.Replied ? r.Time : 0;
  return {"Ping失败， 状态: " + Signed32(status) + ", 延迟: " + Signed32(time) +
              "ms ，错误码: " + Signed32(r.LastError),
          "Ping失败 " + r.Host + " -> " + r.Address + " (状态: " + Signed32(status) + ")"};
}

std::vector<std::string> IPv6RoundLines(const TProbeRound& r) {
  std::vector<std::string> lines;
  // Only a round with no reply at all gets this line. LastErrorText is filled by the caller only
  // in that case.
  if (!r.Replied) {
    lines.push_back("Icmp6SendEcho2 failed. Error " + Signed32(r.LastError) + ": " +
                    r.LastErrorText);
  }
  if (r.Answered) {
    lines.push_back("IPv6 ping to " + r.Host + " succeeded in " + Signed32(r.Time) + "ms");
  } else {
    // The status is hex without leading zeros, and 0 when no reply came. A reply with status 11003
    // reads "Status: 0x2AFB".
    lines.push_back("IPv6 ping to " + r.Host + " failed (Status: 0x" +
                    HexUpper(r.Replied ? r.Status : 0) + ")");
  }
  return lines;
}

// Success, and any number not listed here such as 11017, give null. A caller must check for null
// before using the text.
const char* IpStatusText(uint32_t status) {
  switch (status) {
    case IpStatus::BufferTooSmall:
      return "The reply buffer was too small.";
    case IpStatus::DestNetUnreachable:
      return "The destination network was unreachable.";
    case IpStatus::DestHostUnreachable:
      return "The destination host was unreachable.";
    case IpStatus::DestProtocolUnreachable:
      return "The destination protocol was unreachable.";
    case IpStatus::DestPortUnreachable:
      return "The destination port was unreachable.";
    case IpStatus::NoResources:
      return "Insufficient IP resources were available.";
    case IpStatus::BadOption:
      return "A bad IP option was specified.";
    case IpStatus::HardwareError:
      return "A hardware error occurred.";
    case IpStatus::PacketTooBig:
      return "The packet was too big.";
    case IpStatus::RequestTimedOut:
      return "The request timed out.";
    case IpStatus::BadRequest:
      return "A bad request.";
    case IpStatus::BadRoute:
      return "A bad route.";
    case IpStatus::TtlExpiredTransit:
      return "The time to live (TTL) expired in transit.";
    case IpStatus::TtlExpiredReassembly:
      return "The time to live expired during fragment reassembly.";
    case IpStatus::ParameterProblem:
      return "A parameter problem.";
    case IpStatus::SourceQuench:
      return "Datagrams are arriving too fast to be processed.";
    case IpStatus::BadDestination:
      return "A bad destination.";
    case IpStatus::GeneralFailure:
      return "A general failure.";
    default:
      return nullptr;
  }
}

}  // namespace EngineTexts
