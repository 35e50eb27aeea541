/*
 * Two ring buffers keep running totals that are adjusted as each slot is overwritten or forgotten,
 * so no count needs a rescan.
 */
#include "ProbeWindows.h"

namespace {

// The slot `age` probes before the newest one; age 0 is the newest.
std::size_t Older(std::size_t next, std::size_t age, std::size_t capacity) {
  // With next 3 and capacity 5, age 0 gives slot 2, the newest, and age Size-1 gives the oldest.
  return (next + capacity - 1 - age) % capacity;
}

}  // namespace

void TLossWindow::Push(bool lost) {
  const std::size_t capacity = FLost.size();
  if (FSize == capacity) {
    // When the ring is full, FNext holds the oldest probe, whose loss leaves the count before its
    // slot is reused.
    FLostCount -= FLost[FNext];
  } else {
    ++FSize;
  }
  FLost[FNext] = lost ? 1 : 0;
  FLostCount += FLost[FNext];
  FNext = (FNext + 1) % capacity;
}

void TLossWindow::KeepNewest(std::size_t count) {
  while (FSize > count) {
    // The forgotten slot keeps its value, but Push reaches it again only while Size is below
    // capacity, so nothing is subtracted twice.
    FLostCount -= FLost[Older(FNext, FSize - 1, FLost.size())];
    --FSize;
  }
}

void TAnswerWindow::Push(std::chrono::microseconds roundTrip) {
  const std::size_t capacity = FRoundTrips.size();
  if (FSize == capacity) {
    Forget(FRoundTrips[FNext]);
  } else {
    ++FSize;
  }
  const int64_t value = roundTrip.count();
  FRoundTrips[FNext] = value;
  if (IsSlow(value)) {
    ++FSlowCount;
    FSlowSum += value;
  }
  FNext = (FNext + 1) % capacity;
}

void TAnswerWindow::KeepNewest(std::size_t count) {
  while (FSize > count) {
    Forget(FRoundTrips[Older(FNext, FSize - 1, FRoundTrips.size())]);
    --FSize;
  }
}

std::chrono::microseconds TAnswerWindow::SlowAverage() const {
  if (FSlowCount == 0) return std::chrono::microseconds(0);
  // Integer division truncates: slow answers of 100, 100 and 101 µs average 100 µs.
  return std::chrono::microseconds(FSlowSum / FSlowCount);
}

void TAnswerWindow::Forget(int64_t roundTrip) {
  if (IsSlow(roundTrip)) {
    --FSlowCount;
    FSlowSum -= roundTrip;
  }
}
