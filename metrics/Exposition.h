#pragma once

// The text a Prometheus server scrapes: the per-target metrics and the process's own figures, in
// the Prometheus text format 0.0.4 or in OpenMetrics 1.0, whichever the scrape asks for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AlertState.h"

// The round-trip histogram's upper bounds are those of smokeping_prober (50 µs doubling twenty
// times, up to 26.2144 s), so dashboards made for it read ours unchanged. Round trips are whole
// microseconds, so the bounds are too, and no probe lands in a neighbour's bucket by rounding.
inline constexpr std::size_t kRoundTripBucketCount = 20;
constexpr uint64_t RoundTripBucketBoundMicros(std::size_t bucket) {
  return uint64_t{50} << bucket;
}
// The bucket of a round trip: the first whose bound it does not exceed, or kRoundTripBucketCount
// for one above every bound (counted only in +Inf).
std::size_t RoundTripBucket(uint64_t roundTripMicros);

// What a target's series are told apart by.
struct TTargetLabels {
  std::string Host;  // the target key, as entered
  std::string Ip;    // the address probed
  std::string Memo;
  std::string Group;

  friend bool operator==(const TTargetLabels&, const TTargetLabels&) = default;
};

// A target's labels with their text in the exposition, `host="…",ip="…",memo="…",group="…"`,
// escaped once when the labels are set rather than at every scrape. Both formats escape label
// values alike.
struct TRenderedLabels {
  TTargetLabels Labels;
  std::string Text;
};
std::shared_ptr<const TRenderedLabels> RenderLabels(TTargetLabels labels);

// A label value as both formats want it: backslash, double quote and line feed escaped, and any
// byte that is not well-formed UTF-8 replaced by U+FFFD, since a server drops the whole scrape
// over a single one.
std::string EscapeLabelValue(std::string_view value);

// One target's figures as read for a scrape.
struct TTargetSample {
  std::shared_ptr<const TRenderedLabels> Labels;
  uint64_t Requests = 0;  // probes counted: answered or lost
  // Answered probes per round-trip bucket, not cumulative; the last one is above every bound. Their
  // sum is the replies received.
  std::array<uint64_t, kRoundTripBucketCount + 1> Buckets{};
  uint64_t RoundTripSumMicros = 0;
  TAlertState State = TAlertState::Unknown;

  uint64_t Responses() const;
};

// The program's own figures, named as the Prometheus client libraries name them. Each is absent
// where the system did not give it.
struct TProcessFigures {
  std::optional<double> CpuSeconds;  // user and system time
  std::optional<uint64_t> ResidentBytes;
  std::optional<uint64_t> VirtualBytes;
  std::optional<uint64_t> OpenFds;  // open handles on Windows
  std::optional<uint64_t> MaxFds;
  std::optional<double> StartTimeSeconds;  // since the Unix epoch
};

enum class TExpositionFormat { Text004, OpenMetrics100 };

// The format a scrape's Accept header asks for: OpenMetrics 1.0 when it names
// application/openmetrics-text (version 1.0.0 or none) with a weight at least that of the text
// format, else the text format 0.0.4, which is also what a missing or foreign header gets.
TExpositionFormat NegotiateFormat(std::string_view accept);

// The Content-Type of a response in that format.
std::string_view ContentType(TExpositionFormat format);

// The whole exposition. Targets appear in the order given, families in a fixed order; a family
// without any sample is left out.
std::string RenderExposition(const std::vector<TTargetSample>& targets,
                             const TProcessFigures& process, TExpositionFormat format);
