// halvoro-bench: the parts of the benchmark that bench/run.sh puts together. Each subcommand is
// a separate process, so that the test host, the measured program and the measuring never share
// a CPU account.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Commands.h"

namespace {

// Printed to stderr when no command is given and to stdout for --help; the unknown-command error
// appends it as well.
constexpr const char* kUsage = R"(Usage: halvoro-bench COMMAND [OPTION]...
Run by bench/run.sh inside a private network namespace (unshare -n -m) with the test host.

  host     --capture FILE [--targets N] [--silent] [--ping-group-range open|closed]
           [--ready FILE] [--stats FILE]
           the test host answering the benchmark's first N targets, capturing every echo
           packet with kernel timestamps; runs until SIGTERM or SIGINT
  engine   --targets N [--silent] [--run-for SECONDS] --out FILE
           the engine alone, its main thread only taking the notifications, until SIGINT
  measure  --out FILE [--warmup S] [--duration S] [--stdout FILE] [--stderr FILE]
           [--window-title PREFIX --click X,Y --click-region X,Y,W,H [--clicks K]]
           [--stop-phase MS] [--stop-limit S] -- COMMAND [ARG]...
           runs COMMAND and measures it, then stops it with SIGINT (a window: alt+F4)
  plan     --targets N [--silent] [--format addresses|hostconfig]
           prints the first N targets
  report   RUN_DIRECTORY
           prints the table of a run
  stops    [--targets N] [--timeout MS] [--removals K] [--raw]
           N silent targets (in-process test host) with the timeout: K removals, then the close
  diagnostics [--rate LINES_PER_S] [--seconds S] [--to NAME]
           writes diagnostic lines at the rate; prints their CPU cost
  sleeps   [--period-us US] [--count N]
           sleeps to a deadline every US microseconds N times; prints how late it woke
)";

}  // namespace

// Exits with 2 for a missing or unknown command, 0 for --help, 1 when a command throws, and
// otherwise with whatever the command itself returns.
int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  try {
    // Each command sees only its own arguments: argv is shifted past the program name and the
    // command, so its options start at index 0.
    if (command == "host") return RunHost(argc - 2, argv + 2);
    if (command == "engine") return RunEngine(argc - 2, argv + 2);
    if (command == "measure") return RunMeasure(argc - 2, argv + 2);
    if (command == "plan") return RunPlan(argc - 2, argv + 2);
    if (command == "report") return RunReport(argc - 2, argv + 2);
    if (command == "stops") return RunStops(argc - 2, argv + 2);
    if (command == "diagnostics") return RunDiagnostics(argc - 2, argv + 2);
    if (command == "sleeps") return RunSleeps(argc - 2, argv + 2);
    std::fprintf(stderr, "halvoro-bench: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvoro-bench %s: %s\n", command.c_str(), error.what());
    return 1;
  }
}
