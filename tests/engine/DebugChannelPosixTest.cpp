// The diagnostic channel on Linux: standard error, written by a thread of its own. Lines arrive
// whole and in order; a reader that does not read, or that went away, never stops the threads
// that write lines, nor ends the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "platform/DebugChannel.h"

namespace {

using namespace std::chrono_literals;

// Standard error goes elsewhere for the life of the object.
class TScopedStandardError {
 public:
  explicit TScopedStandardError(int fd) : FSaved(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~TScopedStandardError() {
    dup2(FSaved, STDERR_FILENO);
    close(FSaved);
  }

 private:
  const int FSaved;
};

// Lines of the form "线程<t>:<3000 times a letter>"; the count of lines the channel said it
// dropped is added to `dropped`.
int CountWholeLines(const std::string& path, uint64_t& dropped) {
  std::ifstream in(path);
  std::string line;
  int count = 0;
  const std::regex notice("诊断输出已丢弃 ([0-9]+) 行");
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, notice)) {
      dropped += std::stoull(match[1]);
      continue;
    }
    ++count;
    EXPECT_GE(line.size(), 3000u);
    if (line.empty()) continue;
    const char fill = line.back();
    EXPECT_EQ(line, "线程" + std::to_string(fill - 'a') + ":" + std::string(3000, fill))
        << "line " << count << " was cut or interleaved";
  }
  return count;
}

void WriteLines(int threads, int lines) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, lines] {
      const std::string line = "线程" + std::to_string(t) + ":" + std::string(3000, char('a' + t));
      for (int i = 0; i < lines; ++i) DebugOutput(line);
    });
  }
  for (auto& w : writers) w.join();
}

// Threads write long lines at once to a file: each arrives whole, or is counted as dropped.
TEST(DiagnosticChannel, LinesFromManyThreadsArriveWholeOrAreCounted) {
  char path[] = "/tmp/halvoro-diag-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  constexpr int kThreads = 8, kLines = 200;
  {
    const TScopedStandardError redirect(file);
    WriteLines(kThreads, kLines);
    DebugOutput("线程0:" + std::string(3000, 'a'));  // after a drop, the count comes out first
    ASSERT_TRUE(FlushDebugChannel(10s));
  }
  close(file);
  uint64_t dropped = 0;
  const int count = CountWholeLines(path, dropped);
  unlink(path);
  EXPECT_EQ(count + dropped, static_cast<uint64_t>(kThreads * kLines + 1));
}

// A reader that never reads: the pipe fills, and writing lines still never blocks. Once the
// reader reads again, the lines come whole, with the count of those dropped meanwhile.
TEST(DiagnosticChannel, ReaderThatDoesNotReadStopsNoWriter) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  constexpr int kThreads = 4, kLines = 500;  // 6 MB, far beyond a pipe and the queue
  char path[] = "/tmp/halvoro-diag-XXXXXX";
  const int file = mkstemp(path);
  std::thread reader;
  {
    const TScopedStandardError redirect(pipeEnds[1]);
    close(pipeEnds[1]);
    std::future<void> writing =
        std::async(std::launch::async, [] { WriteLines(kThreads, kLines); });
    ASSERT_EQ(writing.wait_for(60s), std::future_status::ready) << "a writer waited for the reader";
    // Now the reader reads: what the channel holds comes out, the count of the dropped first.
    reader = std::thread([&] {
      char buffer[65536];
      ssize_t n;
      while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        ASSERT_EQ(write(file, buffer, static_cast<size_t>(n)), n);
      }
    });
    DebugOutput("线程0:" + std::string(3000, 'a'));
    ASSERT_TRUE(FlushDebugChannel(30s));
  }  // the pipe's last writing end goes with standard error's redirection
  reader.join();
  close(pipeEnds[0]);
  close(file);
  uint64_t dropped = 0;
  const int count = CountWholeLines(path, dropped);
  unlink(path);
  EXPECT_GT(dropped, 0u) << "the queue is bounded";
  EXPECT_EQ(count + dropped, static_cast<uint64_t>(kThreads * kLines + 1));
}

// A reader that went away: writing fails, and the program goes on to its normal end (no death
// by SIGPIPE). In a fresh process of this test program, so that its channel starts as a
// program's does.
TEST(DiagnosticChannel, ReaderThatWentAwayDoesNotEndTheProgram) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) _exit(2);
    close(pipeEnds[0]);  // nobody will ever read
    dup2(pipeEnds[1], STDERR_FILENO);
    execl("/proc/self/exe", "engine_tests", "--gtest_also_run_disabled_tests",
          "--gtest_filter=DiagnosticChannelChild.DISABLED_WritesAfterTheReaderWentAway", nullptr);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The child's part of the test above, which runs it.
// Only /dev/null (or no standard error at all) counts as a channel nobody can read.
struct TDiscardCase {
  const char* Name;
  int (*open)();
  bool Discards;
};

class DebugChannelDiscardsWhen : public ::testing::TestWithParam<TDiscardCase> {};

TEST_P(DebugChannelDiscardsWhen, StandardErrorIs) {
  const int fd = GetParam().open();
  ASSERT_GE(fd, 0);
  bool discards = false;
  {
    TScopedStandardError redirected(fd);
    discards = DebugChannelDiscards();
  }
  close(fd);
  EXPECT_EQ(discards, GetParam().Discards);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DebugChannelDiscardsWhen,
    ::testing::Values(
        TDiscardCase{"DevNull", [] { return open("/dev/null", O_WRONLY); }, true},
        TDiscardCase{"File", [] { return open("/tmp", O_TMPFILE | O_WRONLY, 0600); }, false},
        TDiscardCase{"Pipe",
                     [] {
                       int ends[2];
                       if (pipe(ends) != 0) return -1;
                       close(ends[0]);
                       return ends[1];
                     },
                     false},
        TDiscardCase{"Terminal", [] { return open("/dev/ptmx", O_RDWR | O_NOCTTY); }, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DiagnosticChannelChild, DISABLED_WritesAfterTheReaderWentAway) {
  for (int i = 0; i < 1000; ++i) DebugOutput("gone");
  EXPECT_TRUE(FlushDebugChannel(10s));
}

}  // namespace
