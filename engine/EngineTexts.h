#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every sentence the ping engine gives: the messages of its refusals, which the window shows,
// and the patterns of its diagnostic lines, which only a debugger sees. Texts and their order
// within a line are fixed: the window's message boxes and the tests quote them.
namespace EngineTexts {

// Refusals (the message of a TEngineError).
std::string UnresolvedHost(const std::string& host);  // 无法解析主机: %s
std::string InvalidHost(const std::string& host);     // 无效的主机或DNS解析失败: %s
std::string UnknownTarget(const std::string& host);   // 目标主机不存在: %s
std::string ThreadNotStarted(const std::string& host, const std::string& why);
std::string InvalidIPv4Address(const std::string& text);  // 无效的IP地址格式: %s
std::string InvalidIPv6Address(const std::string& text);  // 无效的IPv6地址格式: %s
std::string SocketLibraryFailed();                        // Winsock初始化失败
std::string EchoPayloadTooLong();                         // ICMP请求数据过长
std::string IcmpLibraryMissing();
std::string IcmpEntryPointMissing(const std::string& name);
// Why the program will not start: a step of giving up its privileges failed.
std::string PrivilegesNotDropped(const std::string& step, const std::string& reason);

// Diagnostic lines of the registry.
std::string TargetAdded(const std::string& host, const std::string& address, bool ipv6);
std::string RemovingTarget(const std::string& host);
std::string TargetRemoved(const std::string& host);
std::string ThreadCount(int64_t count);
std::string ThreadListEntry(int64_t index, const std::string& host, const std::string& address,
                            bool ipv6);
std::string NoteChanged(const std::string& host, const std::string& note);
std::string ProbeFailed(const std::string& what);              // Ping异常: %s
inline constexpr const char* kUnknownError = "unknown error";  // what for a non-standard exception
std::string LinesDropped(uint64_t count);                      // 诊断输出已丢弃 %d 行

// Diagnostic lines of one probe round, per address family. Numbers are printed as the signed
// 32-bit values they are on Windows.
struct TProbeRound {
  std::string Host;
  std::string Address;
  bool Replied = false;   // a reply came back, answered or not
  bool Answered = false;  // a reply with status Success
  uint32_t Status = 0;    // the reply's status
  uint32_t Time = 0;      // the reply's round-trip time in ms
  uint32_t LastError = 0;
  std::string LastErrorText;  // the system's text for LastError
};
std::string IPv4OpenFailed(const std::string& host, uint32_t error, const std::string& text);
std::string IPv6OpenFailed(const std::string& host, uint32_t error, const std::string& text);
std::vector<std::string> IPv4RoundLines(const TProbeRound& round);
std::vector<std::string> IPv6RoundLines(const TProbeRound& round);

// The system's text for an IP_STATUS number, in the words Windows gives it; null for another
// number.
const char* IpStatusText(uint32_t status);

}  // namespace EngineTexts
