/*
 * Round-trips samples and hourly or per-minute rollups through the block encoders and decoders,
 * and checks that every value comes back equal. Raw blocks are decoded against a base time, and
 * rollup blocks against a block start and period, so the same values must be passed to both sides.
 * Size checks bound the encodings, and truncated or contradictory bytes must raise TBlockError
 * rather than yield samples.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "BlockCodec.h"
#include "Rollup.h"

namespace {

// A fixed start in whole seconds, scaled to microseconds.
constexpr int64_t kStart = 1'700'000'040 * kMicrosPerSecond;
constexpr uint32_t kMaxRtt = std::numeric_limits<uint32_t>::max();

std::vector<THistorySample> RoundTrip(const std::vector<THistorySample>& samples) {
  std::vector<THistorySample> decoded;
  // The first sample's time is the decoding base, so samples must not be empty.
  DecodeRawBlock(samples.front().UtcMicros, EncodeRawBlock(samples), decoded);
  return decoded;
}

// Every field at its edges: a zero and the largest round-trip time, a reply that came with a
// status, losses with and without a status, steps of the clock backwards and by microseconds.
TEST(RawBlock, KeepsEveryValue) {
  const std::vector<THistorySample> samples = {
      {kStart, 0u, 0},
      {kStart + 1, kMaxRtt, 0},
      {kStart + 1'000'001, std::nullopt, 11010},
      {kStart + 1'000'002, 3u, 0},
      {kStart + 1'999'999, std::nullopt, 0},
      {kStart + 2'000'000, 250'000u, 11013},  // answered, but with a status
      {kStart + 59'999'999, std::nullopt, std::numeric_limits<uint32_t>::max()},
  };
  EXPECT_EQ(RoundTrip(samples), samples);
}

TEST(RawBlock, SteadyProbesTakeAFewBytesEach) {
  std::vector<THistorySample> samples;
  for (int i = 0; i < 60; ++i) {
    // One probe a second, with 0, 137 or 274 µs of jitter; for i = 1 the round-trip time is 20000
    // + 7919 % 900 = 20019.
    samples.push_back({kStart + i * kMicrosPerSecond + (i % 3) * 137,
                       static_cast<uint32_t>(20'000 + (i * 7919) % 900), 0});
  }
  EXPECT_EQ(RoundTrip(samples), samples);
  // At most five bytes per probe, which is 300 for the 60.
  EXPECT_LE(EncodeRawBlock(samples).size(), 60u * 5);
}

TEST(RawBlock, DamagedBytesThrowInsteadOfReadingOn) {
  auto bytes =
      EncodeRawBlock(std::vector<THistorySample>{{kStart, 20'000u, 0}, {kStart + 1, 5u, 0}});
  bytes.back() |= 0x80;  // the last varint now runs past the end
  std::vector<THistorySample> out;
  EXPECT_THROW(DecodeRawBlock(kStart, bytes, out), TBlockError);
  // Eleven continuation bytes: longer than the ten a 64-bit varint can use.
  const std::vector<uint8_t> overlong(11, 0xFF);
  EXPECT_THROW(DecodeRawBlock(kStart, overlong, out), TBlockError);
}

std::vector<THistoryRollup> RoundTrip(int64_t blockStart, int64_t period,
                                      const std::vector<THistoryRollup>& rollups) {
  std::vector<THistoryRollup> decoded;
  // The encoder needs only the block start; the decoder also needs the period.
  DecodeRollupBlock(blockStart, period, EncodeRollupBlock(blockStart, rollups), decoded);
  return decoded;
}

TEST(RollupBlock, KeepsEveryValueAcrossGaps) {
  const int64_t block = FloorTo(kStart, kHourBlockSpan);
  THistoryRollup full;
  full.StartMicros = block;
  full.SpanMicros = kMicrosPerHour;
  full.Sent = 3600;
  full.Lost = 700;
  full.MinMicros = 1;
  full.MaxMicros = kMaxRtt;
  full.MedianMicros = 20'000;
  // 4e9 lies just below the uint32_t limit of 4294967295, and SumSquares of 9e18 sits near the top
  // of a 64-bit integer.
  full.P95Micros = 4'000'000'000u;
  full.SumMicros = 3'000'000'000ull;
  full.SumSquares = 9'000'000'000'000'000'000ull;
  full.SumAbsDiffMicros = 123'456'789'012ull;
  full.LeadingLost = 5;
  full.TrailingLost = 6;
  full.InteriorOutages = 7;
  full.LongestInteriorRun = 400;
  THistoryRollup allLost;
  allLost.StartMicros = block + 5 * kMicrosPerHour;  // a gap of four hours
  allLost.SpanMicros = kMicrosPerHour;
  // The chained assignment sets Sent, Lost, LeadingLost and TrailingLost all to 10, leaving the
  // times at their defaults.
  allLost.Sent = allLost.Lost = allLost.LeadingLost = allLost.TrailingLost = 10;
  THistoryRollup quiet;  // answered, nothing lost
  quiet.StartMicros = block + 23 * kMicrosPerHour;
  quiet.SpanMicros = kMicrosPerHour;
  quiet.Sent = 2;
  quiet.MinMicros = quiet.MedianMicros = 0;
  quiet.MaxMicros = quiet.P95Micros = 9;
  quiet.SumMicros = 9;
  quiet.SumSquares = 81;
  quiet.SumAbsDiffMicros = 9;
  const std::vector<THistoryRollup> rollups = {full, allLost, quiet};
  EXPECT_EQ(RoundTrip(block, kMicrosPerHour, rollups), rollups);
}

TEST(RollupBlock, HalfAnHourOfMinutesStaysInsideAPage) {
  std::vector<THistorySample> samples;
  for (int i = 0; i < 1800; ++i) {
    // Every 97th probe, starting with i = 0, is lost; the rest answer in 25000 to 29999 µs.
    const std::optional<uint32_t> rtt =
        i % 97 == 0 ? std::nullopt : std::optional<uint32_t>(25'000 + (i * 7919) % 5000);
    samples.push_back({kStart + i * kMicrosPerSecond, rtt, 0});
  }
  const int64_t block = FloorTo(kStart, kMinuteBlockSpan);
  std::vector<THistoryRollup> minutes;
  for (const auto& r : BuildRollups(samples, kMicrosPerMinute)) {
    // Keeps only the minute rollups that start inside the first minute block.
    if (r.StartMicros < block + kMinuteBlockSpan) minutes.push_back(r);
  }
  EXPECT_EQ(RoundTrip(block, kMicrosPerMinute, minutes), minutes);
  // SQLite keeps a cell of up to about 1000 bytes on its page; larger ones spill.
  EXPECT_LT(EncodeRollupBlock(block, minutes).size(), 1000u);
}

TEST(RollupBlock, LostAboveSentIsDamage) {
  const std::vector<uint8_t> bytes = {0, 2, 3, 0, 0, 0, 0};  // sent 2, lost 3
  std::vector<THistoryRollup> out;
  EXPECT_THROW(DecodeRollupBlock(0, kMicrosPerMinute, bytes, out), TBlockError);
}

}  // namespace
