/*
 * Reports a desktop as always available and shows a startup failure in an error box.
 */
#include <windows.h>

#include "DisplayCheck.h"
#include "WindowsText.h"

bool DesktopAvailable(std::string&) {
  return true;
}

void ShowStartupFailure(const std::string& message) {
  MessageBoxW(nullptr, WidenUtf8(message).c_str(), L"halvoro", MB_OK | MB_ICONERROR);
}
