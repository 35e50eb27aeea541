/*
 * Checks that the file is there, then reads and parses it into the manager while catching any
 * failure, and tries to keep a copy only of an unusable file that has something in it, recording
 * that attempt's failure on its own.
 */
#include "HostConfigLoad.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "UserFile.h"

namespace {

bool HoldsNothing(std::string_view bytes) {
  // An empty file, or one holding a UTF-8 byte-order mark and ASCII blanks only, counts as
  // nothing.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

THostConfigLoad LoadHostConfigKeepingCopy(THostConfigManager& manager, const std::string& path,
                                          const std::string& copySuffix) {
  THostConfigLoad load;
  if (!FileExists(path)) return load;
  manager.Clear();  // a file that cannot be used leaves an empty list
  std::optional<std::string> bytes;
  try {
    bytes = ReadUserFile(path, kMaxHostConfigBytes);
    load.Outcome = manager.LoadFromBytes(*bytes);
  } catch (const std::runtime_error& error) {
    load.Failure = error.what();
  }
  const bool unusable = !load.Failure.empty() || load.Outcome == TLoadOutcome::NotJson;
  if (!unusable || (bytes && HoldsNothing(*bytes))) return load;
  try {
    load.KeptCopy = KeepCopyAside(path, copySuffix);
  } catch (const std::runtime_error& error) {
    load.CopyFailure = error.what();
  }
  return load;
}
