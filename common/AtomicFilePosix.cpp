#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "AtomicFile.h"
#include "FileTexts.h"
#include "PosixFiles.h"
#include "TemporaryName.h"
#include "UniqueFd.h"
#include "UserFile.h"

namespace {

[[noreturn]] void ThrowCreateFailure(const std::string& path, int error) {
  throw TFileError(CreateFailureText(path, std::strerror(error)));
}

// The directory refuses a new file (EACCES, or EPERM in a sticky directory that holds another
// user's file) but the file itself may be writable.
bool DirectoryRefused(int error) {
  return error == EACCES || error == EPERM;
}

// Rewrites the existing file at `target` with `bytes`, flushed. False, with nothing changed, when
// it cannot be opened for writing as a regular file. The room for the new bytes is claimed before
// the first byte is written, so that a full disk leaves the old bytes whole.
bool RewriteInPlace(const std::string& path, const std::string& target, std::string_view bytes) {
  TUniqueFd file(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<off_t>(bytes.size());
  if (size > info.st_size && ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP) {
    ThrowCreateFailure(path, errno);
  }
  if (!WriteAllAt(file.get(), bytes, 0) || ::ftruncate(file.get(), size) != 0 ||
      ::fsync(file.get()) != 0 || !file.Close()) {
    ThrowCreateFailure(path, errno);
  }
  return true;
}

// Whether the process `id` still runs; one of another user counts as running.
bool ProcessRuns(unsigned long id) {
  const auto pid = static_cast<pid_t>(id);
  if (pid <= 0 || static_cast<unsigned long>(pid) != id) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

struct TDirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string target;
  try {
    target = FinalTarget(path);
  } catch (const TFileRefused& refused) {
    throw TFileError(CreateFailureText(path, refused.what()));
  }
  TTemporaryFile temp(target, 0666);
  if (!temp.Fd()) {
    const int error = errno;
    if (DirectoryRefused(error) && RewriteInPlace(path, target, bytes)) return;
    ThrowCreateFailure(path, error);
  }

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) MatchAccess(temp.Fd().get(), old);
  if (!WriteAllAt(temp.Fd().get(), bytes, 0) || ::fsync(temp.Fd().get()) != 0) {
    ThrowCreateFailure(path, errno);
  }
  if (!temp.Close()) ThrowCreateFailure(path, errno);
  if (::rename(temp.Name().c_str(), target.c_str()) != 0) {
    const int error = errno;
    if (DirectoryRefused(error) && RewriteInPlace(path, target, bytes)) return;
    ThrowCreateFailure(path, error);
  }
  temp.Committed();
  // Make the rename itself durable; the new content is already in place if this fails.
  SyncDirectoryOf(target);
}

std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& path) {
  std::string target;
  try {
    target = FinalTarget(path);
  } catch (const TFileRefused&) {
    return {};
  }
  const std::string directory = DirectoryOf(target);
  const std::string name = NameOf(target);
  const std::unique_ptr<DIR, TDirectoryCloser> listing(::opendir(directory.c_str()));
  if (!listing) return {};
  std::vector<std::string> removed;
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(listing.get())) {
    const auto maker = TemporaryFileMaker(entry->d_name, name);
    if (!maker || *maker == static_cast<unsigned long>(::getpid()) || ProcessRuns(*maker)) continue;
    struct stat info {};
    const int dir = ::dirfd(listing.get());
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != self) {
      continue;  // not ours to remove
    }
    if (::unlinkat(dir, entry->d_name, 0) == 0) removed.push_back(directory + "/" + entry->d_name);
  }
  return removed;
}
