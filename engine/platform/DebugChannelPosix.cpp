// Standard error, written by a thread of its own: a worker or the window hands its line over and
// goes on, whoever reads standard error and however slowly. The writer may block on a full pipe
// for as long as its reader likes; lines that arrive meanwhile wait in a bounded queue, and once
// that is full they are dropped and counted, and the count is written as a line of its own when
// writing works again. Lines are written whole and in order, never cut or interleaved.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "DebugChannel.h"
#include "EngineTexts.h"

namespace {

class TStandardErrorWriter {
 public:
  // Never destroyed: a writer stuck on a reader that stopped reading may outlive main().
  static TStandardErrorWriter& Instance() {
    static TStandardErrorWriter* const writer = new TStandardErrorWriter;
    return *writer;
  }

  void Post(std::string_view line) {
    std::unique_lock<std::mutex> hold(FLock);
    if (::getpid() != FOwner) {  // a forked child has no writer thread: it writes itself
      hold.unlock();
      WriteWhole(std::string(line) + '\n');
      return;
    }
    if (FPending.size() + line.size() + 1 > kMaxPending) {
      ++FDropped;
      return;
    }
    // The writer is woken for the first line only: it takes what has gathered since then.
    const bool wake = FPending.empty();
    FPending.append(line);
    FPending.push_back('\n');
    if (!FStarted) Start();
    if (wake) FReady.notify_one();
  }

  bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(FLock);
    if (!FStarted) return FPending.empty();
    return FDrained.wait_for(hold, limit, [this] { return FPending.empty() && !FWriting; });
  }

 private:
  static constexpr std::size_t kMaxPending = 1 << 20;
  static constexpr std::chrono::milliseconds kGather{5};

  TStandardErrorWriter() : FOwner(::getpid()) {
    // What is queued at exit is written, unless the reader keeps the writer waiting.
    std::atexit([] { Instance().Flush(std::chrono::milliseconds(500)); });
  }

  // Called with the lock held.
  void Start() {
    try {
      std::thread(&TStandardErrorWriter::Run, this).detach();
      FStarted = true;
    } catch (const std::system_error&) {
      // No thread to be had: this line is written here and now, the next ones try again.
      std::string line = std::move(FPending);
      FPending.clear();
      WriteWhole(line);
    }
  }

  void Run() {
    std::string batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(FLock);
        FWriting = false;
        FDrained.notify_all();
        FReady.wait(hold, [this] { return !FPending.empty() || FDropped != 0; });
        batch.clear();
        if (FDropped != 0) {
          batch = EngineTexts::LinesDropped(FDropped) + "\n";
          FDropped = 0;
        }
        batch.append(FPending);
        FPending.clear();
        FWriting = true;
      }
      WriteWhole(batch);
      // Lines of a thousand targets come a few at a time: a short pause lets them gather, so that
      // the writer wakes, and writes, a few hundred times a second at most.
      std::this_thread::sleep_for(kGather);
    }
  }

  // One write for as many whole lines as it takes; the rest of a partial write follows. SIGPIPE
  // is held back meanwhile and taken away again, so a reader that went away fails the write
  // instead of ending the program.
  static void WriteWhole(std::string_view text) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    bool broken = false;
    while (!text.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      broken = n < 0 && errno == EPIPE;
      if (n <= 0) break;  // nowhere to write: diagnostics are best effort
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (broken && !alreadyPending) {
      const timespec now{};
      while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  const pid_t FOwner;
  std::mutex FLock;
  std::condition_variable FReady, FDrained;
  std::string FPending;
  uint64_t FDropped = 0;
  bool FStarted = false;
  bool FWriting = false;
};

}  // namespace

void WriteToDebugChannel(std::string_view line) {
  TStandardErrorWriter::Instance().Post(line);
}

bool FlushDebugChannel(std::chrono::milliseconds limit) {
  return TStandardErrorWriter::Instance().Flush(limit);
}

bool DebugChannelDiscards() {
  struct stat channel {};
  if (::fstat(STDERR_FILENO, &channel) != 0) return errno == EBADF;
  struct stat null {};
  return S_ISCHR(channel.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         channel.st_rdev == null.st_rdev;
}
