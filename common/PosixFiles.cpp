/*
 * Holds the POSIX pieces that the atomic write combines: path splitting, a positional write of
 * every byte, permission copying, a directory sync, and TTemporaryFile. That file is created
 * exclusively under a per-process name, and its destructor unlinks it unless Committed was called
 * first.
 */
#include "PosixFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "TemporaryName.h"

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/", "d/a" gives "d".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write consumes nothing and would repeat forever, so it fails as EIO.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

void MatchAccess(int fd, const struct stat& original) {
  mode_t mode = original.st_mode & 0777;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_gid != original.st_gid) {
    // A uid of -1 makes fchown change only the group.
    if (::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0) mode &= ~S_IRWXG;
  }
  ::fchmod(fd, mode);
}

void SyncDirectoryOf(const std::string& path) {
  const TUniqueFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

TTemporaryFile::TTemporaryFile(const std::string& target, mode_t mode)
    : FName(TemporaryNameFor(target, static_cast<unsigned long>(::getpid()))),
      FFd(::open(FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)),
      FCreated(static_cast<bool>(FFd)) {}

TTemporaryFile::~TTemporaryFile() {
  // FCreated keeps a name that failed O_EXCL, and so belongs to someone else, from being unlinked.
  if (FCreated && !FCommitted) ::unlink(FName.c_str());
}
