#pragma once

// Windows only: the counterpart of UniqueFd for a file handle.

#include <windows.h>

#include <utility>

// Owns a handle from CreateFileW and closes it.
class TUniqueHandle {
 public:
  explicit TUniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : FHandle(handle) {}
  ~TUniqueHandle() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  TUniqueHandle(TUniqueHandle&& other) noexcept
      : FHandle(std::exchange(other.FHandle, INVALID_HANDLE_VALUE)) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    std::swap(FHandle, other.FHandle);
    return *this;
  }
  HANDLE get() const { return FHandle; }
  explicit operator bool() const { return FHandle != INVALID_HANDLE_VALUE; }
  // Closes now and reports the result, since a deferred write error shows up here.
  bool Close() { return CloseHandle(std::exchange(FHandle, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE FHandle;
};
