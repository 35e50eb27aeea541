#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "AlertError.h"
#include "AlertTexts.h"
#include "ChildProcess.h"
#include "UniqueFd.h"

extern char** environ;

namespace {

class TSpawnActions {
 public:
  TSpawnActions() {
    posix_spawn_file_actions_init(&FActions);
    // An empty standard input: the command must not read the program's.
    posix_spawn_file_actions_addopen(&FActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Descriptors opened without O_CLOEXEC (by a library, say) stay ours; an ICMP socket
    // above all must not reach the user's command.
    posix_spawn_file_actions_addclosefrom_np(&FActions, STDERR_FILENO + 1);
  }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  const posix_spawn_file_actions_t* Get() const { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions;
};

class TSpawnAttributes {
 public:
  TSpawnAttributes() {
    posix_spawnattr_init(&FAttributes);
    // A process group of its own, so that a kill reaches what a script started too.
    posix_spawnattr_setpgroup(&FAttributes, 0);
    // Signals as a fresh program expects them: none blocked, none ignored (the parent may
    // ignore SIGPIPE, and an ignored signal stays ignored across exec).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&FAttributes, &none);
    posix_spawnattr_setsigdefault(&FAttributes, &all);
    posix_spawnattr_setflags(
        &FAttributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &FAttributes; }

 private:
  posix_spawnattr_t FAttributes;
};

TChildEnd EndOf(int status) {
  if (WIFSIGNALED(status)) return {TChildEnd::THow::Signalled, WTERMSIG(status)};
  return {TChildEnd::THow::Exited, WEXITSTATUS(status)};
}

}  // namespace

struct TChildProcess::TImpl {
  pid_t Pid = -1;
  // Readable when the command has ended, so a wait needs no polling. Without it (ENOSYS before
  // Linux 5.3, EMFILE when out of descriptors) WaitFor looks every 10 ms instead.
  TUniqueFd PidFd;
  std::optional<TChildEnd> End;

  // Reaps the command if it has ended; `block` waits until it has.
  bool Reap(bool block) {
    int status = 0;
    for (;;) {
      const pid_t result = ::waitpid(Pid, &status, block ? 0 : WNOHANG);
      if (result == Pid) {
        End = EndOf(status);
        return true;
      }
      if (result == 0) return false;
      if (errno == EINTR) continue;
      // ECHILD: SIGCHLD is ignored or someone else waited for it; either way it is gone.
      End = TChildEnd{};
      return true;
    }
  }
};

TChildProcess::TChildProcess(const std::vector<std::string>& argv) : FImpl(new TImpl) {
  if (argv.empty() || argv.front().empty()) throw TAlertError(NoProgramText());
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const TSpawnActions actions;
  const TSpawnAttributes attributes;
  // posix_spawnp reports a failed exec (no such program, no permission) as its result.
  const int error = ::posix_spawnp(&FImpl->Pid, arguments.front(), actions.Get(), attributes.Get(),
                                   arguments.data(), environ);
  if (error != 0) throw TAlertError(std::strerror(error));
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  FImpl->PidFd = TUniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, FImpl->Pid, 0)));
}

TChildProcess::~TChildProcess() {
  if (!FImpl->End) Kill();
}

std::optional<TChildEnd> TChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (FImpl->End) return FImpl->End;
  if (FImpl->PidFd) {
    pollfd ready{FImpl->PidFd.get(), POLLIN, 0};
    // EINTR: a signal for this thread; the caller waits again.
    ::poll(&ready, 1, static_cast<int>(timeout.count()));
    FImpl->Reap(false);
    return FImpl->End;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FImpl->Reap(false) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FImpl->End;
}

void TChildProcess::Kill() {
  if (FImpl->End) return;
  // The group first; ESRCH when the command has left it or it is gone, then the command alone.
  if (::kill(-FImpl->Pid, SIGKILL) != 0) ::kill(FImpl->Pid, SIGKILL);
  FImpl->Reap(true);
}
