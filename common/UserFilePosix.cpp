#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "FileTexts.h"
#include "PosixFiles.h"
#include "UniqueFd.h"
#include "UserFile.h"

namespace {

// As many as the kernel follows in one path (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

[[noreturn]] void ThrowOpenFailure(const std::string& path, const std::string& reason) {
  throw TFileError(OpenFailureText(path, reason));
}

[[noreturn]] void ThrowCreateFailure(const std::string& path, int error) {
  throw TFileError(CreateFailureText(path, std::strerror(error)));
}

// The text of the link at `link`, or empty when it cannot be read.
std::string ReadLink(const std::string& link, std::size_t sizeHint) {
  std::string text(std::max<std::size_t>(sizeHint, 64) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);  // the link changed meanwhile and grew
  }
}

// The reason a file at `target` cannot be read as one of ours, or empty when it can.
std::string UnreadableKind(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  return NotARegularFileText();
}

// Opens the regular file at `target` for reading. Checked before the open, so that no FIFO
// blocks and no device is opened at all, and again on the descriptor, since the name may have
// been swapped meanwhile; O_NOFOLLOW refuses a link swapped in at the last moment.
TUniqueFd OpenRegularFile(const std::string& path, const std::string& target, struct stat& info) {
  if (::lstat(target.c_str(), &info) != 0) ThrowOpenFailure(path, std::strerror(errno));
  if (std::string why = UnreadableKind(info); !why.empty()) ThrowOpenFailure(path, why);
  TUniqueFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file) ThrowOpenFailure(path, std::strerror(errno));
  if (::fstat(file.get(), &info) != 0) ThrowOpenFailure(path, std::strerror(errno));
  if (std::string why = UnreadableKind(info); !why.empty()) ThrowOpenFailure(path, why);
  return file;
}

std::string FinalTargetOrOpenFailure(const std::string& path) {
  try {
    return FinalTarget(path);
  } catch (const TFileRefused& refused) {
    ThrowOpenFailure(path, refused.what());
  }
}

// Copies `length` bytes at `offset` from one file to the other, in the kernel where it can.
bool CopyRange(int from, int to, off_t offset, off_t length) {
  while (length > 0) {
    off_t in = offset, out = offset;
    const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not offered here (another file system, an old kernel): by hand below
    offset += n;
    length -= n;
  }
  std::array<char, 64 * 1024> buffer;
  while (length > 0) {
    const ssize_t got =
        ::pread(from, buffer.data(),
                static_cast<std::size_t>(std::min<off_t>(length, buffer.size())), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;  // the file shrank meanwhile
    if (!WriteAllAt(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)), offset)) {
      return false;
    }
    offset += got;
    length -= got;
  }
  return true;
}

// Copies the data of a file of `size` bytes; its holes stay holes, so a sparse file of
// gigabytes takes no more room than its data.
bool CopyData(int from, int to, off_t size) {
  off_t offset = 0;
  while (offset < size) {
    off_t data = ::lseek(from, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = offset;            // holes not told apart here: copy everything
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (!CopyRange(from, to, data, hole - data)) return false;
    offset = hole;
  }
  return ::ftruncate(to, size) == 0;
}

// Moves the finished copy to the first free name; an existing file is never replaced.
std::string PlaceCopy(const std::string& temporary, const std::string& wanted) {
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? wanted : wanted + "-" + std::to_string(n);
    int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a hard link refuses an existing name just the same.
      moved = ::link(temporary.c_str(), name.c_str());
      if (moved == 0) ::unlink(temporary.c_str());
    }
    if (moved == 0) return name;
    if (errno != EEXIST || n == 1000) ThrowCreateFailure(wanted, errno);
  }
}

}  // namespace

std::string FinalTarget(const std::string& path) {
  std::string current = path;
  const uid_t self = ::geteuid();
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (info.st_uid != self && info.st_uid != 0) throw TFileRefused(LinkOfAnotherUserText(current));
    if (links == kMaxLinks) throw TFileRefused(TooManyLinksText());
    const std::string next = ReadLink(current, static_cast<std::size_t>(info.st_size));
    if (next.empty()) return current;  // opening it reports why
    current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
  }
}

bool FileExists(const std::string& path) {
  std::string target;
  try {
    target = FinalTarget(path);
  } catch (const TFileRefused&) {
    return true;  // reading it tells the user why it is refused
  }
  struct stat info {};
  return ::lstat(target.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string ReadUserFile(const std::string& path, std::uint64_t maxBytes) {
  const std::string target = FinalTargetOrOpenFailure(path);
  struct stat info {};
  const TUniqueFd file = OpenRegularFile(path, target, info);
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    ThrowOpenFailure(path, FileTooLargeText(maxBytes));
  }
  // One buffer of the file's size; the loop only matters for a file that grows meanwhile, and
  // stops one byte past the bound.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > maxBytes) ThrowOpenFailure(path, FileTooLargeText(maxBytes));
      bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, maxBytes + 1));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOpenFailure(path, std::strerror(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > maxBytes) ThrowOpenFailure(path, FileTooLargeText(maxBytes));
  bytes.resize(filled);
  return bytes;
}

std::string KeepCopyAside(const std::string& path, const std::string& suffix) {
  const std::string target = FinalTargetOrOpenFailure(path);
  struct stat source {};
  const TUniqueFd from = OpenRegularFile(path, target, source);
  const std::string wanted = target + suffix;

  // Made unreadable to others until the bytes are in and the permissions are settled.
  TTemporaryFile copy(target, 0600);
  if (!copy.Fd()) ThrowCreateFailure(wanted, errno);
  if (!CopyData(from.get(), copy.Fd().get(), source.st_size)) ThrowCreateFailure(wanted, errno);
  MatchAccess(copy.Fd().get(), source);
  if (::fsync(copy.Fd().get()) != 0 || !copy.Close()) ThrowCreateFailure(wanted, errno);
  const std::string placed = PlaceCopy(copy.Name(), wanted);
  copy.Committed();
  SyncDirectoryOf(placed);
  return placed;
}
