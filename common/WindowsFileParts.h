#pragma once

// Pieces shared by the Windows file code of this layer; not for other layers.

#include <windows.h>

#include <string>

#include "UniqueHandle.h"

std::string CreateFailureText(const std::string& path, DWORD error);

// The directory part of a UTF-8 path, either separator, without the last one; "." when none.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

// Owns a new temporary file beside `target` (see TemporaryName.h), opened for writing, until it
// has been moved into place; deleted otherwise.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::string& target);
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  HANDLE Handle() const { return FHandle.get(); }
  const std::wstring& Name() const { return FName; }
  bool Close() { return FHandle.Close(); }
  void Committed() { FCommitted = true; }

 private:
  std::wstring FName;
  TUniqueHandle FHandle;
  bool FCreated;
  bool FCommitted = false;
};

bool WriteAll(HANDLE file, std::string_view bytes);
