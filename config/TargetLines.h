#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class THostConfig;

// One target that a paste or an imported file offers, with the settings the add command gives
// unless the file says otherwise.
struct TTargetCandidate {
  std::string Host;
  std::string Memo;
  std::string Group;
  int32_t Interval = 1000;
  int32_t Timeout = 1000;
  bool Notify = true;
  int Line = 0;  // 1-based line (or record) of the text it came from
  // The addresses the host resolved to, filled in by whoever resolves it before it is added.
  std::vector<std::string> Addresses;
};

enum class TRefusalReason {
  Malformed,      // not a host, a range or a known form of line
  RangeTooLarge,  // a network or a range of more than kMaxRangeHosts hosts
  Ipv6Range,      // ranges are IPv4 only
  Existing,       // a target of the list has that host already
  EarlierLine,    // an earlier line of the same text gave that host already
  Unresolved,     // the name did not resolve (told by the window, which resolves)
};

struct TTargetRefusal {
  int Line = 0;      // 1-based line (or record)
  std::string Text;  // the line, or the host of a range that was refused
  TRefusalReason Reason = TRefusalReason::Malformed;
  int EarlierLine = 0;  // for EarlierLine: the line that gave the host first
};

struct TTargetBatch {
  std::vector<TTargetCandidate> Targets;
  std::vector<TTargetRefusal> Refusals;

  std::size_t CountRefused(TRefusalReason reason) const;
};

// A /22 at most: four /24s, enough for a site, few enough threads.
inline constexpr std::size_t kMaxRangeHosts = 1024;

// Tells whether the list holds a target with that host already (host match).
using TExistingHost = std::function<bool(std::string_view Host)>;

// Reads pasted lines. Each line is empty, a comment ("#" first), or fields separated by commas
// (or by tabs, as a spreadsheet copies them; quotes as in CSV): a host, then optionally a memo
// and a group. The host may be an IPv4 network "a.b.c.d/n" (n from 22 to 32; network and
// broadcast address left out for n up to 30) or a range "a.b.c.d-e" or "a.b.c.d-a.b.c.e",
// which stand for each of their hosts. A missing memo is the host (the memo of a range's hosts
// is the given memo followed by the host), a missing group `defaultGroup`. Hosts that the list
// has or that an earlier line gave are refused, as are lines that are not of these forms.
TTargetBatch ParseTargetLines(std::string_view text, std::string_view defaultGroup,
                              const TExistingHost& existing);

// Sorts out candidates read from a file: malformed hosts, and hosts that the list has or that an
// earlier candidate gave, become refusals; the rest keep their order.
TTargetBatch FilterCandidates(std::vector<TTargetCandidate> candidates,
                              const TExistingHost& existing);

// Whether `host` can be a target: a numeric IPv4 address, something an IPv6 address may be, or
// a name of letters, digits, '-', '_', '.' and non-ASCII characters.
bool LooksLikeHost(std::string_view host);

// The refusal as the user reads it, in Chinese.
std::string RefusalReasonText(const TTargetRefusal& refusal);
