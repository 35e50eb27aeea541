/*
 * Encodes and decodes the history's raw probe blocks and roll-up blocks as LEB128 varints,
 * zig-zagging signed differences so that small negative ones stay short. Encoders write deltas
 * against running state: the previous time, time step and round trip for raw blocks, and the
 * previous period index and the minimum round trip for roll-ups. Decoders rebuild that same state
 * in the same order, so each encoder and its decoder must change together. Decoding goes through
 * TReader, which throws TBlockError on a truncated block, an over-long number or a value outside
 * its field's range.
 */
#include "BlockCodec.h"

#include <limits>

#include "HistoryTexts.h"

namespace {

// Seven bits per byte, low bits first, with the high bit set on every byte but the last. Example:
// 300 becomes 0xAC 0x02.
void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Maps 0, -1, 1, -2, 2 to 0, 1, 2, 3, 4. The arithmetic shift by 63 gives all ones for a negative
// value, which flips the doubled value.
uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

int64_t UnZigZag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Reads varints from a block, refusing to run past its end.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> bytes) : FBytes(bytes) {}
  bool AtEnd() const { return FAt == FBytes.size(); }

  // Reads at most ten bytes (shifts 0 through 63). A tenth byte that still has its high bit set
  // throws.
  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (FAt == FBytes.size()) throw TBlockError(HistoryTexts::kBlockCutShort);
      const uint8_t byte = FBytes[FAt++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw TBlockError(HistoryTexts::kBlockOverlongNumber);
  }
  int64_t Signed() { return UnZigZag(Varint()); }
  uint32_t U32() {
    const uint64_t value = Varint();
    if (value > std::numeric_limits<uint32_t>::max()) {
      throw TBlockError(HistoryTexts::kBlockNumberOutOfRange);
    }
    return static_cast<uint32_t>(value);
  }

 private:
  std::span<const uint8_t> FBytes;
  std::size_t FAt = 0;
};

}  // namespace

std::vector<uint8_t> EncodeRawBlock(std::span<const THistorySample> samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 5);
  // Starting from the first probe's own time makes its delta 0, which matches a decoder that
  // starts from startMicros.
  int64_t previousTime = samples.empty() ? 0 : samples.front().UtcMicros;
  int64_t previousDelta = 0;
  int64_t previousRtt = 0;
  for (const THistorySample& sample : samples) {
    const int64_t delta = sample.UtcMicros - previousTime;
    // Example: probes at 0, 1000000 and 2000000 µs give deltas 0, 1000000 and 1000000, so the
    // stored differences are 0, 1000000 and 0. A steady interval costs one byte from the third
    // probe on.
    PutVarint(out, ZigZag(delta - previousDelta));
    previousTime = sample.UtcMicros;
    previousDelta = delta;
    const bool plainAnswer = sample.RoundTripMicros && sample.Status == 0;
    if (plainAnswer) {
      // Bit 0 of the tag is 0 for this case. Example: an RTT of 20000 after 19000 stores
      // zigzag(1000) << 1 = 4000.
      PutVarint(out, ZigZag(int64_t{*sample.RoundTripMicros} - previousRtt) << 1);
    } else {
      const uint64_t hasRtt = sample.RoundTripMicros ? 1 : 0;
      // Example: status 5 with an RTT gives ((5 << 1 | 1) << 1) | 1 = 23.
      PutVarint(out, ((uint64_t{sample.Status} << 1 | hasRtt) << 1) | 1);
      if (hasRtt) PutVarint(out, ZigZag(int64_t{*sample.RoundTripMicros} - previousRtt));
    }
    // Only probes with a round trip move previousRtt, just as the decoder's running rtt moves only
    // when an RTT is read.
    if (sample.RoundTripMicros) previousRtt = *sample.RoundTripMicros;
  }
  return out;
}

namespace {

uint32_t CheckedRtt(int64_t rtt) {
  if (rtt < 0 || rtt > std::numeric_limits<uint32_t>::max()) {
    throw TBlockError(HistoryTexts::kBlockRoundTripOutOfRange);
  }
  return static_cast<uint32_t>(rtt);
}

}  // namespace

void DecodeRawBlock(int64_t startMicros, std::span<const uint8_t> bytes,
                    std::vector<THistorySample>& out) {
  TReader reader(bytes);
  int64_t time = startMicros;
  int64_t delta = 0;
  int64_t rtt = 0;
  while (!reader.AtEnd()) {
    delta += reader.Signed();
    time += delta;
    THistorySample sample{time, std::nullopt, 0};
    const uint64_t tag = reader.Varint();
    if ((tag & 1) == 0) {
      // Bit 0 clear: the rest of the tag is the zig-zagged RTT difference.
      rtt += UnZigZag(tag >> 1);
      sample.RoundTripMicros = CheckedRtt(rtt);
    } else {
      // Bit 1 says whether an RTT difference follows; the bits above it are the status.
      const uint64_t status = tag >> 2;
      if (status > std::numeric_limits<uint32_t>::max()) {
        throw TBlockError(HistoryTexts::kBlockStatusOutOfRange);
      }
      sample.Status = static_cast<uint32_t>(status);
      if (tag & 2) {
        rtt += reader.Signed();
        sample.RoundTripMicros = CheckedRtt(rtt);
      }
    }
    out.push_back(sample);
  }
}

std::vector<uint8_t> EncodeRollupBlock(int64_t blockStart,
                                       std::span<const THistoryRollup> rollups) {
  std::vector<uint8_t> out;
  out.reserve(rollups.size() * 24);
  int64_t previousIndex = -1;
  for (const THistoryRollup& r : rollups) {
    // Roll-ups must come in ascending order, each a whole number of its span after blockStart. The
    // gap minus one is written, so consecutive periods cost a zero byte. Example: periods 0, 1 and
    // 5 store 0, 0 and 3.
    const int64_t index = (r.StartMicros - blockStart) / r.SpanMicros;
    PutVarint(out, static_cast<uint64_t>(index - previousIndex - 1));
    previousIndex = index;
    PutVarint(out, r.Sent);
    PutVarint(out, r.Lost);
    if (r.Lost > 0) {
      PutVarint(out, r.LeadingLost);
      PutVarint(out, r.TrailingLost);
      PutVarint(out, r.InteriorOutages);
      PutVarint(out, r.LongestInteriorRun);
    }
    // With nothing answered, no round-trip fields are written. The decoder skips them on the same
    // Answered() test.
    const uint64_t n = r.Answered();
    if (n == 0) continue;
    const uint64_t min = r.MinMicros;
    PutVarint(out, min);
    PutVarint(out, r.MaxMicros - min);
    PutVarint(out, r.MedianMicros - min);
    PutVarint(out, r.P95Micros - min);
    // Example: answers of 10, 12 and 14 µs give min 10. Sum 36 is stored as 36 - 30 = 6, and
    // SumSquares 440 as 440 - 10·(72 - 30) = 20, which is 0² + 2² + 4².
    PutVarint(out, r.SumMicros - n * min);
    // Σ(x - min)² = Σx² - min·(2·Σx - n·min); the subtrahend never exceeds Σx².
    PutVarint(out, r.SumSquares - min * (2 * r.SumMicros - n * min));
    PutVarint(out, r.SumAbsDiffMicros);
  }
  return out;
}

void DecodeRollupBlock(int64_t blockStart, int64_t period, std::span<const uint8_t> bytes,
                       std::vector<THistoryRollup>& out) {
  TReader reader(bytes);
  int64_t index = -1;
  while (!reader.AtEnd()) {
    // Undoes the gap-minus-one encoding. Starting from index -1 makes a first gap of 0 land on
    // period 0.
    index += static_cast<int64_t>(reader.Varint()) + 1;
    THistoryRollup r;
    r.StartMicros = blockStart + index * period;
    r.SpanMicros = period;
    r.Sent = reader.U32();
    r.Lost = reader.U32();
    if (r.Lost > r.Sent) throw TBlockError(HistoryTexts::kBlockMoreLostThanSent);
    if (r.Lost > 0) {
      r.LeadingLost = reader.U32();
      r.TrailingLost = reader.U32();
      r.InteriorOutages = reader.U32();
      r.LongestInteriorRun = reader.U32();
    }
    const uint64_t n = r.Answered();
    if (n > 0) {
      r.MinMicros = reader.U32();
      const uint64_t min = r.MinMicros;
      r.MaxMicros = static_cast<uint32_t>(min + reader.U32());
      r.MedianMicros = static_cast<uint32_t>(min + reader.U32());
      r.P95Micros = static_cast<uint32_t>(min + reader.U32());
      // Sum is rebuilt before SumSquares, because restoring SumSquares needs the full SumMicros.
      r.SumMicros = reader.Varint() + n * min;
      r.SumSquares = reader.Varint() + min * (2 * r.SumMicros - n * min);
      r.SumAbsDiffMicros = reader.Varint();
    }
    out.push_back(r);
  }
}
