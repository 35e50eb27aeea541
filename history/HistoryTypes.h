#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Times are UTC microseconds since 1970-01-01, round-trip times whole microseconds.
inline constexpr int64_t kMicrosPerSecond = 1'000'000;
inline constexpr int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
inline constexpr int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
inline constexpr int64_t kMicrosPerDay = 24 * kMicrosPerHour;
// Probes are kept from 1970 up to the year 10000: a time outside is a broken clock, and would
// overflow the arithmetic of periods.
inline constexpr int64_t kLatestMicros = 253'402'300'800 * kMicrosPerSecond;

// One probe of one target, as the caller hands it over.
struct THistoryProbe {
  std::string Target;                       // the target key (host text as entered)
  int64_t UtcMicros = 0;                    // when the request was sent
  std::optional<uint32_t> RoundTripMicros;  // empty: lost
  uint32_t Status = 0;                      // 0 answered, else the IP_STATUS-style number

  friend bool operator==(const THistoryProbe&, const THistoryProbe&) = default;
};

// One stored probe of a target that a query names.
struct THistorySample {
  int64_t UtcMicros = 0;
  std::optional<uint32_t> RoundTripMicros;
  uint32_t Status = 0;

  bool Answered() const { return RoundTripMicros.has_value(); }
  friend bool operator==(const THistorySample&, const THistorySample&) = default;
};

// The run of lost probes that a roll-up counts as outages inside itself (between two answers);
// outages of any other threshold are estimated from roll-ups (see RangeStatistics.h).
inline constexpr uint32_t kRollupOutageRun = 3;

// The figures of the probes of one minute or one hour. Built exactly from the raw probes of that
// period (BuildRollup), so its median and p95 are the period's own, not estimates.
struct THistoryRollup {
  int64_t StartMicros = 0;  // the period's start, a whole minute or hour
  int64_t SpanMicros = 0;   // kMicrosPerMinute or kMicrosPerHour
  uint32_t Sent = 0;
  uint32_t Lost = 0;
  // Over the answered probes (Sent - Lost of them); all zero when none was answered.
  uint32_t MinMicros = 0;
  uint32_t MaxMicros = 0;
  uint32_t MedianMicros = 0;  // rounded to the microsecond
  uint32_t P95Micros = 0;     // rounded to the microsecond
  uint64_t SumMicros = 0;
  uint64_t SumSquares = 0;  // in µs², saturating (never reached by probes that wait in turn)
  uint64_t SumAbsDiffMicros = 0;  // Σ|RTT(i) - RTT(i-1)| over consecutive answers in the period
  // Runs of lost probes, so that outages can be followed across periods: before the first answer,
  // after the last one (both equal to Lost when nothing was answered), and between answers.
  uint32_t LeadingLost = 0;
  uint32_t TrailingLost = 0;
  uint32_t InteriorOutages = 0;     // interior runs of kRollupOutageRun or more
  uint32_t LongestInteriorRun = 0;  // longest interior run, of any length

  uint32_t Answered() const { return Sent - Lost; }
  friend bool operator==(const THistoryRollup&, const THistoryRollup&) = default;
};

enum class THistoryResolution { Raw, Minute, Hour };

// What a query returns for one target over [FromMicros, ToMicros): raw probes, or the roll-ups
// that overlap the range (whole, so the first and last may reach beyond it).
struct THistoryRange {
  THistoryResolution Resolution = THistoryResolution::Raw;
  int64_t FromMicros = 0;
  int64_t ToMicros = 0;
  std::vector<THistorySample> Samples;  // Raw, oldest first
  std::vector<THistoryRollup> Rollups;  // Minute or Hour, oldest first
};

// How long each kind of record is kept. The store raises Minutes to at least Raw and Hours to at
// least Minutes, and Raw to at least two hours (the hour roll-ups are built from raw probes).
struct THistoryRetention {
  std::chrono::seconds Raw = std::chrono::hours(48);
  std::chrono::seconds Minutes = std::chrono::hours(24 * 90);
  std::chrono::seconds Hours = std::chrono::hours(24 * 1827);  // five years, leap days included

  friend bool operator==(const THistoryRetention&, const THistoryRetention&) = default;
};

// A change of a target's state, for the outage log. States are the alerts layer's small codes.
struct THistoryEvent {
  std::string Target;  // the target key
  std::string Memo;
  std::string Group;
  uint8_t OldState = 0;
  uint8_t NewState = 0;
  int64_t StartUtcMicros = 0;  // when the new state began
  // For an ended outage: how long it lasted and how many probes it lost.
  std::optional<int64_t> DurationMicros;
  std::optional<uint32_t> LostProbes;
  std::optional<std::string> Detail;

  friend bool operator==(const THistoryEvent&, const THistoryEvent&) = default;
};

struct TStoredEvent {
  int64_t Id = 0;  // in order of writing; breaks ties of equal start times
  THistoryEvent Event;

  friend bool operator==(const TStoredEvent&, const TStoredEvent&) = default;
};

// Newest first; a page ends before `Before` (an event of the previous page, usually its last).
struct THistoryEventQuery {
  std::optional<std::string> Group;   // same group name, ASCII letters folded
  std::optional<std::string> Target;  // same target key, ASCII letters folded
  struct TCursor {
    int64_t StartUtcMicros = 0;
    int64_t Id = 0;
  };
  std::optional<TCursor> Before;
  std::size_t Limit = 100;
};
