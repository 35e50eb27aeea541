// What the diagnostic lines cost: 1000 targets write two lines a probe each, once a second. This
// writes lines of the probes' own kind at that rate from eight threads for a while, wherever
// standard error goes (bench/run.sh gives it a terminal, a file and /dev/null in turn), and
// prints the process's CPU time per line and as a share of one core. With --to none the lines are
// made but go nowhere: the difference is what the channel costs.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Diagnostics.h"
#include "Options.h"
#include "platform/DebugChannel.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int RunDiagnostics(int argc, char** argv) {
  const TOptions options(argc, argv, {"rate", "seconds", "to", "result"}, {});
  const double rate = options.Number("rate", 2000);
  const double seconds = options.Number("seconds", 10);
  // "none": the lines go nowhere, which gives the cost of making them, to subtract.
  if (options.Text("to") == "none") SetDiagnosticSink([](std::string_view) {});
  constexpr int kThreads = 8;
  std::atomic<long> written{0};
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = CpuSeconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto period = std::chrono::duration<double>(kThreads / rate);
      auto next = start;
      const std::string host = "198.18.0." + std::to_string(10 + t);
      for (long i = 0;; ++i) {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        if (next > start + std::chrono::duration<double>(seconds)) break;
        std::this_thread::sleep_until(next);
        DebugOutput("Ping成功 " + host + " -> " + host + " 延迟: " + std::to_string(i % 50) + "ms");
        ++written;
      }
    });
  }
  for (auto& t : threads) t.join();
  const bool flushed = FlushDebugChannel(std::chrono::seconds(5));
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Standard output may be the terminal under test: the figures can go to a file instead.
  std::FILE* result = stdout;
  if (options.Has("result")) result = std::fopen(options.Text("result").c_str(), "a");
  if (!result) throw std::runtime_error("cannot write " + options.Text("result"));
  std::fprintf(
      result, "diagnostics to %s: %ld lines in %.1f s, %.2f us CPU per line, %.3f %% of a core%s\n",
      options.Text("to", "stderr").c_str(), written.load(), wall,
      written ? cpu * 1e6 / static_cast<double>(written.load()) : 0.0, 100 * cpu / wall,
      flushed ? "" : " (not all written: the reader lags)");
  if (result != stdout) std::fclose(result);
  return 0;
}
