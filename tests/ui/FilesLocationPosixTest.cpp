// Where the real program's two files go on this system: beside an executable the user may write
// to or that has them already, else in the configuration directory, which the first look makes
// for the user alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FilesLocation.h"
#include "MountNamespace.h"
#include "TempDirectory.h"

namespace {

// Runs in a child, so that the environment and the user it sets never reach another test.
std::string PathsInChild(const std::string& executable, const std::string& home,
                         const char* configHome, bool asNobody) {
  const TChildOutcome outcome = RunInChild([&] {
    ::setenv("HOME", home.c_str(), 1);
    if (configHome) {
      ::setenv("XDG_CONFIG_HOME", configHome, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      throw TMountUnavailable(std::string("dropping privileges: ") + std::strerror(errno));
    }
    return HostConfigPathFor(executable) + "\n" + WindowSettingsPathFor(executable);
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) return "unavailable: " + outcome.Text;
  EXPECT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  return outcome.Text;
}

mode_t Mode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The cases of a program the user cannot write beside need its directory to belong to someone
// else: the test makes it as root and runs the program as nobody.
#define REQUIRE_ROOT()                                                                     \
  do {                                                                                     \
    if (::geteuid() != 0) SKIP_OR_FAIL_IN_CI("needs root to own the program's directory"); \
  } while (false)

class FilesLocationTest : public ::testing::Test {
 protected:
  TTempDirectory program;
  TTempDirectory home;
};

TEST_F(FilesLocationTest, WritableDirectoryKeepsTheFilesBesideTheExecutable) {
  const std::string config = home.File("config");
  EXPECT_EQ(PathsInChild(program.File("halvoro"), home.Path(), config.c_str(), false),
            program.File("hostconfig.json") + "\n" + program.File("halvoro.ini"));
  EXPECT_FALSE(std::filesystem::exists(config)) << "nothing is made where nothing goes";
  EXPECT_FALSE(std::filesystem::exists(home.File(".config")));
}

// An ordinary user runs a program that only root may change, as one installed by a package.
TEST_F(FilesLocationTest, ProgramTheUserCannotWriteBesideUsesTheConfigurationDirectory) {
  REQUIRE_ROOT();
  ASSERT_EQ(::chmod(program.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.Path().c_str(), 65534, 65534), 0);
  const std::string files = home.File(".config/halvoro/");
  const std::string paths = PathsInChild(program.File("halvoro"), home.Path(), nullptr, true);
  if (paths.rfind("unavailable: ", 0) == 0) SKIP_OR_FAIL_IN_CI(paths);
  EXPECT_EQ(paths, files + "hostconfig.json\n" + files + "halvoro.ini");
  EXPECT_EQ(Mode(home.File(".config")), 0700u);
  EXPECT_EQ(Mode(files), 0700u);
}

// Targets the user keeps beside such a program are still the ones it shows, and saves there (or
// reports why it cannot).
TEST_F(FilesLocationTest, FilesAlreadyBesideAProgramTheUserCannotWriteStayThere) {
  ASSERT_EQ(::chmod(program.Path().c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/elsewhere/halvoro.ini", program.File("halvoro.ini").c_str()), 0);
  const std::string paths = PathsInChild(program.File("halvoro"), home.Path(), nullptr, true);
  if (paths.rfind("unavailable: ", 0) == 0) SKIP_OR_FAIL_IN_CI(paths);
  EXPECT_EQ(paths, program.File("hostconfig.json") + "\n" + program.File("halvoro.ini"));
  EXPECT_FALSE(std::filesystem::exists(home.File(".config")));
}

TEST_F(FilesLocationTest, ConfigHomeIsMadeWithEveryMissingPart) {
  REQUIRE_ROOT();
  ASSERT_EQ(::chmod(program.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.Path().c_str(), 65534, 65534), 0);
  const std::string config = home.File("a/b");
  const std::string paths =
      PathsInChild(program.File("halvoro"), "/nonexistent", config.c_str(), true);
  if (paths.rfind("unavailable: ", 0) == 0) SKIP_OR_FAIL_IN_CI(paths);
  EXPECT_EQ(paths, config + "/halvoro/hostconfig.json\n" + config + "/halvoro/halvoro.ini");
  EXPECT_EQ(Mode(config + "/halvoro"), 0700u);
}

// Root may write to /usr/bin, but the installed program's files still go to root's home.
TEST_F(FilesLocationTest, RootRunningTheInstalledProgramWritesNothingAmongThePrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, who may write to /usr/bin";
  const std::string files = home.File(".config/halvoro/");
  EXPECT_EQ(PathsInChild("/usr/bin/halvoro", home.Path(), nullptr, false),
            files + "hostconfig.json\n" + files + "halvoro.ini");
  EXPECT_TRUE(std::filesystem::is_directory(files));
}

}  // namespace
