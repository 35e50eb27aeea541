// The one-step file replacement on Windows: UTF-8 paths reach the system as the names they spell,
// and what the system refuses leaves the old file and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "TempDirectory.h"
#include "UserFile.h"
#include "WindowsFiles.h"
#include "WindowsText.h"

namespace {

std::string ErrorOf(const std::string& path, const std::string& bytes) {
  try {
    WriteFileAtomically(path, bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A directory whose name is outside ASCII, and partly outside any 8-bit code page: a path that
// went through an ANSI function would name another directory or none.
class AtomicFileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirW = WidePath(FTemp.Path()) + L"\\配置 目录 ½ 😀";
    ASSERT_TRUE(CreateDirectoryW(FDirW.c_str(), nullptr));
    FPathW = FDirW + L"\\hostconfig.json";
    FPath = Utf8Path(FPathW);
  }

  TTempDirectory FTemp;
  std::wstring FDirW, FPathW;
  std::string FPath;
};

TEST_F(AtomicFileWindowsTest, WritesExactBytesUnderTheNameTheUtf8PathSpells) {
  const std::string bytes("a\0b\r\n\xEF\xBB\xBF", 8);
  WriteFileAtomically(FPath, bytes);
  EXPECT_EQ(ReadFileW(FPathW), bytes);
  EXPECT_EQ(NamesIn(FDirW), std::vector<std::wstring>{L"hostconfig.json"});
}

TEST_F(AtomicFileWindowsTest, ReplacesLongerFileWhole) {
  WriteFileW(FPathW, std::string(10000, 'o'));
  WriteFileAtomically(FPath, "new");
  EXPECT_EQ(ReadFileW(FPathW), "new");
  WriteFileAtomically(FPath, "");
  EXPECT_EQ(ReadFileW(FPathW), "");
  EXPECT_EQ(NamesIn(FDirW), std::vector<std::wstring>{L"hostconfig.json"});
}

// How the system refuses, set up after the old file was written.
struct TRefusalCase {
  const char* Name;
  std::vector<DWORD> Errors;  // the reasons the message may give
  void (*refuse)(const std::wstring& path, TUniqueHandle& holder);
};

void PrintTo(const TRefusalCase& c, std::ostream* out) {
  *out << c.Name;
}

class AtomicFileWindowsRefusalTest : public AtomicFileWindowsTest,
                                     public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(AtomicFileWindowsRefusalTest, LeavesOldFileAndNoTemporaryFile) {
  const TRefusalCase& c = GetParam();
  const std::string oldBytes = "old content\r\n";
  WriteFileW(FPathW, oldBytes);
  TUniqueHandle holder;
  c.refuse(FPathW, holder);
  const std::string error = ErrorOf(FPath, std::string(20000, 'n'));
  std::vector<std::string> expected;
  for (const DWORD reason : c.Errors) {
    expected.push_back("Cannot create file \"" + FPath + "\". " + SystemErrorText(reason));
  }
  EXPECT_NE(std::find(expected.begin(), expected.end(), error), expected.end()) << error;
  holder = TUniqueHandle();  // let go of the file before reading it back
  SetFileAttributesW(FPathW.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileW(FPathW), oldBytes);
  EXPECT_EQ(NamesIn(FDirW), std::vector<std::wstring>{L"hostconfig.json"});
}

INSTANTIATE_TEST_SUITE_P(Refusals, AtomicFileWindowsRefusalTest,
                         ::testing::Values(
                             // Another program holds the file open without letting it be replaced;
                             // versions of the system differ in the reason they give.
                             TRefusalCase{"HeldWithoutDeleteSharing",
                                          {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION},
                                          [](const std::wstring& path, TUniqueHandle& holder) {
                                            holder = OpenW(path, GENERIC_READ, FILE_SHARE_READ,
                                                           OPEN_EXISTING);
                                          }}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AtomicFileWindowsTest, MissingDirectoryNamesFileAndReason) {
  const std::string path = Utf8Path(FDirW + L"\\缺少\\hostconfig.json");
  EXPECT_EQ(ErrorOf(path, "x"),
            "Cannot create file \"" + path + "\". " + SystemErrorText(ERROR_PATH_NOT_FOUND));
}

TEST_F(AtomicFileWindowsTest, DirectoryInTheWayStaysAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(CreateDirectoryW(FPathW.c_str(), nullptr));
  WriteFileW(FPathW + L"\\inside", "kept");
  EXPECT_EQ(ErrorOf(FPath, "x"),
            "Cannot create file \"" + FPath + "\". " + SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFileW(FPathW + L"\\inside"), "kept");
  EXPECT_EQ(NamesIn(FDirW), std::vector<std::wstring>{L"hostconfig.json"});
}

// A save killed midway leaves its temporary file; the next start removes those of processes
// that no longer run, and only those.
TEST_F(AtomicFileWindowsTest, LeftoversOfEndedProcessesGo) {
  WriteFileW(FPathW, "list");
  const std::wstring ended = FPathW + L".tmp999999999-1";
  const std::wstring running = FPathW + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-1";
  WriteFileW(ended, "x");
  WriteFileW(running, "x");
  EXPECT_EQ(RemoveLeftoverTemporaryFiles(FPath), std::vector<std::string>{Utf8Path(ended)});
  std::vector<std::wstring> expected{L"hostconfig.json",
                                     running.substr(running.find_last_of(L'\\') + 1)};
  std::sort(expected.begin(), expected.end());
  std::vector<std::wstring> names = NamesIn(FDirW);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST_F(AtomicFileWindowsTest, CopiesKeptAsideNeverReplaceEachOther) {
  WriteFileW(FPathW, "first");
  EXPECT_EQ(KeepCopyAside(FPath, ".unreadable-1"), FPath + ".unreadable-1");
  WriteFileW(FPathW, "second");
  EXPECT_EQ(KeepCopyAside(FPath, ".unreadable-1"), FPath + ".unreadable-1-2");
  EXPECT_EQ(ReadFileW(FPathW + L".unreadable-1"), "first");
  EXPECT_EQ(ReadFileW(FPathW + L".unreadable-1-2"), "second");
}

TEST_F(AtomicFileWindowsTest, ReadingStopsAtTheBound) {
  WriteFileW(FPathW, std::string(3 << 20, 'x'));
  EXPECT_EQ(ReadUserFile(FPath, 3 << 20).size(), 3u << 20);
  std::string error;
  try {
    ReadUserFile(FPath, 1 << 20);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Cannot open file \"" + FPath + "\". 文件超过 1 MB，未读取。");
}

}  // namespace
