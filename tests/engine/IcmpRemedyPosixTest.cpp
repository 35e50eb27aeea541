// The facts behind the remedy, read from the real system: the bounding set, a nosuid mount and a
// capability already on the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "IcmpRemedy.h"
#include "MountNamespace.h"
#include "TempDirectory.h"

namespace {

// Reduces a remedy to a short word so the tests compare plain strings, and so the child in
// RemedyInChild can hand its verdict back as text; a value outside the three cases reads "?".
std::string Name(TIcmpRemedy remedy) {
  switch (remedy) {
    case TIcmpRemedy::None:
      return "none";
    case TIcmpRemedy::FileCapability:
      return "setcap";
    case TIcmpRemedy::PingGroupRange:
      return "sysctl";
  }
  return "?";
}

// Reads errno at call time, so it must run straight after the failing call, before anything else
// can change errno.
std::string Reason(const std::string& step) {
  return step + ": " + std::strerror(errno);
}

class IcmpRemedyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PR_CAPBSET_READ returns 1 only when CAP_NET_RAW is in the bounding set; 0 or an error skips,
    // since no file capability could then raise it.
    if (::prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0) != 1) {
      GTEST_SKIP() << "this process cannot be given CAP_NET_RAW by any executable";
    }
    // Creates an empty, executable file in the temporary directory, so IcmpRemedyFor and setxattr
    // have a real file to inspect.
    const int fd = ::open(executable.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0) << Reason("creating " + executable);
    ::close(fd);
  }
  // The remedy as the program would find it in a child that first runs `prepare`.
  std::string RemedyInChild(const std::function<void()>& prepare) {
    // The child's mount and bounding-set changes stay out of the test process; an unavailable
    // child comes back as text starting "unavailable: ", which each caller skips, or fails under
    // CI.
    const TChildOutcome outcome = RunInPrivateMountNamespace([&] {
      prepare();
      return Name(IcmpRemedyFor(executable));
    });
    if (outcome.Status == TChildOutcome::TStatus::Unavailable)
      return "unavailable: " + outcome.Text;
    EXPECT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
    return outcome.Text;
  }

  TTempDirectory directory;
  const std::string executable = directory.File("halvoro");
};

TEST_F(IcmpRemedyTest, AnOrdinaryExecutableCanBeGivenTheCapability) {
  EXPECT_EQ(Name(IcmpRemedyFor(executable)), "setcap");
}

TEST_F(IcmpRemedyTest, ACapabilityThatIsThereButDidNotWorkTurnsToTheKernelSetting) {
  // A revision-2 capability record with CAP_NET_RAW permitted and the effective flag, written as
  // the file's security.capability attribute.
  vfs_cap_data capability{};
  capability.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  capability.data[0].permitted = 1u << CAP_NET_RAW;
  if (::setxattr(executable.c_str(), "security.capability", &capability, XATTR_CAPS_SZ_2, 0) != 0) {
    SKIP_OR_FAIL_IN_CI(Reason("this file system takes no file capabilities"));
  }
  EXPECT_EQ(Name(IcmpRemedyFor(executable)), "sysctl");
}

TEST_F(IcmpRemedyTest, ANoSuidMountTurnsToTheKernelSetting) {
  const std::string remedy = RemedyInChild([&] {
    const std::string path = directory.Path();
    // A bind mount of the directory onto itself, then a remount of it with MS_NOSUID.
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_NOSUID, nullptr) != 0) {
      throw TMountUnavailable(Reason("nosuid bind mount of " + path));
    }
  });
  // rfind with position 0 tests only whether the text starts with the prefix.
  if (remedy.rfind("unavailable: ", 0) == 0) SKIP_OR_FAIL_IN_CI(remedy);
  EXPECT_EQ(remedy, "sysctl");
}

TEST_F(IcmpRemedyTest, ABoundingSetWithoutNetRawTurnsToTheKernelSetting) {
  const std::string remedy = RemedyInChild([] {
    // The drop happens in the child only, so later tests still see CAP_NET_RAW.
    if (::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) {
      throw TMountUnavailable(Reason("dropping CAP_NET_RAW from the bounding set"));
    }
  });
  if (remedy.rfind("unavailable: ", 0) == 0) SKIP_OR_FAIL_IN_CI(remedy);
  EXPECT_EQ(remedy, "sysctl");
}

}  // namespace
