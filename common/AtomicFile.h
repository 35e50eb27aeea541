#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "FileError.h"

// Replaces the file at `path` by `bytes` in one step: the bytes go to a temporary file in the same
// directory, are flushed to disk and then renamed over the old file. On any failure the old file
// is left as it was, the temporary file is removed, and TFileError is thrown with a message
// that names the file and the system's reason.
//
// A symbolic link at `path` stays a link: the file at the end of its chain is replaced, in that
// file's own directory (links are followed as FinalTarget in UserFile.h says; a refused link is
// such a failure). The replacement keeps the old file's permissions, and its group where the
// system lets us; where it does not, the group's permissions are dropped rather than handed to
// another group.
//
// Where the directory refuses new files but the file itself may be written, the file is
// rewritten in place and flushed instead: the space is claimed first, so a full disk still
// leaves the old bytes, but a crash during the write itself can leave a mix. That is the only
// case in which the replacement is not one step, and the only way such a file can be saved.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Removes what saves of `path` (and copies kept aside from it) left behind when the process that
// made them was killed: temporary files beside the file at the end of `path`'s links, of this
// user, made by a process that no longer runs. Returns their paths. Never throws; a refused link
// or an unreadable directory removes nothing.
std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& path);
