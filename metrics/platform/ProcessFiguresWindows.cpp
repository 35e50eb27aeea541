// The figures as the Prometheus client libraries read them on Windows: the process's times, its
// working set (resident) and commit charge (virtual), and its handle count for the descriptors,
// whose limit is the system's fixed 16 Mi handles per process.
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include "ProcessFigures.h"

namespace {

constexpr uint64_t kMaxHandles = 16 * 1024 * 1024;
// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

TProcessFigures ReadProcessFigures() {
  TProcessFigures figures;
  const HANDLE self = GetCurrentProcess();  // a pseudo handle: nothing to close
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    figures.CpuSeconds = static_cast<double>(Ticks(kernel) + Ticks(user)) / 1e7;
    if (Ticks(created) > kUnixEpochInFileTime) {
      figures.StartTimeSeconds = static_cast<double>(Ticks(created) - kUnixEpochInFileTime) / 1e7;
    }
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(self, &memory, sizeof memory)) {
    figures.ResidentBytes = memory.WorkingSetSize;
    // The commit charge, which the client libraries read as PrivateUsage: Windows gives the same
    // number in both fields, Wine only in this one.
    figures.VirtualBytes = memory.PagefileUsage;
  }
  DWORD handles = 0;
  // A running process always holds handles; a count of none is a system that does not keep one
  // (Wine), and is left out rather than exported as a false 0.
  if (GetProcessHandleCount(self, &handles) && handles > 0) figures.OpenFds = handles;
  figures.MaxFds = kMaxHandles;
  return figures;
}
