#pragma once

// A command started by the alerts, with no shell between: ChildProcessPosix.cpp (posix_spawn)
// and ChildProcessWindows.cpp (CreateProcessW) hold the same functions.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TChildEnd {
  enum class THow { Exited, Signalled, Unknown };
  THow How = THow::Unknown;  // Unknown: someone else reaped it
  int64_t Code = 0;          // the exit status, or the signal's number
};

class TChildProcess {
 public:
  // Starts argv[0] (searched in PATH when it names no directory) with `argv` as its argument
  // vector, unchanged; the command's standard input is empty, its other descriptors or handles
  // are not inherited. Throws std::runtime_error with the system's reason when it cannot start.
  explicit TChildProcess(const std::vector<std::string>& argv);
  // Kills and reaps a command that is still running.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Waits at most `timeout` for the command to end; how it ended, or none while it runs.
  std::optional<TChildEnd> WaitFor(std::chrono::milliseconds timeout);
  // Ends the command and what it started at once, and waits until it is gone.
  void Kill();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
