#include <windows.h>

#include <stdexcept>

#include "AtomicFile.h"
#include "FileError.h"
#include "TemporaryName.h"
#include "UniqueHandle.h"
#include "WindowsFileParts.h"
#include "WindowsText.h"

namespace {

[[noreturn]] void ThrowCreateFailure(const std::string& path, DWORD error) {
  throw TFileError(CreateFailureText(path, error));
}

// Rewrites the existing file with `bytes`, flushed, for a directory that refuses new files.
// False, with nothing changed, when the file cannot be opened for writing.
bool RewriteInPlace(const std::string& path, const std::wstring& target, std::string_view bytes) {
  const TUniqueHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  if (!WriteAll(file.get(), bytes) || !SetEndOfFile(file.get()) || !FlushFileBuffers(file.get())) {
    ThrowCreateFailure(path, GetLastError());
  }
  return true;
}

bool ProcessRuns(unsigned long id) {
  const TUniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  // No such process: ERROR_INVALID_PARAMETER. Any other refusal means someone's process runs.
  if (process.get() == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  return !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

}  // namespace

// Symbolic links are followed by the system here: making one needs a privilege or the
// developer mode, so no ordinary user can plant one for another.
void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::wstring target = WidenUtf8(path);
  TTemporaryFile temp(path);
  if (temp.Handle() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && RewriteInPlace(path, target, bytes)) return;
    ThrowCreateFailure(path, error);
  }
  if (!WriteAll(temp.Handle(), bytes) || !FlushFileBuffers(temp.Handle())) {
    ThrowCreateFailure(path, GetLastError());
  }
  if (!temp.Close()) ThrowCreateFailure(path, GetLastError());
  // Write-through: the call returns once the move itself is on disk.
  if (!MoveFileExW(temp.Name().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ThrowCreateFailure(path, GetLastError());
  }
  temp.Committed();
}

std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string name = NameOf(path);
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileW(WidenUtf8(directory + "\\" + name + ".tmp*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> removed;
  do {
    const std::string candidate = NarrowToUtf8(found.cFileName);
    const auto maker = TemporaryFileMaker(candidate, name);
    if (!maker || *maker == GetCurrentProcessId() || ProcessRuns(*maker)) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const std::string full = directory + "\\" + candidate;
    if (DeleteFileW(WidenUtf8(full).c_str())) removed.push_back(full);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}
