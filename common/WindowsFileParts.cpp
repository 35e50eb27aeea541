/*
 * Windows helpers for the file code: path splitting on either separator, failure texts from a
 * system error code, a temporary file beside a target that deletes itself unless committed, and a
 * loop that writes a whole buffer.
 */
#include "WindowsFileParts.h"

#include <algorithm>
#include <string_view>

#include "FileTexts.h"
#include "TemporaryName.h"
#include "WindowsText.h"

std::string CreateFailureText(const std::string& path, DWORD error) {
  return CreateFailureText(path, SystemErrorText(error));
}

// For a path whose only separator is its first character, such as "/a", the directory part is
// empty.
std::string DirectoryOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? "." : path.substr(0, separator);
}

std::string NameOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// CREATE_NEW fails on a name already taken; FCreated then stays false, so the destructor deletes
// nothing.
TTemporaryFile::TTemporaryFile(const std::string& target)
    : FName(WidenUtf8(TemporaryNameFor(target, GetCurrentProcessId()))),
      FHandle(CreateFileW(FName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
      FCreated(static_cast<bool>(FHandle)) {}

TTemporaryFile::~TTemporaryFile() {
  FHandle = TUniqueHandle();  // a file still open cannot be deleted
  if (FCreated && !FCommitted) DeleteFileW(FName.c_str());
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // At most 1 GiB goes to each call so that the count fits a DWORD; a call that writes nothing
    // fails the whole write.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}
