// Which directory holds the two files, from what the system says about the executable's
// directory, the home and $XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "FilesLocation.h"

namespace {

struct PlaceCase {
  const char* name;
  TFilesPlace place;
  const char* directory;
};
void PrintTo(const PlaceCase& c, std::ostream* out) {
  *out << c.name;
}

class ChooseFilesDirectoryTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ChooseFilesDirectoryTest, KeepsWritableCopiesAndSendsInstalledProgramsHome) {
  EXPECT_EQ(ChooseFilesDirectory(GetParam().place), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ChooseFilesDirectoryTest,
    ::testing::Values(
        PlaceCase{"BuildFolder",
                  {"/home/li/halvoro/build/app/", true, false, "/home/li", ""},
                  "/home/li/halvoro/build/app/"},
        PlaceCase{"PortableCopyIgnoresConfigHome",
                  {"/home/li/工具/halvoro/", true, false, "/home/li", "/home/li/cfg"},
                  "/home/li/工具/halvoro/"},
        PlaceCase{"InstalledForAUser",
                  {"/usr/bin/", false, false, "/home/li", ""},
                  "/home/li/.config/halvoro/"},
        PlaceCase{"InstalledUnderAPrefixOfItsOwn",
                  {"/opt/halvoro/bin/", false, false, "/home/li", ""},
                  "/home/li/.config/halvoro/"},
        PlaceCase{"ReadOnlyCopy",
                  {"/media/li/disc/halvoro/", false, false, "/home/li", ""},
                  "/home/li/.config/halvoro/"},
        PlaceCase{"FilesAlreadyBesideAReadOnlyCopy",
                  {"/media/li/disc/halvoro/", false, true, "/home/li", ""},
                  "/media/li/disc/halvoro/"},
        PlaceCase{"FilesLeftInUsrBinAreNotUsed",
                  {"/usr/bin/", true, true, "/root", ""},
                  "/root/.config/halvoro/"},
        PlaceCase{"ConfigHome",
                  {"/usr/bin/", false, false, "/home/li", "/srv/li/config"},
                  "/srv/li/config/halvoro/"},
        PlaceCase{"ConfigHomeWithDelimiter",
                  {"/usr/bin/", false, false, "/home/li", "/srv/li/config/"},
                  "/srv/li/config/halvoro/"},
        PlaceCase{"RelativeConfigHomeIsIgnored",
                  {"/usr/bin/", false, false, "/home/li", "config"},
                  "/home/li/.config/halvoro/"},
        PlaceCase{"HomeWithDelimiter",
                  {"/usr/bin/", false, false, "/home/li/", ""},
                  "/home/li/.config/halvoro/"},
        // Root may write everywhere, yet never among the shared programs.
        PlaceCase{
            "RootInUsrBin", {"/usr/bin/", true, false, "/root", ""}, "/root/.config/halvoro/"},
        PlaceCase{"RootInBin", {"/bin/", true, false, "/root", ""}, "/root/.config/halvoro/"},
        PlaceCase{"RootInUsrLocalBin",
                  {"/usr/local/bin/", true, false, "/root", ""},
                  "/root/.config/halvoro/"},
        PlaceCase{
            "RootInUsrGames", {"/usr/games/", true, false, "/root", ""}, "/root/.config/halvoro/"},
        PlaceCase{"UsersOwnBin",
                  {"/home/li/.local/bin/", true, false, "/home/li", ""},
                  "/home/li/.config/halvoro/"},
        PlaceCase{"FolderBelowUsrBinIsACopy",
                  {"/usr/bin/halvoro/", true, false, "/root", ""},
                  "/usr/bin/halvoro/"},
        PlaceCase{"NoHomeButConfigHome", {"/usr/bin/", false, false, "", "/cfg"}, "/cfg/halvoro/"},
        PlaceCase{"NowhereElse", {"/usr/bin/", false, false, "", ""}, "/usr/bin/"},
        PlaceCase{"WindowsFolder",
                  {"C:\\Tools\\halvoro\\", true, false, "", ""},
                  "C:\\Tools\\halvoro\\"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

}  // namespace
