#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/WakeSignal.h"

namespace {

using namespace std::chrono_literals;
using Clock = TWakeSignal::Clock;

TEST(WakeSignal, AWakeEndsTheSleepOfAWaiterWhoseConditionNowHolds) {
  TWakeSignal signal;
  std::atomic<bool> done{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    done = true;
    signal.Wake();
  });
  const Clock::time_point deadline = Clock::now() + 30s;
  EXPECT_TRUE(signal.WaitUntil(deadline, [&] { return done.load(); }));
  EXPECT_LT(Clock::now(), deadline) << "slept until the deadline";
  waker.join();
}

TEST(WakeSignal, UnwokenTheSleepLastsUntilTheDeadlineAndSaysTheConditionDoesNotHold) {
  TWakeSignal signal;
  for (const auto wait : {-5ms, 0ms, 30ms}) {
    const Clock::time_point deadline = Clock::now() + wait;
    EXPECT_FALSE(signal.WaitUntil(deadline, [] { return false; }));
    EXPECT_GE(Clock::now(), deadline) << "wait " << wait.count() << " ms";
  }
}

TEST(WakeSignal, AWakeThatCarriesNoNewsLeavesTheWaiterAsleep) {
  TWakeSignal signal;
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      signal.Wake();
      std::this_thread::sleep_for(1ms);
    }
  });
  const Clock::time_point deadline = Clock::now() + 50ms;
  EXPECT_FALSE(signal.WaitUntil(deadline, [] { return false; }));
  EXPECT_GE(Clock::now(), deadline);
  stop = true;
  waker.join();
}

// Two threads hand a turn back and forth, each sleeping until it is its turn: a wake-up that did
// not reach the sleeper, or came between its check and its sleep and was lost, would leave both
// asleep until the deadline.
TEST(WakeSignal, EveryWakeUpReachesTheSleeperOfTheOtherThread) {
  TWakeSignal signal;
  constexpr int kTurns = 20000;
  std::atomic<int> turn{0};
  const auto play = [&](int parity) {
    for (int i = parity; i < kTurns; i += 2) {
      const Clock::time_point deadline = Clock::now() + 10s;
      signal.WaitUntil(deadline, [&] { return turn.load() == i; });
      if (Clock::now() >= deadline) return false;
      turn = i + 1;
      signal.Wake();
    }
    return true;
  };
  bool otherFinished = false;
  std::thread other([&] { otherFinished = play(1); });
  EXPECT_TRUE(play(0));
  other.join();
  EXPECT_TRUE(otherFinished);
  EXPECT_EQ(turn.load(), kTurns);
}

}  // namespace
