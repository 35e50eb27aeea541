// Standard error, written by a thread of its own: a worker or the window hands its line over and
// goes on, whoever reads standard error and however slowly. The writer may block on a full pipe
// for as long as its reader likes; lines that arrive meanwhile wait in a bounded queue, and once
// that is full they are dropped and counted, and the count is written as a line of its own when
// writing works again. Lines are written whole and in order, never cut or interleaved.

#include <pthread.h>
#include <signal.h>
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

class StandardErrorWriter {
 public:
  // Never destroyed: a writer stuck on a reader that stopped reading may outlive main().
  static StandardErrorWriter& Instance() {
    static StandardErrorWriter* const writer = new StandardErrorWriter;
    return *writer;
  }

  void Post(std::string_view line) {
    std::unique_lock<std::mutex> hold(lock_);
    if (::getpid() != owner_) {  // a forked child has no writer thread: it writes itself
      hold.unlock();
      WriteWhole(std::string(line) + '\n');
      return;
    }
    if (pending_.size() + line.size() + 1 > kMaxPending) {
      ++dropped_;
      return;
    }
    // The writer is woken for the first line only: it takes what has gathered since then.
    const bool wake = pending_.empty();
    pending_.append(line);
    pending_.push_back('\n');
    if (!started_) Start();
    if (wake) ready_.notify_one();
  }

  bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) return pending_.empty();
    return drained_.wait_for(hold, limit, [this] { return pending_.empty() && !writing_; });
  }

 private:
  static constexpr std::size_t kMaxPending = 1 << 20;
  static constexpr std::chrono::milliseconds kGather{5};

  StandardErrorWriter() : owner_(::getpid()) {
    // What is queued at exit is written, unless the reader keeps the writer waiting.
    std::atexit([] { Instance().Flush(std::chrono::milliseconds(500)); });
  }

  // Called with the lock held.
  void Start() {
    try {
      std::thread(&StandardErrorWriter::Run, this).detach();
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: this line is written here and now, the next ones try again.
      std::string line = std::move(pending_);
      pending_.clear();
      WriteWhole(line);
    }
  }

  void Run() {
    std::string batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        writing_ = false;
        drained_.notify_all();
        ready_.wait(hold, [this] { return !pending_.empty() || dropped_ != 0; });
        batch.clear();
        if (dropped_ != 0) {
          batch = EngineTexts::LinesDropped(dropped_) + "\n";
          dropped_ = 0;
        }
        batch.append(pending_);
        pending_.clear();
        writing_ = true;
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

  const pid_t owner_;
  std::mutex lock_;
  std::condition_variable ready_, drained_;
  std::string pending_;
  uint64_t dropped_ = 0;
  bool started_ = false;
  bool writing_ = false;
};

}  // namespace

void WriteToDebugChannel(std::string_view line) {
  StandardErrorWriter::Instance().Post(line);
}

bool FlushDebugChannel(std::chrono::milliseconds limit) {
  return StandardErrorWriter::Instance().Flush(limit);
}
