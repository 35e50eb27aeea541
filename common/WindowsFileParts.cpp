#include "WindowsFileParts.h"

#include <algorithm>
#include <string_view>

#include "FileTexts.h"
#include "TemporaryName.h"
#include "WindowsText.h"

std::string CreateFailureText(const std::string& path, DWORD error) {
  return CreateFailureText(path, SystemErrorText(error));
}

std::string DirectoryOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? "." : path.substr(0, separator);
}

std::string NameOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

TTemporaryFile::TTemporaryFile(const std::string& target)
    : name_(WidenUtf8(TemporaryNameFor(target, GetCurrentProcessId()))),
      handle_(CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
      created_(static_cast<bool>(handle_)) {}

TTemporaryFile::~TTemporaryFile() {
  handle_ = UniqueHandle();  // a file still open cannot be deleted
  if (created_ && !committed_) DeleteFileW(name_.c_str());
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}
