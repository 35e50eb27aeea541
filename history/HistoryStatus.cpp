#include "HistoryStatus.h"

#include <sqlite3.h>

#include "Sqlite.h"

THistoryFault ClassifyFault(const TSqliteError& error) {
  return error.Fault();
}

THistoryFault ClassifySqliteFault(int code, int systemErrno) {
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return THistoryFault::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return THistoryFault::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return THistoryFault::Locked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return THistoryFault::NotHistoryFile;
    case SQLITE_CANTOPEN: {
      // A file that cannot be made may still be a full or read-only disk.
      const THistoryFault fault = FaultFromSystemError(systemErrno);
      return fault == THistoryFault::Other ? THistoryFault::CannotOpen : fault;
    }
    case SQLITE_IOERR:
      // SQLite reports most failed writes as an I/O error; the system's reason tells more.
      return FaultFromSystemError(systemErrno);
    default:
      return THistoryFault::Other;
  }
}
