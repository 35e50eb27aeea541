#include <cerrno>

#include "HistoryStatus.h"

THistoryFault FaultFromSystemError(int systemError) {
  switch (systemError) {
    case ENOSPC:
    case EDQUOT:  // a user's quota is a full disk to that user
      return THistoryFault::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return THistoryFault::ReadOnly;
    default:
      return THistoryFault::Other;
  }
}
