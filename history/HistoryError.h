#pragma once

#include <stdexcept>
#include <string>

#include "HistoryStatus.h"

// The history layer's failures, each with the fault it stands for. A failed query raises this
// type itself; TSqliteError (a failed SQLite call) and TBlockError (a stored block that does not
// decode) are kinds of it, kept apart because the store handles them on their own paths.
class THistoryError : public std::runtime_error {
 public:
  THistoryError(THistoryFault fault, const std::string& detail)
      : std::runtime_error(detail), FFault(fault) {}
  THistoryFault Fault() const { return FFault; }

 private:
  THistoryFault FFault;
};
