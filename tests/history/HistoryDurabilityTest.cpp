#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "HistoryStore.h"
#include "HistoryTestSupport.h"
#include "MountNamespace.h"
#include "TempDirectory.h"

namespace {

constexpr int64_t kEver = std::numeric_limits<int64_t>::max();

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The probes a child recorded carry their sequence number as round-trip time: what survives must
// be an unbroken run from 0.
std::string CheckUnbroken(const std::vector<THistorySample>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].RoundTripMicros != i) {
      return "probe " + std::to_string(i) + " is missing or out of place";
    }
  }
  return "";
}

// The writer commits every half second with the WAL synced, so a process killed at any moment
// loses at most the probes of the last second.
TEST(HistoryDurability, KilledWriterLosesAtMostOneSecond) {
  TTempDirectory dir;
  const std::string path = dir.File("history.db");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    THistoryStore store(path);  // the real clock and the default commit period
    for (uint32_t i = 0;; ++i) {
      store.Record({"a", NowMicros(), i, 0});
      if (i == 100) {
        [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
      }
      ::usleep(2000);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // several commits
  const int64_t killedAt = NowMicros();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  THistoryStore reopened(path);
  const auto samples = reopened.Samples("a", 0, kEver);
  ASSERT_GT(samples.size(), 100u);
  EXPECT_EQ(CheckUnbroken(samples), "");
  EXPECT_GE(samples.back().UtcMicros, killedAt - kMicrosPerSecond)
      << "lost " << (killedAt - samples.back().UtcMicros) / 1000 << " ms";
}

// A store in a child with private mounts, recording sequence-numbered probes stamped now.
class TChildStore {
 public:
  explicit TChildStore(const std::string& path) {
    THistoryStoreOptions options;
    options.CommitPeriod = std::chrono::milliseconds(20);
    options.RetryPeriod = std::chrono::milliseconds(50);
    options.OnStatusChange = [this](const THistoryStatus& status) {
      std::lock_guard lock(FLock);
      FChanges.push_back(status);
    };
    FStore = std::make_unique<THistoryStore>(path, options);
  }
  THistoryStore& Store() { return *FStore; }
  void Record(int count) {
    for (int i = 0; i < count; ++i, ++FNext) FStore->Record({"a", FBase + FNext, FNext, 0});
  }
  uint32_t Recorded() const { return FNext; }
  std::vector<THistoryStatus> Changes() {
    std::lock_guard lock(FLock);
    return FChanges;
  }
  // "" when history paused once for `fault` and then resumed once.
  std::string CheckOnePauseAndResume(THistoryFault fault) {
    const auto changes = Changes();
    if (changes.size() != 2) return std::to_string(changes.size()) + " status changes, not 2";
    if (!changes[0].Paused || changes[0].Fault != fault) {
      return "paused with fault " + std::to_string(static_cast<int>(changes[0].Fault)) + ": " +
             changes[0].Detail;
    }
    if (changes[1].Paused) return "the second change is no resumption";
    return "";
  }
  std::string CheckEverythingStored() {
    const auto samples = FStore->Samples("a", 0, kEver);
    if (samples.size() != FNext) {
      return std::to_string(samples.size()) + " of " + std::to_string(FNext) + " probes stored";
    }
    return CheckUnbroken(samples);
  }

 private:
  std::mutex FLock;
  std::vector<THistoryStatus> FChanges;
  std::unique_ptr<THistoryStore> FStore;
  int64_t FBase = NowMicros();
  uint32_t FNext = 0;
};

void ExpectFinishedCleanly(const TChildOutcome& outcome) {
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) {
    SkipOrFailInCi(outcome.Text);
    return;
  }
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "");
}

// A full disk pauses the history while probing goes on; freeing space resumes it by itself,
// and every probe recorded meanwhile (the queue's bound was not reached) is written.
TEST(HistoryDurability, FullDiskPausesAndResumes) {
  TTempDirectory dir;
  ExpectFinishedCleanly(RunInPrivateMountNamespace([&]() -> std::string {
    MountTmpfs(dir.Path(), 1 << 20);
    TChildStore child(dir.File("history.db"));
    child.Record(500);
    if (!child.Store().Flush()) return "nothing could be written before the disk was full";
    FillFileSystem(dir.Path());
    if (!WaitFor([&] {
          child.Record(200);
          return child.Store().Status().Paused;
        })) {
      return "history never paused on the full disk";
    }
    child.Record(1000);
    if (child.Store().Flush()) return "a flush on the full disk claimed success";
    std::filesystem::remove(dir.File("filler"));
    if (!WaitFor([&] {
          child.Record(1);
          return !child.Store().Status().Paused;
        })) {
      return "history never resumed";
    }
    if (!child.Store().Flush()) return "the flush after resuming failed";
    const std::string changes = child.CheckOnePauseAndResume(THistoryFault::DiskFull);
    return changes.empty() ? child.CheckEverythingStored() : changes;
  }));
}

// A database on a file system that became read-only pauses the history; when it is writable
// again the store opens the file afresh and resumes. (The store opens its file after the
// remount: a file opened for writing before keeps writing through the old mount.)
TEST(HistoryDurability, ReadOnlyFileSystemPausesAndResumes) {
  TTempDirectory dir;
  ExpectFinishedCleanly(RunInPrivateMountNamespace([&]() -> std::string {
    {
      THistoryStore earlier(dir.File("history.db"));
      earlier.Record({"before", NowMicros(), 1u, 0});
      if (!earlier.Flush()) return "the file could not be made";
    }
    MountReadOnlyOnItself(dir.Path());
    TChildStore child(dir.File("history.db"));
    if (!WaitFor([&] {
          child.Record(1);
          return child.Store().Status().Paused;
        })) {
      return "history never paused on the read-only file system";
    }
    if (::umount2(dir.Path().c_str(), MNT_DETACH) != 0) return "cannot unmount the read-only view";
    if (!WaitFor([&] {
          child.Record(1);
          return !child.Store().Status().Paused;
        })) {
      return "history never resumed";
    }
    if (!child.Store().Flush()) return "the flush after resuming failed";
    const std::string changes = child.CheckOnePauseAndResume(THistoryFault::ReadOnly);
    if (!changes.empty()) return changes;
    if (child.Store().Samples("before", 0, kEver).size() != 1) return "the earlier probe is gone";
    return child.CheckEverythingStored();
  }));
}

}  // namespace
