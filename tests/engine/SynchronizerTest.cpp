/*
 * Checks how TSynchronizer hands work from worker threads to the UI thread. Synchronize blocks a
 * worker until the UI thread has run the call, either while looping in ServiceUntil or while
 * draining with RunPending, and rethrows the call's exception in the worker; called on the UI
 * thread, it runs the call at once. Post queues a TPostedCall without blocking, and the UI thread
 * later calls its Run and then its Finished with any exception. The constructor's callback wakes
 * an idle event loop; with a patience such as kOneFrame, that wake is skipped while the UI thread
 * will look again by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Synchronizer.h"

namespace {

using namespace std::chrono_literals;

TEST(Synchronizer, RunsWorkerCallsOnTheUiThreadAndWaitsForThem) {
  TSynchronizer ui;
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ui.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
    // Signal after the flag is set wakes ServiceUntil to test its condition again, since no
    // further call arrives to wake it.
    ui.Signal();
  });
  ASSERT_TRUE(
      ui.ServiceUntil([&] { return returned.load(); }, std::chrono::steady_clock::now() + 10s));
  worker.join();
  // The call ran on the thread that looped in ServiceUntil, not on the worker.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Synchronizer, RethrowsTheCallsExceptionInTheWorker) {
  TSynchronizer ui;
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      // The exception thrown on the UI thread surfaces from Synchronize in the worker, with its
      // message intact.
      ui.Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
    ui.Signal();
  });
  ASSERT_TRUE(ui.ServiceUntil([&] { return done.load(); }, std::chrono::steady_clock::now() + 10s));
  worker.join();
  EXPECT_EQ(caught, "handler failed");
}

TEST(Synchronizer, CallFromTheUiThreadRunsAtOnce) {
  TSynchronizer ui;
  bool ran = false;
  // Nothing services the queue in this test, so the call can only have run inline on the calling
  // thread.
  ui.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Synchronizer, WakesTheEventLoopOnceUntilItDrains) {
  std::atomic<int> wakes{0};
  TSynchronizer ui([&] { ++wakes; });
  std::atomic<int> ran{0};
  constexpr int kWorkers = 4;
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] { ui.Synchronize([&] { ++ran; }); });
  }
  // Event loop stand-in: drain whenever woken.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (ran < kWorkers && std::chrono::steady_clock::now() < giveUp) {
    ui.RunPending();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(ran, kWorkers);
  EXPECT_GE(wakes, 1);
  // Four calls give between one and four wakes: the loop need not be woken again for calls queued
  // before it drains.
  EXPECT_LE(wakes, kWorkers);
}

TEST(Synchronizer, ServiceUntilGivesUpAtItsDeadline) {
  TSynchronizer ui;
  const auto start = std::chrono::steady_clock::now();
  // With a condition that never holds, ServiceUntil returns false only once the deadline has
  // passed.
  EXPECT_FALSE(ui.ServiceUntil([] { return false; }, start + 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Synchronizer, ServiceUntilRunsCallsThatArriveWhileWaiting) {
  TSynchronizer ui;
  std::atomic<int> ran{0};
  std::thread worker([&] {
    // Each Synchronize blocks the worker, so the count reaches 3 only if ServiceUntil runs calls
    // that arrive while it waits.
    for (int i = 0; i < 3; ++i) ui.Synchronize([&] { ++ran; });
  });
  EXPECT_TRUE(
      ui.ServiceUntil([&] { return ran.load() == 3; }, std::chrono::steady_clock::now() + 10s));
  worker.join();
}

// A posted call runs on the UI thread and tells its owner how it ended, there, without a caller
// that waits for it.
struct TPostCase {
  const char* Name;
  bool Fails;
};

class SynchronizerPost : public ::testing::TestWithParam<TPostCase> {};

TEST_P(SynchronizerPost, RunsOnTheUiThreadThenFinishesThere) {
  struct TCall final : TSynchronizer::TPostedCall {
    bool Fails = false;
    std::thread::id RanOn, FinishedOn;
    std::exception_ptr Error;
    std::atomic<bool> Done{false};
    void Run() override {
      RanOn = std::this_thread::get_id();
      if (Fails) throw std::runtime_error("handler failed");
    }
    void Finished(std::exception_ptr failure) noexcept override {
      FinishedOn = std::this_thread::get_id();
      Error = failure;
      Done = true;
    }
  } call;
  call.Fails = GetParam().Fails;
  TSynchronizer ui;
  std::thread worker([&] { ui.Post(call); });
  // Joining here proves that Post returns before the UI thread has serviced anything.
  worker.join();  // Post returned without the call having run
  EXPECT_FALSE(call.Done.load());
  ASSERT_TRUE(
      ui.ServiceUntil([&] { return call.Done.load(); }, std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(call.RanOn, std::this_thread::get_id());
  EXPECT_EQ(call.FinishedOn, std::this_thread::get_id());
  // Finished receives a non-null exception_ptr exactly when Run threw.
  EXPECT_EQ(call.Error != nullptr, GetParam().Fails);
}

INSTANTIATE_TEST_SUITE_P(Calls, SynchronizerPost,
                         ::testing::Values(TPostCase{"Returns", false}, TPostCase{"Throws", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A patient synchronizer wakes an idle UI thread for the first post only; after a round that ran
// calls, the UI thread looks again by itself, and posts meanwhile wake no one.
struct TCountedCall final : TSynchronizer::TPostedCall {
  std::atomic<bool> Done{false};
  void Run() override {}
  void Finished(std::exception_ptr) noexcept override { Done = true; }
};

void PostFromAWorker(TSynchronizer& ui, TSynchronizer::TPostedCall& call) {
  std::thread([&] { ui.Post(call); }).join();
}

TEST(PatientSynchronizer, WakesTheEventLoopOnlyWhenItWillNotLookAgainByItself) {
  int wakes = 0;
  TSynchronizer ui([&] { ++wakes; }, TSynchronizer::kOneFrame);
  TCountedCall first, second, third;

  // Trace: the first post finds the UI thread idle and wakes it (1). After a round that ran one
  // call, the second post wakes no one. An empty round makes the thread idle again, so the third
  // post wakes it (2).
  PostFromAWorker(ui, first);
  EXPECT_EQ(wakes, 1);  // idle: woken
  EXPECT_EQ(ui.RunPending(), 1u);
  PostFromAWorker(ui, second);
  EXPECT_EQ(wakes, 1);  // it ran a call, so it looks again within the patience
  EXPECT_EQ(ui.RunPending(), 1u);
  EXPECT_EQ(ui.RunPending(), 0u);  // looked, found nothing: idle again
  PostFromAWorker(ui, third);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(ui.RunPending(), 1u);
  EXPECT_TRUE(first.Done && second.Done && third.Done);
}

TEST(PatientSynchronizer, AServiceUntilThatReturnedLeavesTheNextPostToWakeTheEventLoop) {
  int wakes = 0;
  TSynchronizer ui([&] { ++wakes; }, TSynchronizer::kOneFrame);
  TCountedCall first, second;
  PostFromAWorker(ui, first);
  ASSERT_TRUE(
      ui.ServiceUntil([&] { return first.Done.load(); }, std::chrono::steady_clock::now() + 10s));
  PostFromAWorker(ui, second);
  EXPECT_EQ(wakes, 2);  // no one looks again after ServiceUntil: the post wakes the loop
  EXPECT_EQ(ui.RunPending(), 1u);
}

TEST(PatientSynchronizer, ServiceUntilMissesNoPostOfABurstNorOneAfterItWentIdle) {
  TSynchronizer ui({}, TSynchronizer::kOneFrame);
  // Fifty posts in a row, then one after the UI thread has gone idle, then a blocking Synchronize.
  // Any post left unrun keeps the condition false until the 10 s deadline.
  std::vector<TCountedCall> burst(50);
  TCountedCall late;
  std::atomic<bool> waited{false};
  std::thread worker([&] {
    for (TCountedCall& call : burst) ui.Post(call);
    // Long past the patience: the UI thread has stopped looking and sleeps until woken.
    std::this_thread::sleep_for(5 * TSynchronizer::kOneFrame);
    ui.Post(late);
    ui.Synchronize([&] { waited = true; });
  });
  const bool done = ui.ServiceUntil(
      [&] {
        return waited.load() && late.Done.load() &&
               std::all_of(burst.begin(), burst.end(), [](const auto& c) { return c.Done.load(); });
      },
      std::chrono::steady_clock::now() + 10s);
  worker.join();
  EXPECT_TRUE(done);
}

}  // namespace
