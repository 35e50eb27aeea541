/*
 * Turns pasted target text into candidates and refusals. ParseTargetLines splits the text into
 * lines, reads each with the CSV reader, and HostsOf turns the first field into one host or, for
 * an IPv4 network or range, into each of its addresses via ExpandNetwork and ExpandRange.
 * FilterCandidates takes candidates already read from a file and only checks their hosts. Both
 * pass every candidate through one TDuplicates per call, which refuses hosts the list holds and
 * hosts an earlier line or candidate of the same batch gave.
 */
#include "TargetLines.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "ConfigTexts.h"
#include "HostMatch.h"
#include "TargetsCsv.h"

namespace {

// Strips spaces, tabs, CR and LF from both ends only; inner blanks stay, so " a b " becomes "a b".
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One decimal part of a dotted address: one to three digits, at most 255. Leading zeros are taken,
// so "010" reads as 10; "256", "" and "1a" give nothing.
std::optional<uint32_t> ParseOctet(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<uint32_t> octet = ParseOctet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    address = (address << 8) | *octet;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return address;
}

std::string IPv4Text(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The key under which TDuplicates tells hosts apart: the host with each character passed through
// FoldHostUnit.
std::string Folded(std::string_view host) {
  std::string key(host);
  for (char& c : key) c = FoldHostUnit(c);
  return key;
}

// The hosts a line's first field stands for, or why it stands for none.
struct THosts {
  std::vector<std::string> Hosts;
  // Set for networks and ranges, refused or not; it makes ParseTargetLines append each host to a
  // given memo.
  bool Range = false;
  std::optional<TRefusalReason> Refusal;
};

// Addresses with a colon are refused as IPv6 ranges before any parsing; the prefix must be one or
// two digits, no more than 32. The size check comes before the loop, so only /22 to /32 ever
// expand: /22 has 1024 addresses and 1022 usable, /21 has 2046 usable and is refused.
THosts ExpandNetwork(std::string_view address, std::string_view prefixText) {
  THosts out;
  out.Range = true;
  if (address.find(':') != std::string_view::npos) {
    out.Refusal = TRefusalReason::Ipv6Range;
    return out;
  }
  const std::optional<uint32_t> base = ParseIPv4(address);
  if (!base || prefixText.empty() || prefixText.size() > 2 ||
      !std::all_of(prefixText.begin(), prefixText.end(), IsDigit)) {
    out.Refusal = TRefusalReason::Malformed;
    return out;
  }
  const int prefix = std::stoi(std::string(prefixText));
  if (prefix > 32) {
    out.Refusal = TRefusalReason::Malformed;
    return out;
  }
  // Computed in 64 bits because /0 is 2^32 addresses, which does not fit in 32 bits.
  const uint64_t size = uint64_t{1} << (32 - prefix);
  // Network and broadcast address are no hosts, except in the point-to-point /31 and the /32.
  const uint64_t usable = prefix <= 30 ? size - 2 : size;
  if (usable > kMaxRangeHosts) {
    out.Refusal = TRefusalReason::RangeTooLarge;
    return out;
  }
  const uint32_t network = prefix == 0 ? 0 : (*base & (~uint32_t{0} << (32 - prefix)));
  const uint64_t first = prefix <= 30 ? 1 : 0;
  for (uint64_t i = first; i < first + usable; ++i) {
    out.Hosts.push_back(IPv4Text(network + static_cast<uint32_t>(i)));
  }
  return out;
}

THosts ExpandRange(uint32_t start, std::string_view endText) {
  THosts out;
  out.Range = true;
  std::optional<uint32_t> end;
  if (endText.find('.') != std::string_view::npos) {
    end = ParseIPv4(endText);
  } else if (const std::optional<uint32_t> last = ParseOctet(endText)) {
    end = (start & 0xFFFFFF00u) | *last;
  }
  if (!end || *end < start) {
    out.Refusal = TRefusalReason::Malformed;
    return out;
  }
  if (uint64_t{*end} - start + 1 > kMaxRangeHosts) {
    out.Refusal = TRefusalReason::RangeTooLarge;
    return out;
  }
  for (uint64_t a = start; a <= *end; ++a) out.Hosts.push_back(IPv4Text(static_cast<uint32_t>(a)));
  return out;
}

// Checks in order: a slash means a network whatever follows; a dash with a colon anywhere is
// refused as an IPv6 range; an address before a dash makes a range; everything else is one host if
// LooksLikeHost takes it.
THosts HostsOf(std::string_view field) {
  if (const std::size_t slash = field.find('/'); slash != std::string_view::npos) {
    return ExpandNetwork(field.substr(0, slash), field.substr(slash + 1));
  }
  if (const std::size_t dash = field.find('-'); dash != std::string_view::npos) {
    if (field.find(':') != std::string_view::npos) {
      THosts out;
      out.Range = true;
      out.Refusal = TRefusalReason::Ipv6Range;
      return out;
    }
    // Names may hold dashes; only an address before the dash makes a range.
    if (const std::optional<uint32_t> start = ParseIPv4(field.substr(0, dash))) {
      return ExpandRange(*start, field.substr(dash + 1));
    }
  }
  THosts out;
  if (LooksLikeHost(field)) {
    out.Hosts.emplace_back(field);
  } else {
    out.Refusal = TRefusalReason::Malformed;
  }
  return out;
}

// Refuses the hosts that the list or an earlier line has.
class TDuplicates {
 public:
  // Keeps a reference to the callback, so the callback must outlive this object; an empty callback
  // skips the list check.
  explicit TDuplicates(const TExistingHost& existing) : FExisting(existing) {}

  // True when the candidate may be added; else the refusal is recorded.
  bool Admit(const TTargetCandidate& candidate, TTargetBatch& batch) {
    // A host refused as Existing is not remembered, so a later line with it is again refused as
    // Existing, not as EarlierLine.
    if (FExisting && FExisting(candidate.Host)) {
      batch.Refusals.push_back({candidate.Line, candidate.Host, TRefusalReason::Existing, 0});
      return false;
    }
    const auto [at, fresh] = FSeen.try_emplace(Folded(candidate.Host), candidate.Line);
    if (!fresh) {
      batch.Refusals.push_back(
          {candidate.Line, candidate.Host, TRefusalReason::EarlierLine, at->second});
      return false;
    }
    return true;
  }

 private:
  const TExistingHost& FExisting;
  std::unordered_map<std::string, int> FSeen;
};

}  // namespace

std::size_t TTargetBatch::CountRefused(TRefusalReason reason) const {
  return static_cast<std::size_t>(std::count_if(Refusals.begin(), Refusals.end(),
                                                [&](const auto& r) { return r.Reason == reason; }));
}

// Only the shape is checked; nothing is resolved. Empty texts and texts over 253 characters fail
// at once.
bool LooksLikeHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // With a colon, the text passes when every character is an ASCII letter, digit or one of
  // ":.%-_", so "fe80::1%eth0" passes and "a:b/c" does not.
  if (host.find(':') != std::string_view::npos) {
    // The resolver decides whether it is an address; this only keeps out what never is one.
    return std::all_of(host.begin(), host.end(), [](char c) {
      return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
             c == '.' || c == '%' || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '-' ||
             c == '_';
    });
  }
  // Digits and dots alone must form a full dotted quad: "10.0.0" fails instead of passing as a
  // name.
  if (std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; })) {
    return ParseIPv4(host).has_value();
  }
  // Names may not begin with '-' or '.' or hold an empty label; below, bytes from 0x80 up pass so
  // UTF-8 names are kept.
  if (host.front() == '-' || host.front() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '_' || c == '.';
  });
}

// Line numbers count every line, blank and comment lines too, so a refusal names the line the user
// sees. A UTF-8 byte order mark at the start is skipped.
TTargetBatch ParseTargetLines(std::string_view text, std::string_view defaultGroup,
                              const TExistingHost& existing) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TTargetBatch batch;
  TDuplicates duplicates(existing);
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    // Tabs separate only when the line has no comma, so a spreadsheet row works while a comma line
    // with a tab inside a memo stays comma-separated.
    const char separator =
        line.find(',') == std::string_view::npos && line.find('\t') != std::string_view::npos ? '\t'
                                                                                              : ',';
    const std::vector<TCsvRecord> records = ReadCsvRecords(line, separator);
    std::vector<std::string> fields =
        records.empty() ? std::vector<std::string>{} : records.front().Fields;
    for (std::string& field : fields) field = std::string(Trim(field));
    const auto refuse = [&](TRefusalReason reason) {
      batch.Refusals.push_back({number, std::string(line), reason, 0});
    };
    // Any of these makes the whole trimmed line one refusal, whatever its host.
    if (records.size() != 1 || fields.empty() || fields.size() > 3 || fields[0].empty()) {
      refuse(TRefusalReason::Malformed);
      continue;
    }
    const THosts hosts = HostsOf(fields[0]);
    if (hosts.Refusal) {
      refuse(*hosts.Refusal);
      continue;
    }
    const std::string memo = fields.size() > 1 ? fields[1] : std::string();
    const std::string group = fields.size() > 2 ? fields[2] : std::string(defaultGroup);
    for (const std::string& host : hosts.Hosts) {
      TTargetCandidate candidate;
      candidate.Host = host;
      if (memo.empty()) {
        candidate.Memo = host;
      } else {
        candidate.Memo = hosts.Range ? memo + " " + host : memo;
      }
      candidate.Group = group;
      candidate.Line = number;
      if (duplicates.Admit(candidate, batch)) batch.Targets.push_back(std::move(candidate));
    }
  }
  return batch;
}

// Each candidate keeps its own memo, group, settings and Line; only the host's shape is checked
// before the duplicate rules.
TTargetBatch FilterCandidates(std::vector<TTargetCandidate> candidates,
                              const TExistingHost& existing) {
  TTargetBatch batch;
  TDuplicates duplicates(existing);
  for (TTargetCandidate& candidate : candidates) {
    if (!LooksLikeHost(candidate.Host)) {
      batch.Refusals.push_back({candidate.Line, candidate.Host, TRefusalReason::Malformed, 0});
      continue;
    }
    if (duplicates.Admit(candidate, batch)) batch.Targets.push_back(std::move(candidate));
  }
  return batch;
}

// The return after the switch covers a value outside the named reasons.
std::string RefusalReasonText(const TTargetRefusal& refusal) {
  switch (refusal.Reason) {
    case TRefusalReason::Malformed:
      return ConfigTexts::kMalformedLine;
    case TRefusalReason::RangeTooLarge:
      return ConfigTexts::RangeTooLarge(kMaxRangeHosts);
    case TRefusalReason::Ipv6Range:
      return ConfigTexts::kIpv6Range;
    case TRefusalReason::Existing:
      return ConfigTexts::kExistingTarget;
    case TRefusalReason::EarlierLine:
      return ConfigTexts::DuplicateOfLine(refusal.EarlierLine);
    case TRefusalReason::Unresolved:
      return ConfigTexts::kUnresolvedName;
  }
  return ConfigTexts::kMalformedLine;
}
