// On Windows the files stay beside the executable, whichever delimiter its path uses.
#include <gtest/gtest.h>

#include "FilesLocation.h"

namespace {

TEST(FilesLocationWindowsTest, FilesLieBesideTheExecutable) {
  EXPECT_EQ(HostConfigPathFor("C:/Tools/监控/halvoro.exe"), "C:/Tools/监控/hostconfig.json");
  EXPECT_EQ(WindowSettingsPathFor("C:\\Tools\\监控\\halvoro.exe"), "C:\\Tools\\监控\\halvoro.ini");
}

}  // namespace
