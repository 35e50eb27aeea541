// The user's files as they really are: symbolic links (own, root's, planted by another user),
// things that are no regular file, files too large to read, copies kept aside, saves into a
// directory that refuses new files, and the leftovers of saves that were killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "AtomicFile.h"
#include "MountNamespace.h"
#include "TempDirectory.h"
#include "UserFile.h"

namespace {

using namespace std::string_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

template <typename Call>
std::string ErrorOf(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool IsLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

// Names in the directory, sorted, so a leftover temporary file shows.
std::string NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += name + " ";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Links the user made

struct TLinkCase {
  const char* Name;
  const char* LinkText;   // what hostconfig.json points at, from the directory "links"
  const char* FinalFile;  // the file that holds the bytes, from the test directory
  bool TargetExists;
};

void PrintTo(const TLinkCase& c, std::ostream* out) {
  *out << c.Name;
}

class OwnLink : public ::testing::TestWithParam<TLinkCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.File("links"));
    std::filesystem::create_directories(dir.File("synced/lists"));
    link = dir.File("links/hostconfig.json");
    std::string text = GetParam().LinkText;
    if (text.starts_with("ABS/")) text = dir.File(text.substr(4));
    ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
    if (GetParam().TargetExists) PutFile(dir.File(GetParam().FinalFile), "old");
  }
  TTempDirectory dir;
  std::string link;
};

// The save replaces the file at the end of the links, in that file's own directory; the link
// stays a link and no temporary file is left anywhere.
TEST_P(OwnLink, SaveReplacesTheFinalFileAndTheLinkStays) {
  const TLinkCase& c = GetParam();
  EXPECT_EQ(FileExists(link), c.TargetExists);
  if (c.TargetExists) {
    EXPECT_EQ(ReadUserFile(link, 1000), "old");
  }
  WriteFileAtomically(link, "new bytes");
  EXPECT_TRUE(IsLink(link));
  EXPECT_EQ(ReadFile(dir.File(c.FinalFile)), "new bytes");
  EXPECT_EQ(ReadUserFile(link, 1000), "new bytes");
  EXPECT_EQ(NamesIn(dir.File("links")), "hostconfig.json ");
  EXPECT_EQ(NamesIn(dir.File("synced/lists")).find(".tmp"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, OwnLink,
                         ::testing::Values(TLinkCase{"Relative", "../synced/lists/targets.json",
                                                     "synced/lists/targets.json", true},
                                           TLinkCase{"Absolute", "ABS/synced/lists/targets.json",
                                                     "synced/lists/targets.json", true},
                                           TLinkCase{"ToAMissingFile",
                                                     "../synced/lists/targets.json",
                                                     "synced/lists/targets.json", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(OwnLinkChain, SecondLinkIsFollowedRelativeToItsOwnDirectory) {
  TTempDirectory dir;
  std::filesystem::create_directories(dir.File("a/b"));
  PutFile(dir.File("a/b/real.json"), "old");
  ASSERT_EQ(::symlink("b/real.json", dir.File("a/middle").c_str()), 0);
  ASSERT_EQ(::symlink("a/middle", dir.File("hostconfig.json").c_str()), 0);
  EXPECT_EQ(FinalTarget(dir.File("hostconfig.json")), dir.File("a/b/real.json"));
  WriteFileAtomically(dir.File("hostconfig.json"), "new");
  EXPECT_TRUE(IsLink(dir.File("hostconfig.json")));
  EXPECT_TRUE(IsLink(dir.File("a/middle")));
  EXPECT_EQ(ReadFile(dir.File("a/b/real.json")), "new");
}

// A link into a directory that is not there: nothing to read, and a save that names the file
// and the reason and leaves the link alone.
TEST(DanglingDirectory, ReadsAsNoFileAndTheSaveFailsNamingIt) {
  TTempDirectory dir;
  const std::string link = dir.File("hostconfig.json");
  ASSERT_EQ(::symlink("gone/targets.json", link.c_str()), 0);
  EXPECT_FALSE(FileExists(link));
  EXPECT_EQ(ErrorOf([&] { WriteFileAtomically(link, "x"); }),
            "Cannot create file \"" + link + "\". No such file or directory");
  EXPECT_TRUE(IsLink(link));
  EXPECT_EQ(NamesIn(dir.Path()), "hostconfig.json ");
}

TEST(LinkLoop, IsRefusedWithoutHanging) {
  TTempDirectory dir;
  const std::string link = dir.File("hostconfig.json");
  ASSERT_EQ(::symlink("hostconfig.json", link.c_str()), 0);
  EXPECT_TRUE(FileExists(link));
  EXPECT_EQ(ErrorOf([&] { ReadUserFile(link, 1000); }),
            "Cannot open file \"" + link + "\". 符号链接的层数过多。");
}

// ---------------------------------------------------------------------------------------------
// Links of other users, seen by an ordinary user (the child gives up root)

struct TOwnerCase {
  const char* Name;
  unsigned owner;  // of the link
  bool Followed;
};

void PrintTo(const TOwnerCase& c, std::ostream* out) {
  *out << c.Name;
}

class LinkOwner : public ::testing::TestWithParam<TOwnerCase> {};

// A planted link is neither read nor written through, nor copied: the other user's private file
// stays private and unchanged, and so does the link.
TEST_P(LinkOwner, OnlyTheUsersOwnAndRootsLinksAreFollowed) {
  const TOwnerCase& c = GetParam();
  TTempDirectory dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);  // a shared directory, as /tmp
  const std::string secret = dir.File("secret");
  PutFile(secret, "private bytes");
  ASSERT_EQ(::chown(secret.c_str(), kNobody, kNobody), 0);  // readable to nobody, the runner
  const std::string link = dir.File("hostconfig.json");
  ASSERT_EQ(::symlink("secret", link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
  const TChildOutcome outcome = RunInChild([&] {
    BecomeNobody();
    const std::string read = ErrorOf([&] { ReadUserFile(link, 1000); });
    const std::string copied = ErrorOf([&] { KeepCopyAside(link, ".copy"); });
    const std::string saved = ErrorOf([&] { WriteFileAtomically(link, "overwritten"); });
    return read + "|" + copied + "|" + saved + "|" + (FileExists(link) ? "there" : "not there");
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  if (c.Followed) {
    EXPECT_EQ(outcome.Text, "|||there");
    EXPECT_EQ(ReadFile(secret), "overwritten");
    EXPECT_EQ(ReadFile(secret + ".copy"), "private bytes");
  } else {
    const std::string reason = "符号链接 \"" + link + "\" 属于其他用户，为安全起见不跟随它。";
    EXPECT_EQ(outcome.Text, "Cannot open file \"" + link + "\". " + reason +
                                "|Cannot open file \"" + link + "\". " + reason +
                                "|Cannot create file \"" + link + "\". " + reason + "|there");
    EXPECT_EQ(ReadFile(secret), "private bytes");
    EXPECT_EQ(NamesIn(dir.Path()), "hostconfig.json secret ") << "no copy, no temporary file";
  }
  EXPECT_TRUE(IsLink(link));
}

INSTANTIATE_TEST_SUITE_P(Owners, LinkOwner,
                         ::testing::Values(TOwnerCase{"Own", kNobody, true},
                                           TOwnerCase{"Root", 0, true},
                                           TOwnerCase{"AnotherUser", 4242, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// What is no regular file, or too large

struct TKindCase {
  const char* Name;
  void (*make)(const std::string& path);
  const char* reason;
};

void PrintTo(const TKindCase& c, std::ostream* out) {
  *out << c.Name;
}

class NotARegularFile : public ::testing::TestWithParam<TKindCase> {};

// Refused before anything is read: a FIFO with no writer would block the reader for good, and
// /dev/zero would be read until memory runs out.
TEST_P(NotARegularFile, IsRefusedAtOnceWithTheReason) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  GetParam().make(path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ErrorOf([&] { ReadUserFile(path, 64 << 20); }),
            "Cannot open file \"" + path + "\". " + GetParam().reason);
  EXPECT_EQ(ErrorOf([&] { KeepCopyAside(path, ".copy"); }),
            "Cannot open file \"" + path + "\". " + GetParam().reason);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no wait";
  EXPECT_EQ(NamesIn(dir.Path()), "hostconfig.json ");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(
        TKindCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                  "它不是普通文件。"},
        TKindCase{"Directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
                  "Is a directory"},
        TKindCase{"LinkToDevZero",
                  [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
                  "它不是普通文件。"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FileSize, TheBoundIsReadAndOneByteMoreIsRefused) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  PutFile(path, std::string(3 << 20, 'x'));
  EXPECT_EQ(ReadUserFile(path, 3 << 20).size(), 3u << 20);
  EXPECT_EQ(ErrorOf([&] { ReadUserFile(path, (3 << 20) - 1); }),
            "Cannot open file \"" + path + "\". 文件超过 2 MB，未读取。");
}

// A sparse file of 2 GB is refused without being read, and its copy is made by the system,
// holes and all: neither the memory nor the disk is filled with its zeros.
TEST(FileSize, SparseGigabytesAreRefusedAndCopiedAsTheyAre) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "[head", 5, 0), 5);
    ASSERT_EQ(::pwrite(fd, "tail]", 5, (2ll << 30) - 5), 5);
    ::close(fd);
  }
  EXPECT_EQ(ErrorOf([&] { ReadUserFile(path, 64 << 20); }),
            "Cannot open file \"" + path + "\". 文件超过 64 MB，未读取。");
  const std::string copy = KeepCopyAside(path, ".kept");
  EXPECT_EQ(copy, path + ".kept");
  const struct stat info = StatOf(copy);
  EXPECT_EQ(info.st_size, 2ll << 30);
  EXPECT_LT(info.st_blocks * 512, 16 << 20) << "the holes stayed holes";
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  char ends[10];
  const int fd = ::open(copy.c_str(), O_RDONLY);
  ASSERT_EQ(::pread(fd, ends, 5, 0), 5);
  ASSERT_EQ(::pread(fd, ends + 5, 5, (2ll << 30) - 5), 5);
  ::close(fd);
  EXPECT_EQ(std::string(ends, 10), "[headtail]");
}

// ---------------------------------------------------------------------------------------------
// Copies kept aside

TEST(KeepCopyAside, NeverReplacesAnEarlierCopy) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  PutFile(path, "first");
  EXPECT_EQ(KeepCopyAside(path, ".unreadable-1"), path + ".unreadable-1");
  PutFile(path, "second");
  EXPECT_EQ(KeepCopyAside(path, ".unreadable-1"), path + ".unreadable-1-2");
  EXPECT_EQ(ReadFile(path + ".unreadable-1"), "first");
  EXPECT_EQ(ReadFile(path + ".unreadable-1-2"), "second");
}

TEST(KeepCopyAside, FullDiskLeavesNeitherCopyNorTemporaryFile) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  const TChildOutcome outcome = RunInPrivateMountNamespace([&] {
    MountTmpfs(dir.Path(), 64 * 1024);
    PutFile(path, std::string(40 * 1024, 'j'));
    FillFileSystem(dir.Path());
    return ErrorOf([&] { KeepCopyAside(path, ".kept"); }) + "|" + NamesIn(dir.Path());
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "Cannot create file \"" + path +
                              ".kept\". No space left on device|filler hostconfig.json ");
}

// As an ordinary user: the original's group is one the user is not in, so the copy (and a
// save's new file) cannot have it; the group's permissions go rather than pass to the user's own
// group. Where nothing stands in the way, the permissions are the original's.
TEST(Permissions, CopyAndSaveAreNeverWiderThanTheOriginal) {
  TTempDirectory dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string grouped = dir.File("grouped.json"), plain = dir.File("plain.json");
  PutFile(grouped, "g");
  PutFile(plain, "p");
  ASSERT_EQ(::chown(grouped.c_str(), kNobody, 0), 0);  // group root, which nobody is not in
  ASSERT_EQ(::chmod(grouped.c_str(), 0640), 0);
  ASSERT_EQ(::chown(plain.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(plain.c_str(), 0604), 0);
  const TChildOutcome outcome = RunInChild([&] {
    BecomeNobody();
    const std::string groupedCopy = KeepCopyAside(grouped, ".kept");
    const std::string plainCopy = KeepCopyAside(plain, ".kept");
    WriteFileAtomically(grouped, "g2");
    const auto mode = [](const std::string& p) { return std::to_string(StatOf(p).st_mode & 0777); };
    return mode(groupedCopy) + " " + mode(grouped) + " " + mode(plainCopy);
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text,
            std::to_string(0600) + " " + std::to_string(0600) + " " + std::to_string(0604));
}

// ---------------------------------------------------------------------------------------------
// A directory that refuses new files

// The file may be written but the directory takes no new file (no temporary file beside it):
// the file is rewritten in place, same file, new bytes. The user had no other way to save.
TEST(ReadOnlyDirectory, WritableFileIsRewrittenInPlace) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  PutFile(path, std::string(5000, 'o'));
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
  const ino_t inode = StatOf(path).st_ino;
  const TChildOutcome outcome = RunInChild([&] {
    BecomeNobody();
    std::string report = ErrorOf([&] { WriteFileAtomically(path, "short"); }) + "|";
    report += ReadFile(path) + "|";
    report += ErrorOf([&] { WriteFileAtomically(path, std::string(9000, 'L')); }) + "|";
    return report + std::to_string(ReadFile(path).size());
  });
  ::chmod(dir.Path().c_str(), 0700);
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "|short||9000");
  EXPECT_EQ(StatOf(path).st_ino, inode);
  EXPECT_EQ(NamesIn(dir.Path()), "hostconfig.json ");
}

TEST(ReadOnlyDirectory, ReadOnlyFileStaysAndTheReasonIsGiven) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  PutFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
  const TChildOutcome outcome = RunInChild([&] {
    BecomeNobody();
    return ErrorOf([&] { WriteFileAtomically(path, "new"); });
  });
  ::chmod(dir.Path().c_str(), 0700);
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "Cannot create file \"" + path + "\". Permission denied");
  EXPECT_EQ(ReadFile(path), "old");
}

// In place on a full disk: the room is claimed before the first byte, so the old bytes survive.
TEST(ReadOnlyDirectory, InPlaceRewriteOnAFullDiskKeepsTheOldBytes) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  const TChildOutcome outcome = RunInPrivateMountNamespace([&] {
    MountTmpfs(dir.Path(), 64 * 1024);
    const std::string old(6000, 'o');
    PutFile(path, old);
    ::chown(path.c_str(), kNobody, kNobody);
    FillFileSystem(dir.Path());
    ::chmod(dir.Path().c_str(), 0555);
    BecomeNobody();
    const std::string error = ErrorOf([&] { WriteFileAtomically(path, std::string(40000, 'n')); });
    return error + "|" + (ReadFile(path) == old ? "old bytes" : "changed");
  });
  if (outcome.Status == TChildOutcome::TStatus::Unavailable) SKIP_OR_FAIL_IN_CI(outcome.Text);
  ASSERT_EQ(outcome.Status, TChildOutcome::TStatus::Finished) << outcome.Text;
  EXPECT_EQ(outcome.Text, "Cannot create file \"" + path + "\". No space left on device|old bytes");
}

// ---------------------------------------------------------------------------------------------
// Leftovers of saves that were killed

pid_t EndedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Leftovers, OnlyOurOwnTemporaryFilesOfEndedProcessesGo) {
  TTempDirectory dir;
  std::filesystem::create_directories(dir.File("real"));
  ASSERT_EQ(::symlink("real/list.json", dir.File("hostconfig.json").c_str()), 0);
  const std::string ended = std::to_string(EndedProcess());
  const std::string self = std::to_string(::getpid());
  const auto in = [&](const std::string& name) { return dir.File("real/" + name); };
  for (const std::string& name : std::vector<std::string>{
           "list.json", "list.json.tmp" + ended + "-1", "list.json.tmp" + ended + "-22",
           "list.json.tmp" + self + "-1", "list.json.tmp1-1", "other.json.tmp" + ended + "-1",
           "list.json.tmp" + ended, "list.json.tmpx-1", "list.json.unreadable-1"}) {
    PutFile(in(name), "x");
  }
  PutFile(in("list.json.tmp" + ended + "-3"), "another user's");
  ASSERT_EQ(::chown(in("list.json.tmp" + ended + "-3").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::mkdir(in("list.json.tmp" + ended + "-4").c_str(), 0700), 0);

  std::vector<std::string> removed = RemoveLeftoverTemporaryFiles(dir.File("hostconfig.json"));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{in("list.json.tmp" + ended + "-1"),
                                               in("list.json.tmp" + ended + "-22")}));
  std::vector<std::string> kept{"list.json",
                                "list.json.tmp" + ended + "-3",
                                "list.json.tmp" + ended + "-4",
                                "list.json.tmp" + self + "-1",
                                "list.json.tmp1-1",
                                "other.json.tmp" + ended + "-1",
                                "list.json.tmp" + ended,
                                "list.json.tmpx-1",
                                "list.json.unreadable-1"};
  std::sort(kept.begin(), kept.end());
  std::string expected;
  for (const auto& name : kept) expected += name + " ";
  EXPECT_EQ(NamesIn(dir.File("real")), expected);
}

// For real: a program saving a large list is killed at some moment of its save. Its temporary
// file stays beside the file, which itself is one whole save; the next start clears it.
TEST(Leftovers, SaveKilledMidwayLeavesOneThatIsClearedLater) {
  TTempDirectory dir;
  const std::string path = dir.File("hostconfig.json");
  const std::string big(8 << 20, 'b');
  WriteFileAtomically(path, "whole");
  bool left = false;
  for (int attempt = 0; attempt < 50 && !left; ++attempt) {
    const pid_t saver = ::fork();
    if (saver == 0) {
      try {
        for (;;) WriteFileAtomically(path, big);
      } catch (...) {
        ::_exit(1);
      }
    }
    // Killed as soon as a save of its is seen under way.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (NamesIn(dir.Path()) == "hostconfig.json " && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    left = NamesIn(dir.Path()) != "hostconfig.json ";
  }
  ASSERT_TRUE(left) << "no kill landed inside a save";
  const std::string bytes = ReadFile(path);
  EXPECT_TRUE(bytes == "whole" || bytes == big) << "the file is one whole save";
  EXPECT_EQ(RemoveLeftoverTemporaryFiles(path).size(), 1u);
  EXPECT_EQ(NamesIn(dir.Path()), "hostconfig.json ");
}

}  // namespace
