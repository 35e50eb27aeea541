#include <windows.h>

#include <algorithm>

#include "FileTexts.h"
#include "TemporaryName.h"
#include "UniqueHandle.h"
#include "UserFile.h"
#include "WindowsFileParts.h"
#include "WindowsText.h"

namespace {

[[noreturn]] void ThrowOpenFailure(const std::string& path, const std::string& reason) {
  throw TFileError(OpenFailureText(path, reason));
}

// Other programs may go on writing the file, or replace it, while it is read. A device or a
// pipe under the name is refused before anything is read from it.
TUniqueHandle OpenDiskFile(const std::string& path) {
  TUniqueHandle file(CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowOpenFailure(path, SystemErrorText(GetLastError()));
  if (GetFileType(file.get()) != FILE_TYPE_DISK) ThrowOpenFailure(path, NotARegularFileText());
  return file;
}

}  // namespace

// Symbolic links are followed by the system here: making one needs a privilege or the
// developer mode, so no ordinary user can plant one for another.
std::string FinalTarget(const std::string& path) {
  return path;
}

bool FileExists(const std::string& path) {
  if (GetFileAttributesW(WidenUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // ERROR_DIRECTORY: a component of the path is a file, as ENOTDIR.
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY;
}

std::string ReadUserFile(const std::string& path, std::uint64_t maxBytes) {
  const TUniqueHandle file = OpenDiskFile(path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) ThrowOpenFailure(path, SystemErrorText(GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    ThrowOpenFailure(path, FileTooLargeText(maxBytes));
  }
  // One buffer of the file's size; the loop only matters for a file that grows meanwhile, and
  // stops one byte past the bound.
  std::string bytes(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > maxBytes) ThrowOpenFailure(path, FileTooLargeText(maxBytes));
      bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, maxBytes + 1));
    }
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, chunk, &n, nullptr)) {
      ThrowOpenFailure(path, SystemErrorText(GetLastError()));
    }
    if (n == 0) break;
    filled += n;
  }
  if (filled > maxBytes) ThrowOpenFailure(path, FileTooLargeText(maxBytes));
  bytes.resize(filled);
  return bytes;
}

// The system copies the bytes; the copy takes the permissions that the directory gives its new
// files, the same ones the saved file got.
std::string KeepCopyAside(const std::string& path, const std::string& suffix) {
  OpenDiskFile(path);  // the same refusals as a read
  const std::string wanted = path + suffix;
  const std::wstring temporary = WidenUtf8(TemporaryNameFor(path, GetCurrentProcessId()));
  if (!CopyFileExW(WidenUtf8(path).c_str(), temporary.c_str(), nullptr, nullptr, nullptr,
                   COPY_FILE_FAIL_IF_EXISTS)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    throw TFileError(CreateFailureText(wanted, error));
  }
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? wanted : wanted + "-" + std::to_string(n);
    // Without MOVEFILE_REPLACE_EXISTING an existing copy is never replaced.
    if (MoveFileExW(temporary.c_str(), WidenUtf8(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return name;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || n == 1000) {
      DeleteFileW(temporary.c_str());
      throw TFileError(CreateFailureText(wanted, error));
    }
  }
}
