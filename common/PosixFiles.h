#pragma once

// Pieces shared by the POSIX file code of this layer; not for other layers.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "UniqueFd.h"

// "." for a bare name, "/" for a name in the root directory.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

// Writes all of `bytes` at `offset`, going on after short writes and interruptions.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

// Gives the new file `fd` the permissions of `original`, without set-id bits. Where its group
// cannot be made the original's, the group's permissions are dropped: they were meant for
// another group.
void MatchAccess(int fd, const struct stat& original);

// Makes a rename in the directory of `path` durable; a failure only loses durability.
void SyncDirectoryOf(const std::string& path);

// Owns a new temporary file beside `target` (see TemporaryName.h) until it has been renamed
// into place; removed otherwise.
class TTemporaryFile {
 public:
  TTemporaryFile(const std::string& target, mode_t mode);
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const TUniqueFd& Fd() const { return FFd; }
  const std::string& Name() const { return FName; }
  bool Close() { return FFd.Close(); }
  void Committed() { FCommitted = true; }

 private:
  std::string FName;
  TUniqueFd FFd;
  bool FCreated;
  bool FCommitted = false;
};
