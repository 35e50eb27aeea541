#pragma once

#include <cstdint>
#include <string>

#include "HostConfigManager.h"

// The most of hostconfig.json that is read: far above any list a person keeps (a thousand
// targets take about 200 KB), far below what would exhaust memory.
inline constexpr std::uint64_t kMaxHostConfigBytes = 64ull * 1024 * 1024;

// What the start-up load of hostconfig.json found, and what became of a file it could not use.
struct THostConfigLoad {
  // Meaningful when Failure is empty.
  TLoadOutcome Outcome = TLoadOutcome::NoFile;
  // The load's failure message; empty when it did not fail.
  std::string Failure;
  // Where the file that could not be used was kept; empty when none was needed or made.
  std::string KeptCopy;
  // Why a copy that was needed could not be made. Such a file, neither used nor kept, must not
  // be replaced in this run: the next save would destroy what the user has.
  std::string CopyFailure;
};

// Loads `path` into `manager` as LoadFromFile does, but reports a failure instead of throwing,
// and keeps a copy of a file that is there but could not be used (a failure, or text that is not
// JSON) beside it, named after it followed by `copySuffix`. A file of nothing but blanks and the
// byte-order mark holds nothing to keep.
THostConfigLoad LoadHostConfigKeepingCopy(THostConfigManager& manager, const std::string& path,
                                          const std::string& copySuffix);
