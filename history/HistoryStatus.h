#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Why the history is not being written. The texts for the user belong to the window; Detail is
// SQLite's own message, for a diagnostic line.
enum class THistoryFault {
  None,
  DiskFull,        // SQLITE_FULL, or an I/O error with ENOSPC or EDQUOT
  ReadOnly,        // SQLITE_READONLY, or an I/O error with EROFS or EACCES/EPERM
  CannotOpen,      // SQLITE_CANTOPEN: no directory, no permission to create the file
  Locked,          // SQLITE_BUSY: another program holds the file's write lock
  NotHistoryFile,  // not a database, damaged, or written by a newer version of this program
  Other,
};

struct THistoryStatus {
  bool Paused = false;
  THistoryFault Fault = THistoryFault::None;
  std::string Detail;
  // Dropped since the store was made, because the queue was full while writing was paused.
  uint64_t DroppedProbes = 0;
  uint64_t DroppedEvents = 0;
  // Not kept because they were stamped before the raw retention (a clock set back by days).
  uint64_t StaleProbes = 0;
};

// Called on the store's writer thread when writing pauses and when it resumes: once per change,
// so the window can show one message.
using THistoryStatusEvent = std::function<void(const THistoryStatus&)>;

class TSqliteError;
THistoryFault ClassifyFault(const TSqliteError& error);
// The same from SQLite's extended result code and the system's errno.
THistoryFault ClassifySqliteFault(int code, int systemErrno);
// What the system's error number of a failed file operation says (HistoryFaultPosix.cpp,
// HistoryFaultWindows.cpp: errno there, GetLastError() here), or Other.
THistoryFault FaultFromSystemError(int systemError);
