#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// The sliding windows of one target's state machine. Both keep their counts as probes come and
// go, so a probe costs a few additions whatever the window's size. A window holds at least one.

// The last `capacity` probes, lost or answered.
class TLossWindow {
 public:
  explicit TLossWindow(std::size_t capacity) : FLost(std::max<std::size_t>(capacity, 1), 0) {}

  void Push(bool lost);
  // Forgets all but the newest `count` probes.
  void KeepNewest(std::size_t count);

  int32_t Lost() const { return FLostCount; }
  std::size_t Size() const { return FSize; }

 private:
  std::vector<uint8_t> FLost;  // a ring: FNext is the slot the next probe takes
  std::size_t FNext = 0;
  std::size_t FSize = 0;
  int32_t FLostCount = 0;
};

// The round trips of the last `capacity` answers, with how many of them were slow.
class TAnswerWindow {
 public:
  TAnswerWindow(std::size_t capacity, std::chrono::microseconds slowAbove)
      : FRoundTrips(std::max<std::size_t>(capacity, 1), 0), FSlowAbove(slowAbove.count()) {}

  void Push(std::chrono::microseconds roundTrip);
  // Forgets all but the newest `count` answers.
  void KeepNewest(std::size_t count);

  int32_t Slow() const { return FSlowCount; }
  // The mean round trip of the slow answers; zero when there are none.
  std::chrono::microseconds SlowAverage() const;

 private:
  bool IsSlow(int64_t roundTrip) const { return roundTrip > FSlowAbove; }
  void Forget(int64_t roundTrip);

  std::vector<int64_t> FRoundTrips;  // a ring of microseconds, as TLossWindow's
  std::size_t FNext = 0;
  std::size_t FSize = 0;
  int64_t FSlowAbove;
  int32_t FSlowCount = 0;
  int64_t FSlowSum = 0;
};
