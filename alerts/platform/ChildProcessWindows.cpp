#include <windows.h>

#include <stdexcept>
#include <utility>

#include "AlertError.h"
#include "AlertTexts.h"
#include "ChildProcess.h"
#include "WindowsCommandLine.h"
#include "WindowsText.h"

namespace {

// Owns a handle that is null when empty, as process, thread and job handles are.
class TOwnedHandle {
 public:
  explicit TOwnedHandle(HANDLE handle = nullptr) : FHandle(handle) {}
  ~TOwnedHandle() {
    if (FHandle) CloseHandle(FHandle);
  }
  TOwnedHandle(TOwnedHandle&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
  TOwnedHandle& operator=(TOwnedHandle&& other) noexcept {
    std::swap(FHandle, other.FHandle);
    return *this;
  }
  HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  HANDLE FHandle;
};

[[noreturn]] void ThrowLastError() {
  throw TAlertError(SystemErrorText(GetLastError()));
}

}  // namespace

struct TChildProcess::TImpl {
  TOwnedHandle Process;
  // Holds what the command starts, so that a kill reaches a script's children too. Without it
  // (the program runs in a job that allows no nested one) the kill ends the command alone.
  TOwnedHandle Job;
  std::optional<TChildEnd> End;
};

TChildProcess::TChildProcess(const std::vector<std::string>& argv) : FImpl(new TImpl) {
  if (argv.empty() || argv.front().empty()) throw TAlertError(NoProgramText());
  if (RunsThroughCmd(argv.front())) {
    throw TAlertError(ThroughCmdRefusedText());
  }
  std::wstring commandLine = WidenUtf8(WindowsCommandLine(argv));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No inherited handles, no console window; suspended until it is in its job.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    ThrowLastError();
  }
  FImpl->Process = TOwnedHandle(process.hProcess);
  const TOwnedHandle thread(process.hThread);
  TOwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job && AssignProcessToJobObject(job.Get(), process.hProcess)) FImpl->Job = std::move(job);
  ResumeThread(process.hThread);
}

TChildProcess::~TChildProcess() {
  if (!FImpl->End) Kill();
}

std::optional<TChildEnd> TChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (FImpl->End) return FImpl->End;
  if (WaitForSingleObject(FImpl->Process.Get(), static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(FImpl->Process.Get(), &code)) {
    FImpl->End = TChildEnd{TChildEnd::THow::Exited, static_cast<int64_t>(code)};
  } else {
    FImpl->End = TChildEnd{};
  }
  return FImpl->End;
}

void TChildProcess::Kill() {
  if (FImpl->End) return;
  if (!FImpl->Job || !TerminateJobObject(FImpl->Job.Get(), 1)) {
    TerminateProcess(FImpl->Process.Get(), 1);
  }
  WaitForSingleObject(FImpl->Process.Get(), INFINITE);
  FImpl->End = TChildEnd{TChildEnd::THow::Signalled, 0};
}
