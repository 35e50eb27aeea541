// Which directory holds the two files, from what the system says about the executable's
// directory, the home and $XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "FilesLocation.h"

namespace {

struct TPlaceCase {
  const char* Name;
  TFilesPlace Place;
  const char* Directory;
};
// Google Test finds this overload by argument-dependent lookup and prints only the case label when
// a parameter is reported, not the bytes of the struct.
void PrintTo(const TPlaceCase& c, std::ostream* out) {
  *out << c.Name;
}

// Holds no state; each case in the table below is a separate test.
class ChooseFilesDirectoryTest : public ::testing::TestWithParam<TPlaceCase> {};

TEST_P(ChooseFilesDirectoryTest, KeepsWritableCopiesAndSendsInstalledProgramsHome) {
  // These rows pin down the rules. A writable folder that is not a shared program directory is
  // kept even when a config home is set. An absolute config home wins over the home's .config, and
  // a relative one is ignored. /usr/bin, /bin, /usr/local/bin and /usr/games send the files to the
  // home even for root, yet a folder below them counts as a copy. A trailing delimiter on home or
  // config home yields one delimiter, not two. With neither home nor config home the executable's
  // directory is returned.
  EXPECT_EQ(ChooseFilesDirectory(GetParam().Place), GetParam().Directory);
}

// The lambda makes each Name the test's suffix, so every Name must be unique and a valid Google
// Test name.
INSTANTIATE_TEST_SUITE_P(
    Places, ChooseFilesDirectoryTest,
    ::testing::Values(
        TPlaceCase{"BuildFolder",
                   {"/home/li/halvoro/build/app/", true, false, "/home/li", ""},
                   "/home/li/halvoro/build/app/"},
        TPlaceCase{"PortableCopyIgnoresConfigHome",
                   {"/home/li/工具/halvoro/", true, false, "/home/li", "/home/li/cfg"},
                   "/home/li/工具/halvoro/"},
        TPlaceCase{"InstalledForAUser",
                   {"/usr/bin/", false, false, "/home/li", ""},
                   "/home/li/.config/halvoro/"},
        TPlaceCase{"InstalledUnderAPrefixOfItsOwn",
                   {"/opt/halvoro/bin/", false, false, "/home/li", ""},
                   "/home/li/.config/halvoro/"},
        TPlaceCase{"ReadOnlyCopy",
                   {"/media/li/disc/halvoro/", false, false, "/home/li", ""},
                   "/home/li/.config/halvoro/"},
        TPlaceCase{"FilesAlreadyBesideAReadOnlyCopy",
                   {"/media/li/disc/halvoro/", false, true, "/home/li", ""},
                   "/media/li/disc/halvoro/"},
        TPlaceCase{"FilesLeftInUsrBinAreNotUsed",
                   {"/usr/bin/", true, true, "/root", ""},
                   "/root/.config/halvoro/"},
        TPlaceCase{"ConfigHome",
                   {"/usr/bin/", false, false, "/home/li", "/srv/li/config"},
                   "/srv/li/config/halvoro/"},
        TPlaceCase{"ConfigHomeWithDelimiter",
                   {"/usr/bin/", false, false, "/home/li", "/srv/li/config/"},
                   "/srv/li/config/halvoro/"},
        TPlaceCase{"RelativeConfigHomeIsIgnored",
                   {"/usr/bin/", false, false, "/home/li", "config"},
                   "/home/li/.config/halvoro/"},
        TPlaceCase{"HomeWithDelimiter",
                   {"/usr/bin/", false, false, "/home/li/", ""},
                   "/home/li/.config/halvoro/"},
        // Root may write everywhere, yet never among the shared programs.
        TPlaceCase{
            "RootInUsrBin", {"/usr/bin/", true, false, "/root", ""}, "/root/.config/halvoro/"},
        TPlaceCase{"RootInBin", {"/bin/", true, false, "/root", ""}, "/root/.config/halvoro/"},
        TPlaceCase{"RootInUsrLocalBin",
                   {"/usr/local/bin/", true, false, "/root", ""},
                   "/root/.config/halvoro/"},
        TPlaceCase{
            "RootInUsrGames", {"/usr/games/", true, false, "/root", ""}, "/root/.config/halvoro/"},
        TPlaceCase{"UsersOwnBin",
                   {"/home/li/.local/bin/", true, false, "/home/li", ""},
                   "/home/li/.config/halvoro/"},
        TPlaceCase{"FolderBelowUsrBinIsACopy",
                   {"/usr/bin/halvoro/", true, false, "/root", ""},
                   "/usr/bin/halvoro/"},
        TPlaceCase{"NoHomeButConfigHome", {"/usr/bin/", false, false, "", "/cfg"}, "/cfg/halvoro/"},
        TPlaceCase{"NowhereElse", {"/usr/bin/", false, false, "", ""}, "/usr/bin/"},
        TPlaceCase{"WindowsFolder",
                   {"C:\\Tools\\halvoro\\", true, false, "", ""},
                   "C:\\Tools\\halvoro\\"}),
    [](const ::testing::TestParamInfo<TPlaceCase>& info) { return std::string(info.param.Name); });

}  // namespace
