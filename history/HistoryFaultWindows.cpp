#include <windows.h>

#include "HistoryStatus.h"

// SQLite's Windows layer reports GetLastError() as the system error.
THistoryFault FaultFromSystemError(int systemError) {
  switch (static_cast<DWORD>(systemError)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return THistoryFault::DiskFull;
    case ERROR_WRITE_PROTECT:
    case ERROR_ACCESS_DENIED:
      return THistoryFault::ReadOnly;
    default:
      return THistoryFault::Other;
  }
}
