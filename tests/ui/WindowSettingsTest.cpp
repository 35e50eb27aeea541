// The window settings file for real, in temporary directories: which values a start gets, what a
// close writes, and what a refused write leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "IniFile.h"
#include "MountNamespace.h"
#include "TempDirectory.h"
#include "WindowSettings.h"

// Renders settings as one line, used both to print them in failures and to compare what a child
// process reports as plain text.
std::string ToText(const TWindowSettings& s) {
  std::string text = std::to_string(s.FormWidth) + "x" + std::to_string(s.FormHeight) + " at " +
                     std::to_string(s.FormLeft) + "," + std::to_string(s.FormTop) + ", columns";
  for (const int32_t width : s.ColumnWidths) text += " " + std::to_string(width);
  return text;
}

// Lets googletest print TWindowSettings in failure messages instead of raw bytes; it sits outside
// the unnamed namespace.
void PrintTo(const TWindowSettings& s, std::ostream* out) {
  *out << ToText(s);
}

namespace {

// Expected texts for fresh files are built from the store's default line break, so they hold
// whatever that break is.
const std::string NL(kIniDefaultLineBreak);

// What a start without any file gets: the window is centred on the screen. For 1920 x 1080 that is
// (1920 - 1106) / 2 = 407 and (1080 - 750) / 2 = 165.
TWindowSettings FirstRun(int32_t left, int32_t top) {
  return {1106, 750, left, top, {150, 150, 150, 65, 65, 65, 65, 65, 65, 65, 65, 65}};
}

// What a file without any of the keys gives on a 1920 x 1080 screen.
TWindowSettings FileDefaults() {
  // A file that exists but lacks the keys gives 200 for every column, not the first-run widths;
  // the position is still centred on the default 1106 x 750 size.
  TWindowSettings s{1106, 750, 407, 165, {}};
  s.ColumnWidths.fill(200);
  return s;
}

TWindowSettings FileDefaultsWithWidth(int32_t width) {
  TWindowSettings s = FileDefaults();
  s.FormWidth = width;
  return s;
}

// Reads in binary so that comparisons see every byte, CR, LF and byte-order mark alike.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The ASSERT only leaves this helper, so callers must check HasFatalFailure themselves, as the
// unreadable-file test does.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.flush()) << path;
}

// Uses each case's Name as the test name, so names must be unique and valid googletest
// identifiers.
template <typename T>
std::string CaseName(const ::testing::TestParamInfo<T>& info) {
  return info.param.Name;
}

struct TPathCase {
  const char* Name;
  const char* Executable;
  const char* Settings;
};
void PrintTo(const TPathCase& c, std::ostream* out) {
  *out << c.Name;
}

class SettingsPathTest : public ::testing::TestWithParam<TPathCase> {};

TEST_P(SettingsPathTest, ReplacesExtensionOfFileNameOnly) {
  EXPECT_EQ(SettingsPathFor(GetParam().Executable), GetParam().Settings);
}

// Only the file name's last dot starts the extension: a dot in a directory does not count, a
// backslash separates directories too, a leading dot counts as the start of the extension, and a
// name without a dot simply gets ".ini".
INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsPathTest,
    ::testing::Values(
        TPathCase{"NoExtension", "/opt/halvoro/halvoro", "/opt/halvoro/halvoro.ini"},
        TPathCase{"Extension", "/opt/halvoro/monitor.exe", "/opt/halvoro/monitor.ini"},
        TPathCase{"DotInDirectory", "/opt/halvoro.d/halvoro", "/opt/halvoro.d/halvoro.ini"},
        TPathCase{"LastDotCounts", "/opt/a/halvoro.tar.gz", "/opt/a/halvoro.tar.ini"},
        TPathCase{"TrailingDot", "/opt/a/halvoro.", "/opt/a/halvoro.ini"},
        TPathCase{"DotFirst", "/opt/a/.halvoro", "/opt/a/.ini"},
        TPathCase{"BackslashDirectory", "C:\\Tools 1.2\\halvoro", "C:\\Tools 1.2\\halvoro.ini"},
        TPathCase{"BareName", "halvoro", "halvoro.ini"},
        TPathCase{"Utf8Names", "/opt/监控.d/监控.exe", "/opt/监控.d/监控.ini"}),
    CaseName<TPathCase>);

struct TIntegerCase {
  const char* Name;
  const char* Text;
  std::optional<int32_t> Value;  // none: unreadable
};
void PrintTo(const TIntegerCase& c, std::ostream* out) {
  *out << c.Name;
}

class ParseSettingsIntegerTest : public ::testing::TestWithParam<TIntegerCase> {};

TEST_P(ParseSettingsIntegerTest, ReadsDecimalAndHexadecimalWithinInt32) {
  const TIntegerCase& c = GetParam();
  // The sentinel 12345 shows that a failed parse leaves the output untouched.
  int32_t value = 12345;
  EXPECT_EQ(ParseSettingsInteger(c.Text, value), c.Value.has_value());
  EXPECT_EQ(value, c.Value.value_or(12345)) << "an unreadable text must leave the value alone";
}

// Accepted forms are decimal with an optional minus sign, where leading zeros are still decimal,
// and hexadecimal after 0x, 0X or $, which takes no sign. Either must fit int32, so $FFFFFFFF is
// refused and does not wrap to -1. For example $aBc is 10 * 256 + 11 * 16 + 12 = 2748.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSettingsIntegerTest,
    ::testing::Values(
        TIntegerCase{"Zero", "0", 0}, TIntegerCase{"Decimal", "1106", 1106},
        TIntegerCase{"Negative", "-41", -41}, TIntegerCase{"NegativeZero", "-0", 0},
        TIntegerCase{"LeadingZerosAreDecimal", "0012", 12},
        TIntegerCase{"Largest", "2147483647", 2147483647},
        TIntegerCase{"Smallest", "-2147483648", INT32_MIN},
        TIntegerCase{"TooLarge", "2147483648", std::nullopt},
        TIntegerCase{"TooSmall", "-2147483649", std::nullopt},
        TIntegerCase{"Huge", "99999999999999999999", std::nullopt},
        TIntegerCase{"HexLower", "0x500", 1280}, TIntegerCase{"HexUpperPrefix", "0X1f", 31},
        TIntegerCase{"Dollar", "$500", 1280}, TIntegerCase{"DollarMixedDigits", "$aBc", 2748},
        TIntegerCase{"HexLeadingZeros", "0x00000000000500", 1280},
        TIntegerCase{"HexLargest", "$7FFFFFFF", 2147483647},
        TIntegerCase{"HexAboveInt32", "0x80000000", std::nullopt},
        TIntegerCase{"HexAllBitsIsNotMinusOne", "$FFFFFFFF", std::nullopt},
        TIntegerCase{"NegativeHex", "-0x10", std::nullopt},
        TIntegerCase{"NegativeDollar", "-$10", std::nullopt},
        TIntegerCase{"SignAfterPrefix", "0x-10", std::nullopt},
        TIntegerCase{"SignAfterDollar", "$-10", std::nullopt},
        TIntegerCase{"PrefixOnly", "0x", std::nullopt},
        TIntegerCase{"DollarOnly", "$", std::nullopt}, TIntegerCase{"Empty", "", std::nullopt},
        TIntegerCase{"MinusOnly", "-", std::nullopt}, TIntegerCase{"PlusSign", "+5", std::nullopt},
        TIntegerCase{"Letters", "abc", std::nullopt},
        TIntegerCase{"TrailingJunk", "12abc", std::nullopt},
        TIntegerCase{"BadHexDigit", "0x1g", std::nullopt},
        TIntegerCase{"Fraction", "1.5", std::nullopt},
        TIntegerCase{"Exponent", "1e3", std::nullopt},
        TIntegerCase{"LeadingBlank", " 12", std::nullopt},
        TIntegerCase{"TrailingBlank", "12 ", std::nullopt}),
    CaseName<TIntegerCase>);

struct TLoadCase {
  const char* Name;
  std::optional<std::string> File;  // none: no file at all
  int32_t ScreenWidth;
  int32_t ScreenHeight;
  TWindowSettings Expected;
};
void PrintTo(const TLoadCase& c, std::ostream* out) {
  *out << c.Name;
}

class LoadWindowSettingsTest : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(LoadWindowSettingsTest, AppliesFileOrDefaults) {
  const TLoadCase& c = GetParam();
  // Each case gets its own empty directory and writes a file only when File holds one.
  TTempDirectory dir;
  const std::string path = dir.File("halvoro.ini");
  if (c.File) WriteFile(path, *c.File);
  EXPECT_EQ(LoadWindowSettings(path, c.ScreenWidth, c.ScreenHeight), c.Expected);
}

// What the all-keys case below reads; formtop=$10 gives 16 and col10=0xA gives 10.
TWindowSettings AllKeysFromFile() {
  return {800, -5, -2000, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2147483647}};
}

// Centring truncates toward zero: 1023 - 1106 = -83 gives -41, not -42. An empty file already
// counts as a file and gets FileDefaults. Section and key names match in any letter case, while a
// key in another section is ignored. A value that is unreadable, empty or out of range keeps its
// default.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadWindowSettingsTest,
    ::testing::Values(
        TLoadCase{"NoFileFullHd", std::nullopt, 1920, 1080, FirstRun(407, 165)},
        TLoadCase{"NoFileXga", std::nullopt, 1024, 768, FirstRun(-41, 9)},
        TLoadCase{"NoFileCentringTruncatesTowardZero", std::nullopt, 1023, 667, FirstRun(-41, -41)},
        TLoadCase{"NoFileOddDifference", std::nullopt, 1365, 1001, FirstRun(129, 125)},
        TLoadCase{"EmptyFile", "", 1920, 1080, FileDefaults()},
        TLoadCase{"OnlyFormWidth", "[config]\nformwidth=1200\n", 1920, 1080,
                  FileDefaultsWithWidth(1200)},
        TLoadCase{"CentringIgnoresWidthFromFile",
                  "[config]\nformwidth=1200\n",
                  1024,
                  768,
                  {1200, 750, -41, 9, FileDefaults().ColumnWidths}},
        TLoadCase{"HexWidth", "[config]\nformwidth=0x500\n", 1920, 1080,
                  FileDefaultsWithWidth(1280)},
        TLoadCase{"DollarWidth", "[config]\nformwidth=$500\n", 1920, 1080,
                  FileDefaultsWithWidth(1280)},
        TLoadCase{"UnreadableWidth", "[config]\nformwidth=abc\n", 1920, 1080, FileDefaults()},
        TLoadCase{"EmptyWidth", "[config]\nformwidth=\n", 1920, 1080, FileDefaults()},
        TLoadCase{"OutOfRangeWidth", "[config]\nformwidth=$FFFFFFFF\n", 1920, 1080, FileDefaults()},
        TLoadCase{"OtherLetterCase", "[CONFIG]\nFormWidth=1200\n", 1920, 1080,
                  FileDefaultsWithWidth(1200)},
        TLoadCase{"KeyInOtherSection", "[other]\nformwidth=1200\n", 1920, 1080, FileDefaults()},
        TLoadCase{"AllKeysCrLfAndByteOrderMark",
                  "\xEF\xBB\xBF[config]\r\nformwidth=800\r\nformheight=-5\r\nformleft=-2000\r\n"
                  "formtop=$10\r\ncol0=0\r\ncol1=1\r\ncol2=2\r\ncol3=3\r\ncol4=4\r\ncol5=5\r\n"
                  "col6=6\r\ncol7=7\r\ncol8=8\r\ncol9=9\r\ncol10=0xA\r\ncol11=2147483647\r\n",
                  1920, 1080, AllKeysFromFile()}),
    CaseName<TLoadCase>);

// FPath is built from FDir, so FDir must stay declared first for the directory to exist when the
// path is made.
class StoreWindowSettingsTest : public ::testing::Test {
 protected:
  TTempDirectory FDir;
  const std::string FPath = FDir.File("halvoro.ini");
};

// Sixteen keys: the four form values, then col0 to col11, each ended by the default line break.
TEST_F(StoreWindowSettingsTest, FreshFileGetsAllSixteenKeysInOrder) {
  StoreWindowSettings(FPath, FirstRun(407, 165));
  EXPECT_EQ(ReadFile(FPath), "[config]" + NL + "formwidth=1106" + NL + "formheight=750" + NL +
                                 "formleft=407" + NL + "formtop=165" + NL + "col0=150" + NL +
                                 "col1=150" + NL + "col2=150" + NL + "col3=65" + NL + "col4=65" +
                                 NL + "col5=65" + NL + "col6=65" + NL + "col7=65" + NL + "col8=65" +
                                 NL + "col9=65" + NL + "col10=65" + NL + "col11=65" + NL);
}

// No file exists yet, so the load gives the first-run values; col3 goes from 65 to 80 and must
// read back unchanged.
TEST_F(StoreWindowSettingsTest, WidenedColumnSurvivesTheNextStart) {
  TWindowSettings settings = LoadWindowSettings(FPath, 1920, 1080);
  settings.ColumnWidths[3] = 80;
  StoreWindowSettings(FPath, settings);
  EXPECT_NE(ReadFile(FPath).find(NL + "col3=80" + NL), std::string::npos);
  EXPECT_EQ(LoadWindowSettings(FPath, 1920, 1080), settings);
}

// Values are replaced where they stand, missing keys go to the end of the section (not of the
// file), and everything else keeps its bytes, line breaks and byte-order mark included.
TEST_F(StoreWindowSettingsTest, KeepsEverythingElseInTheFile) {
  // The [Other] section's formwidth must survive untouched. The spaced, mixed-case FormWidth line
  // keeps its spelling and spaces around the new value, and the unreadable col3 is overwritten.
  // The last line, z=1, has no line break and must stay that way.
  WriteFile(FPath,
            "\xEF\xBB\xBF; halvoro window\r\n[Other]\r\nformwidth=1\r\n\r\n[CONFIG]\r\n"
            "FormWidth = 1200\r\n; user note\r\ncol3=abc\r\nother=x\r\n\r\n[last]\r\nz=1");
  // -41 and 9 are not what centring gives on 1920 x 1080, so reading them back proves stored
  // positions win over centring.
  const TWindowSettings settings{
      1300, 700, -41, 9, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}};
  StoreWindowSettings(FPath, settings);
  EXPECT_EQ(ReadFile(FPath),
            "\xEF\xBB\xBF; halvoro window\r\n[Other]\r\nformwidth=1\r\n\r\n[CONFIG]\r\n"
            "FormWidth = 1300\r\n; user note\r\ncol3=13\r\nother=x\r\n"
            "formheight=700\r\nformleft=-41\r\nformtop=9\r\ncol0=10\r\ncol1=11\r\ncol2=12\r\n"
            "col4=14\r\ncol5=15\r\ncol6=16\r\ncol7=17\r\ncol8=18\r\ncol9=19\r\ncol10=20\r\n"
            "col11=21\r\n\r\n[last]\r\nz=1");
  EXPECT_EQ(LoadWindowSettings(FPath, 1920, 1080), settings);
}

// Each case is a pair of steps run in the child: prepare before the first file is written, refuse
// between the two stores.
struct TRefusalCase {
  const char* Name;
  void (*prepare)(const std::string& directory);  // before the old file is written
  void (*refuse)(const std::string& directory);   // after
};
void PrintTo(const TRefusalCase& c, std::ostream* out) {
  *out << c.Name;
}

void Nothing(const std::string&) {}
// Puts a small tmpfs over the directory so that FillFileSystem can exhaust it.
void MountTinyTmpfs(const std::string& directory) {
  MountTmpfs(directory, 16 * 1024);
}

class StoreRefusedTest : public ::testing::TestWithParam<TRefusalCase> {};

// The child writes a first file, makes the file system refuse, stores other values, and reports
// the failure, its nested reason, whether the file still holds the first bytes, and what else
// the directory holds.
TEST_P(StoreRefusedTest, OldFileStaysByteIdenticalAndMessageNamesIt) {
  const TRefusalCase& c = GetParam();
  TTempDirectory dir;
  const std::string path = dir.File("halvoro.ini");
  // Mounts made in the child's private mount namespace stay out of the parent's view; the child's
  // only result is the report text.
  const TChildOutcome outcome = RunInPrivateMountNamespace([&] {
    c.prepare(dir.Path());
    StoreWindowSettings(path, FirstRun(407, 165));
    const std::string oldBytes = ReadFile(path);
    c.refuse(dir.Path());

    std::string report = "(no failure)";
    try {
      StoreWindowSettings(path, AllKeysFromFile());
    } catch (const std::runtime_error& e) {
      report = e.what();
      try {
        std::rethrow_if_nested(e);
        report += "\n(no reason)";
      } catch (const std::runtime_error& reason) {
        // When the nested reason omits the path, the report carries the reason's own text, so the
        // failure shows what was said.
        const bool namesFile = std::strstr(reason.what(), path.c_str()) != nullptr;
        report += std::string("\nreason names the file: ") + (namesFile ? "yes" : reason.what());
      }
    }
    // The entry named filler is excluded; any other leftover, such as a temporary file from the
    // refused store, appears in the report and fails the expected text.
    report += "\n" + std::string(ReadFile(path) == oldBytes ? "old bytes" : "changed");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != "halvoro.ini" && name != "filler") report += "\nleft behind: " + name;
    }
    return report;
  });
  // Without the means to make the mounts the case skips, or fails when run in CI.
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  // The outer message names the path and nests a reason that names it too, and the first bytes
  // stay in place.
  EXPECT_EQ(outcome.Text, "Unable to write to " + path + "\nreason names the file: yes\nold bytes");
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, StoreRefusedTest,
    ::testing::Values(TRefusalCase{"ReadOnlyDirectory", Nothing, MountReadOnlyOnItself},
                      TRefusalCase{"FullFileSystem", MountTinyTmpfs, FillFileSystem}),
    CaseName<TRefusalCase>);

struct TUnreadableCase {
  const char* Name;
  void (*make)(const std::string& path);  // as root, in the test's directory
  bool DropPrivileges;                    // read and write as an unprivileged user
};
void PrintTo(const TUnreadableCase& c, std::ostream* out) {
  *out << c.Name;
}

// A directory with a file inside, so the snapshot can show that its content survives the store.
void MakeDirectory(const std::string& path) {
  std::filesystem::create_directory(path);
  WriteFile(path + "/inside", "kept");
}

// Only root could read it; the directory lets anybody replace it.
void MakeFileOthersCannotRead(const std::string& path) {
  WriteFile(path, "[config]\nformwidth=1200\n");
  // Only the owner may write and nobody may read, which root still gets past but the unprivileged
  // child cannot.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write);
  std::filesystem::permissions(std::filesystem::path(path).parent_path(),
                               std::filesystem::perms::all);
}

// Far more than any settings file: were it read, its last line would apply.
void MakeMegabytesOfBlankLines(const std::string& path) {
  // 3 << 20 is 3 MiB of blank lines; the expected FileDefaults shows the loader does not apply the
  // trailing formwidth.
  WriteFile(path, std::string(3 << 20, '\n') + "[config]\nformwidth=1200\n");
}

void MakeFifo(const std::string& path) {
  // Opening a FIFO for reading in the usual blocking way waits for a writer, so loading the
  // defaults here shows the loader does not do that.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// Another user's link to a file that would apply if it were read.
void MakePlantedLink(const std::string& path) {
  // Giving the link to another owner with lchown needs root; without it the case is skipped, or
  // fails in CI.
  if (::geteuid() != 0) {
    SkipOrFailInCi("needs root to make a link that belongs to another user");
    return;
  }
  WriteFile(path + ".theirs", "[config]\nformwidth=1200\n");
  ASSERT_EQ(::symlink((path + ".theirs").c_str(), path.c_str()), 0);
  ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0);
}

void DropToNobody() {
  // The group must be changed first, since after setuid to an unprivileged user the process may no
  // longer change its group.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
    throw TMountUnavailable(std::string("dropping privileges: ") + std::strerror(errno));
  }
}

// What the path holds, as root sees it.
std::string Snapshot(const std::string& path) {
  // The FIFO is tested first so that ReadFile never opens it and waits for a writer.
  if (std::filesystem::is_fifo(path)) return "fifo";
  if (!std::filesystem::is_directory(path)) return "file: " + ReadFile(path);
  std::string text = "directory:";
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    text += " " + entry.path().filename().string() + "=" + ReadFile(entry.path().string());
  }
  return text;
}

class UnreadableFileTest : public ::testing::TestWithParam<TUnreadableCase> {};

// Such a file is there, so a start takes the defaults of a file without keys; a close must not
// replace it by one holding only our keys.
TEST_P(UnreadableFileTest, LoadsFileDefaultsAndStoreFailsWithoutReplacingIt) {
  const TUnreadableCase& c = GetParam();
  TTempDirectory dir;
  const std::string path = dir.File("halvoro.ini");
  c.make(path);
  // A helper's ASSERT or skip only returns from that helper, so the test stops here by itself.
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string before = Snapshot(path);
  // The privilege drop and any failure happen in a child, so the test process keeps root for the
  // snapshot afterwards.
  const TChildOutcome outcome = RunInChild([&] {
    if (c.DropPrivileges) DropToNobody();
    std::string report = ToText(LoadWindowSettings(path, 1920, 1080)) + "\n";
    try {
      StoreWindowSettings(path, FirstRun(407, 165));
      report += "(no failure)";
    } catch (const std::runtime_error& e) {
      report += e.what();
    }
    return report;
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  // The load gives the defaults of a file without keys, the store fails with only the outer
  // message checked, and the snapshot proves the path was not replaced.
  EXPECT_EQ(outcome.Text, ToText(FileDefaults()) + "\nUnable to write to " + path);
  EXPECT_EQ(Snapshot(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableFileTest,
    ::testing::Values(TUnreadableCase{"PathIsDirectory", MakeDirectory, false},
                      TUnreadableCase{"NoReadPermission", MakeFileOthersCannotRead, true},
                      TUnreadableCase{"MegabytesOfBlankLines", MakeMegabytesOfBlankLines, false},
                      TUnreadableCase{"Fifo", MakeFifo, false},
                      TUnreadableCase{"PlantedLink", MakePlantedLink, false}),
    CaseName<TUnreadableCase>);

}  // namespace
