// The start-up load: a file that cannot be used is kept aside before anything can replace it,
// and a file that can neither be used nor kept is marked as one that no save may replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ConfigTestSupport.h"
#include "HostConfigLoad.h"
#include "MountNamespace.h"
#include "TempDirectory.h"

namespace {

// Binary mode keeps every byte, BOM and CR included, so the kept copy can be compared with the
// original exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Folds one load into a single line that each case can compare. A non-empty Failure replaces the
// outcome word with "failed", so a failing case never shows whether the bytes were JSON. "copy"
// means KeptCopy names a file, and "must not replace" means CopyFailure is set. The entry count
// comes from the manager, so it shows whether the load cleared the list: the BadValue case reads
// "failed, 1 entries, copy, may replace".
std::string Report(const THostConfigLoad& load, const THostConfigManager& manager) {
  const char* outcome = load.Outcome == TLoadOutcome::NoFile   ? "no file"
                        : load.Outcome == TLoadOutcome::Loaded ? "loaded"
                                                               : "not JSON";
  return std::string(load.Failure.empty() ? outcome : "failed") + ", " +
         std::to_string(manager.GetAll().size()) + " entries, " +
         (load.KeptCopy.empty() ? "no copy" : "copy") + ", " +
         (load.CopyFailure.empty() ? "may replace" : "must not replace");
}

struct TLoadCase {
  const char* Name;
  // Creates whatever the case needs at the path, or nothing at all for the missing-file case.
  void (*make)(const std::string& path);
  const char* Report;
  const char* FailureEnd;  // how the failure message ends; "" for none
};

// gtest prints this name for a failing parameter instead of the struct's raw bytes.
void PrintTo(const TLoadCase& c, std::ostream* out) {
  *out << c.Name;
}

void Put(const std::string& path, const char* bytes) {
  PutFile(path, bytes);
}

class KeepingCopy : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(KeepingCopy, UnusableFilesAreKeptOrProtected) {
  const TLoadCase& c = GetParam();
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  c.make(path);
  THostConfigManager manager;
  // The stale entry shows whether the load touched the list. A missing file leaves it in place (1
  // entry), while every other case replaces it, so Example's single entry is the loaded "a".
  manager.Add(Entry("stale", "192.0.2.1"));
  // The suffix is appended to the path to name the copy, as checked below.
  const THostConfigLoad load = LoadHostConfigKeepingCopy(manager, path, ".unreadable-x");
  EXPECT_EQ(Report(load, manager), c.Report);
  // An empty FailureEnd matches any message, since every string ends with "".
  EXPECT_TRUE(std::string_view(load.Failure).ends_with(c.FailureEnd)) << load.Failure;
  if (!load.KeptCopy.empty()) {
    EXPECT_EQ(load.KeptCopy, path + ".unreadable-x");
    // Sizes are compared first. The byte comparison is skipped at a million bytes or more, so the
    // 100 MiB sparse file is never read into memory twice.
    const auto size = std::filesystem::file_size(path);
    ASSERT_EQ(std::filesystem::file_size(load.KeptCopy), size);
    if (size < 1'000'000) {
      EXPECT_EQ(ReadFile(load.KeptCopy), ReadFile(path)) << "byte for byte";
    }
  }
}

// A file cut short is copied, but one holding only a BOM and blanks is not. A directory or a FIFO
// gets no copy and is marked so that no save may replace it.
INSTANTIATE_TEST_SUITE_P(
    Files, KeepingCopy,
    ::testing::Values(
        TLoadCase{"Missing", [](const std::string&) {}, "no file, 1 entries, no copy, may replace",
                  ""},
        TLoadCase{"Example", [](const std::string& p) { Put(p, R"([{"hostname": "a"}])"); },
                  "loaded, 1 entries, no copy, may replace", ""},
        TLoadCase{"CutShort",
                  [](const std::string& p) { Put(p, "\xEF\xBB\xBF[{\"hostname\": \"a\""); },
                  "not JSON, 0 entries, copy, may replace", ""},
        TLoadCase{"NothingButBlanks", [](const std::string& p) { Put(p, "\xEF\xBB\xBF \r\n\t"); },
                  "not JSON, 0 entries, no copy, may replace", ""},
        TLoadCase{"BadValue",
                  [](const std::string& p) {
                    // The first element loads and the second fails on "often", so the list holds
                    // one entry and the file is still copied.
                    Put(p, R"([{"hostname": "a"}, {"hostname": "b", "frequency": "often"}])");
                  },
                  "failed, 1 entries, copy, may replace", "'often' is not a valid integer value"},
        TLoadCase{"NotAnArray", [](const std::string& p) { Put(p, "{}"); },
                  "failed, 0 entries, copy, may replace", "Invalid class typecast"},
        TLoadCase{"Directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
                  "failed, 0 entries, no copy, must not replace", "Is a directory"},
        TLoadCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                  "failed, 0 entries, no copy, must not replace", "它不是普通文件。"},
        TLoadCase{"SparseHundredMegabytes",
                  [](const std::string& p) {
                    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
                    // 100 << 20 is 104,857,600 bytes. ftruncate makes the file that long without
                    // writing any data, which exceeds the limit stated in the expected message, so
                    // the load refuses to read it but still keeps a copy of equal size.
                    ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
                    ::close(fd);
                  },
                  "failed, 0 entries, copy, may replace", "文件超过 64 MB，未读取。"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Unreadable to the user (mode 000): it cannot be copied either, so it must not be replaced.
TEST(KeepingCopyFails, UnreadableFileMustNotBeReplaced) {
  TTempDirectory dir;
  // Opening the directory to everyone leaves the file's own mode 000 as the only thing that stops
  // the child.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string path = dir.File("hostconfig.json");
  PutFile(path, R"([{"hostname": "a"}])");
  // Root bypasses mode bits, so the load runs in a child that first becomes nobody.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const TChildOutcome outcome = RunInChild([&] {
    BecomeNobody();
    THostConfigManager manager;
    const THostConfigLoad load = LoadHostConfigKeepingCopy(manager, path, ".kept");
    return Report(load, manager) + "|" + load.Failure + "|" + load.CopyFailure;
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  // The copy has to read the same file, so the same open error appears both as the load's failure
  // and as the copy's.
  const std::string reason = "Cannot open file \"" + path + "\". Permission denied";
  EXPECT_EQ(outcome.Text, "failed, 0 entries, no copy, must not replace|" + reason + "|" + reason);
}

// A full disk: the copy of a file cut short cannot be written, so that file must not be
// replaced, even by the much smaller empty list.
TEST(KeepingCopyFails, FullDiskMeansTheFileMustNotBeReplaced) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  const TChildOutcome outcome = RunInPrivateMountNamespace([&] {
    // The 64 KiB tmpfs exists only inside the private mount namespace, so both the file and the
    // filling stay there.
    MountTmpfs(dir.Path(), 64 * 1024);
    // "[", 30,000 blanks and "{" make 30,002 bytes that are not JSON, so the load tries to keep a
    // copy.
    PutFile(path, "[" + std::string(30000, ' ') + "{");
    // With no space left, the 30,002-byte copy cannot be created. CopyFailure then names the
    // ".kept" file, and the empty list may not be saved over the original.
    FillFileSystem(dir.Path());
    THostConfigManager manager;
    const THostConfigLoad load = LoadHostConfigKeepingCopy(manager, path, ".kept");
    return Report(load, manager) + "|" + load.CopyFailure;
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "not JSON, 0 entries, no copy, must not replace|Cannot create file \"" +
                              path + ".kept\". No space left on device");
}

}  // namespace
