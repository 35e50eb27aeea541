/*
 * Removes the process's set-ID identities and Linux capabilities, then confirms with capget that
 * none remain. DropPrivileges first returns to the real user and group, then clears the bounding
 * set (only when CAP_SETPCAP is effective), the ambient set, and the effective, permitted and
 * inheritable sets through a raw capset. It then sets no_new_privs. Each failure stops at once and
 * fills `why` through Reason.
 */
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "EngineTexts.h"
#include "ProcessPrivileges.h"

namespace {

// Version 3 of the capability interface uses two 32-bit words per set: capabilities 0 to 31 are in
// data[0], and 32 to 63 are in data[1].
struct TCapabilities {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

  static bool Get(TCapabilities& out) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, out.data) == 0;
  }
  bool Empty() const {
    for (const auto& part : data) {
      if (part.effective || part.permitted || part.inheritable) return false;
    }
    return true;
  }
  // Example: CAP_SETPCAP (8) reads bit 8 of data[0].effective.
  bool Effective(int capability) const {
    return data[capability / 32].effective & (1u << (capability % 32));
  }
};

// A value-initialized set holds no bits, so one capset empties all three sets at once. A pid of 0
// in the header means the calling thread.
bool SetNone() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  TCapabilities none;
  return ::syscall(SYS_capset, &header, none.data) == 0;
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string Reason(const char* step) {
  return EngineTexts::PrivilegesNotDropped(step, std::strerror(errno));
}

bool BecomeRealUser(std::string& why) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) {
    why = Reason("getresuid");
    return false;
  }
  // The groups first: once the user ID is given up, so is the right to change them.
  if ((rgid != egid || rgid != sgid) && ::setresgid(rgid, rgid, rgid) != 0) {
    why = Reason("setresgid");
    return false;
  }
  if ((ruid != euid || ruid != suid) && ::setresuid(ruid, ruid, ruid) != 0) {
    why = Reason("setresuid");
    return false;
  }
  return true;
}

}  // namespace

bool DropPrivileges(std::string& why) {
  if (!BecomeRealUser(why)) return false;
  TCapabilities held;
  if (TCapabilities::Get(held) && held.Effective(CAP_SETPCAP)) {
    // Allowed only with CAP_SETPCAP (root): the bounding set goes too, so nothing can come back.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
      ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
  }
  // EINVAL: a kernel older than ambient capabilities, which then has none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    why = Reason("PR_CAP_AMBIENT_CLEAR_ALL");
    return false;
  }
  if (!SetNone()) {
    why = Reason("capset");
    return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = Reason("PR_SET_NO_NEW_PRIVS");
    return false;
  }
  TCapabilities left;
  // A final re-read of the sets: any bit left, or an ambient CAP_NET_RAW still set, fails the
  // drop. errno is forced to EPERM because capget itself may have succeeded.
  if (!TCapabilities::Get(left) || !left.Empty() ||
      ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_RAW, 0, 0) == 1) {
    errno = EPERM;
    why = Reason("capget");
    return false;
  }
  return true;
}

bool RunsWithPrivileges() {
  if (::getuid() == 0 || ::geteuid() == 0) return true;
  TCapabilities held;
  // A capget that fails counts as privileged, so an unreadable state takes the stricter path.
  return !TCapabilities::Get(held) || !held.Empty();
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}
