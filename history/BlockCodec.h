#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "HistoryError.h"
#include "HistoryTypes.h"

// The stored forms of probes and roll-ups. SQLite keeps every row with a key and a header of its
// own, some 20 bytes for a probe stored as a row of four columns; in blocks of a minute the key
// is paid once and each probe costs 4 to 5 bytes. All numbers are LEB128 varints, signed ones
// zig-zagged, and each value is stored as the difference to a close neighbour so that the usual
// ones fit one or two bytes.

// A block that does not decode: the file was damaged or written by something else.
class TBlockError : public THistoryError {
 public:
  explicit TBlockError(const std::string& detail)
      : THistoryError(THistoryFault::NotHistoryFile, detail) {}
};

// Raw block: probes of one target, in time order, all inside one minute. Its key is the time of
// its first probe (`startMicros`). Per probe:
//   zigzag(delta - previous delta), delta being the time since the previous probe (the first
//   probe's is 0), so a steady interval costs one or two bytes;
//   a tag: answered with status 0 → zigzag(RTT - previous RTT) * 2; otherwise
//   (status * 2 + has RTT) * 2 + 1, followed by zigzag(RTT - previous RTT) when there is one.
//   "Previous RTT" is the last answered probe's, 0 at the start of the block.
inline constexpr std::size_t kMaxProbesPerBlock = 120;  // keeps a block well inside a page

std::vector<uint8_t> EncodeRawBlock(std::span<const THistorySample> samples);
// Appends the block's probes to `out`. Throws TBlockError.
void DecodeRawBlock(int64_t startMicros, std::span<const uint8_t> bytes,
                    std::vector<THistorySample>& out);

// Roll-up block: the roll-ups of one target inside one span (30 minutes of minute roll-ups, one
// UTC day of hour roll-ups), keyed by the span's start; each roll-up starts a whole number of
// periods after it. Per roll-up:
//   periods since the previous roll-up minus one (the first counts from the span's start);
//   Sent, Lost; when Lost > 0: LeadingLost, TrailingLost, InteriorOutages, LongestInteriorRun;
//   when something was answered: Min, Max - Min, Median - Min, P95 - Min, Sum - n·Min,
//   Σ(RTT - Min)² and SumAbsDiff (n answered). Sums taken from the minimum stay small, and they
//   give back Sum and SumSquares exactly.
inline constexpr int64_t kMinuteBlockSpan = 30 * kMicrosPerMinute;
inline constexpr int64_t kHourBlockSpan = kMicrosPerDay;

std::vector<uint8_t> EncodeRollupBlock(int64_t blockStart, std::span<const THistoryRollup> rollups);
// Appends the block's roll-ups to `out`; `period` is kMicrosPerMinute or kMicrosPerHour. Throws
// TBlockError.
void DecodeRollupBlock(int64_t blockStart, int64_t period, std::span<const uint8_t> bytes,
                       std::vector<THistoryRollup>& out);

// Floor of a time to a multiple of `unit`, for negative times too.
constexpr int64_t FloorTo(int64_t micros, int64_t unit) {
  const int64_t q = micros / unit;
  return (micros % unit < 0 ? q - 1 : q) * unit;
}
