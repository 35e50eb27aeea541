/*
 * The Linux side of the test command's helpers: arguments as given, the command's path beside the
 * running program found through /proc/self/exe, a grandchild started with posix_spawn, and a
 * liveness check that reads /proc.
 */
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "CommandChild.h"

extern char** environ;

std::vector<std::string> ChildArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string CommandChildPath() {
  std::array<char, 4096> path{};
  // readlink writes no terminating NUL, so the returned length, not the buffer, bounds the path.
  const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (size <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  std::string self(path.data(), static_cast<std::size_t>(size));
  return self.substr(0, self.rfind('/') + 1) + "alerts_command_child";
}

void HangWithAGrandchild(const std::string& pidFile) {
  const std::string self = CommandChildPath();
  char hang[] = "hang";
  char* argv[] = {const_cast<char*>(self.c_str()), hang, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) std::exit(3);
  std::ofstream(pidFile) << pid;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool ProcessRuns(int64_t pid) {
  // Field 3 of /proc/PID/stat is the state; Z is a zombie. Gone altogether: the file is too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  // The process name in field 2 sits in parentheses and may itself contain ')' or spaces, so the
  // state letter is taken two characters after the last ')'.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
