#pragma once

#include <cstdint>
#include <string>

#include "FileError.h"

// The program's own files (hostconfig.json, the settings file) as the user keeps them: often a
// symbolic link into a synced folder. Reads and saves follow such links to the file they name,
// but only links that belong to the user running the program or to root, as the kernel's
// protected-symlinks rule does in shared directories: a link planted by another user would
// otherwise make this user's run read or write a file of that user's choosing.
//
// Reads never block (a FIFO or a device in place of the file is refused, not opened for good)
// and never take more memory than the bound the caller gives.

// A link that is not followed, or a chain of links too long to be one the user made. The
// message names the link and is meant for the user.
class TFileRefused : public TFileError {
 public:
  using TFileError::TFileError;
};

// The file that `path` stands for: the path itself when it is no symbolic link or names
// nothing, else the end of its chain of links (a relative link is taken from the directory that
// holds it). Only the last component is followed here; the directories above are the system's.
// Throws TFileRefused for a link of another user (not root) in the chain.
std::string FinalTarget(const std::string& path);

// False only when nothing is there: no file at the end of the links (a link to a missing file
// included), or a path component that is no directory. A refused link is "there".
bool FileExists(const std::string& path);

// The whole file at the end of `path`'s links, at most `maxBytes` of it. Throws
// TFileError 'Cannot open file "<path>". <reason>' when it cannot be opened or read, is
// no regular file (a directory, a FIFO, a device), is larger than `maxBytes`, or is reached
// through a refused link.
std::string ReadUserFile(const std::string& path, std::uint64_t maxBytes);

// Keeps a copy of the file at the end of `path`'s links beside that file, named after it
// followed by `suffix` (then "-2", "-3", ... while that name is taken; an existing file is never
// replaced), and returns the copy's path. The bytes are copied by the system without passing
// through this process's memory, holes of a sparse file stay holes, and the copy never gets
// wider permissions than the original. A copy cut short (a full disk, the program killed) never
// appears under the copy's name. Throws TFileError 'Cannot create file "<copy>".
// <reason>' (or the read failure above) when the copy cannot be made.
std::string KeepCopyAside(const std::string& path, const std::string& suffix);
