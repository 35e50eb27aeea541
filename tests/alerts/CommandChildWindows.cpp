/*
 * The Windows side of the test command's helpers: arguments split from the wide command line, the
 * command's path beside the running program, a grandchild started with CreateProcessW, and a
 * liveness check by exit code.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <fstream>

#include "CommandChild.h"
#include "WindowsText.h"

std::vector<std::string> ChildArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(NarrowToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::string CommandChildPath() {
  // 32768 wide characters covers the longest path the system allows; resizing to the returned size
  // drops the unused rest.
  std::wstring path(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  path.erase(path.find_last_of(L"\\/") + 1);
  return NarrowToUtf8(path) + "alerts_command_child.exe";
}

void HangWithAGrandchild(const std::string& pidFile) {
  // The path is quoted because it may contain spaces, and it is held in a mutable string because
  // CreateProcessW may write into its command-line buffer.
  std::wstring commandLine = L"\"" + WidenUtf8(CommandChildPath()) + L"\" hang";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ExitProcess(3);
  }
  std::ofstream(std::filesystem::path(std::u8string(pidFile.begin(), pidFile.end())))
      << process.dwProcessId;
  // Closing both handles does not end the grandchild; the tests find it through the written
  // process id.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (;;) Sleep(INFINITE);
}

bool ProcessRuns(int64_t pid) {
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}
