#pragma once

#include <string>

// When neither kind of ICMP socket can be had (EchoRefusedForWantOfRights), which of the two
// remedies works on this machine: the capability cap_net_raw on the executable, which the program
// uses only to open its raw sockets before it drops every privilege, or opening
// net.ipv4.ping_group_range to every group for unprivileged datagram sockets. The first is
// offered where a file capability can take effect for this executable, as it touches this program
// alone; the second where it cannot.
enum class TIcmpRemedy {
  None,            // the platform's echo service needs no rights (Windows)
  FileCapability,  // sudo setcap cap_net_raw+ep <executable>
  PingGroupRange,  // sudo sysctl -w net.ipv4.ping_group_range="0 2147483647"
};

// What decides it, as IcmpRemedyFor finds it for the running process and its executable.
struct TIcmpRightsFacts {
  bool BoundingSetHasNetRaw = false;  // an exec could still grant CAP_NET_RAW to this process tree
  bool NoSuidMount = false;           // the executable's file system ignores file capabilities
  bool FileHasCapability = false;     // it carries one already, yet the raw socket was refused
};

TIcmpRemedy ChooseIcmpRemedy(const TIcmpRightsFacts& facts);

// The remedy for the program at `executablePath`.
TIcmpRemedy IcmpRemedyFor(const std::string& executablePath);
