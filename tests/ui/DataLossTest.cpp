// Nothing of the user's is lost: a file that could not be used and could not be kept aside is
// never replaced in that run, a failed add leaves nothing behind, and the leftovers of a save
// that was killed are cleared at the next start. Real file systems: FIFOs, directories, mode
// 000, planted links, a tiny full tmpfs (this process has a mount namespace of its own).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QLineEdit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "AtomicFile.h"
#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "MountNamespace.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "WindowTestSupport.h"

namespace {

// What is at a path, as far as a user could tell the difference.
std::string Snapshot(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return "link to " + std::string(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  std::ifstream in(path, std::ios::binary);
  return "file " + std::to_string(info.st_mode & 0777) + " " +
         std::string(std::istreambuf_iterator<char>(in), {});
}

class TOnTmpfs {
 public:
  ~TOnTmpfs() {
    if (!FWhere.empty()) ::umount2(FWhere.c_str(), MNT_DETACH);
  }
  void Mount(const std::string& directory, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    ASSERT_EQ(::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()), 0)
        << std::strerror(errno);
    FWhere = directory;
  }

 private:
  std::string FWhere;
};

const char* const kBroken = "\xEF\xBB\xBF[{\"memo\": \"mine\", \"hostname\": \"127.0.0.1\"";

struct TUnusableCase {
  const char* Name;
  void (*make)(TWindowFixture& window, TOnTmpfs& tmpfs);
  const char* reason;    // the end of the load failure's first line
  bool WithoutOverride;  // opened as root without its power over permissions
  bool RoomAfterStart;   // the full disk gets room again, so a save could succeed
};

void PrintTo(const TUnusableCase& c, std::ostream* out) {
  *out << c.Name;
}

// What the window told the user, but for the probe history's pause: the history lies beside the
// files, so a full or unusable disk pauses it too, and it says so once, whenever it notices.
QStringList Told(const TWindowFixture& window) {
  QStringList messages = window.Desktop.Messages;
  messages.removeIf([](const QString& text) { return text.startsWith("历史记录暂停"); });
  return messages;
}

class UnusableAtStart : public ::testing::TestWithParam<TUnusableCase> {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
  TOnTmpfs tmpfs;  // unmounted after the window has gone
  TWindowFixture window;
};

// The red team's case: such a file used to be replaced by the empty list at close. Now the user
// is told at start that this run will not save, the list stays empty, an add is refused and
// leaves nothing behind, and after the close the file is exactly what it was.
TEST_P(UnusableAtStart, IsToldAndNeverReplacedInThatRun) {
  const TUnusableCase& c = GetParam();
  c.make(window, tmpfs);
  if (HasFatalFailure()) return;
  const std::string before = Snapshot(window.ConfigPath());
  const std::string secretBefore = Snapshot(window.Directory.File("secret"));
  std::optional<TScopedNoFileOverride> plainUser;
  if (c.WithoutOverride) plainUser.emplace();
  TForm1& form = window.Open();
  plainUser.reset();
  if (c.RoomAfterStart) std::filesystem::remove(window.Directory.File("filler"));

  ASSERT_EQ(Told(window).size(), 1);
  const QStringList lines = Told(window)[0].split('\n');
  ASSERT_EQ(lines.size(), 2) << Told(window)[0].toStdString();
  EXPECT_TRUE(lines[0].startsWith("配置文件加载错误: ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(c.reason)) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("原文件也无法另存副本")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("本次运行不会保存配置，以免覆盖它。")) << lines[1].toStdString();
  EXPECT_EQ(window.RowCount(), 0);

  window.Desktop.Messages.clear();
  form.edtHost->setText("127.0.0.9");
  form.BtnAddEditClick();
  EXPECT_EQ(Told(window), QStringList{"添加失败，请检查输入！"});
  EXPECT_EQ(window.RowCount(), 0);
  EXPECT_EQ(form.Monitor().FindThread("127.0.0.9"), nullptr);
  EXPECT_TRUE(form.Manager->GetAll().empty());

  window.Desktop.Messages.clear();
  window.Close();
  ASSERT_EQ(Told(window).size(), 1)
      << "the close says why it did not save: " << Told(window).join(" / ").toStdString();
  EXPECT_TRUE(Told(window)[0].startsWith("配置文件未保存: "));
  EXPECT_EQ(Snapshot(window.ConfigPath()), before);
  EXPECT_EQ(Snapshot(window.Directory.File("secret")), secretBefore);
  EXPECT_TRUE(window.Exists("halvoro.ini")) << "the settings are still saved";
  EXPECT_TRUE(QDir(QString::fromStdString(window.Directory.Path()))
                  .entryList({"hostconfig.json.*"}, QDir::AllEntries | QDir::System)
                  .isEmpty())
      << "no copy, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableAtStart,
    ::testing::Values(TUnusableCase{"Fifo",
                                    [](TWindowFixture& w, TOnTmpfs&) {
                                      ASSERT_EQ(::mkfifo(w.ConfigPath().c_str(), 0600), 0);
                                    },
                                    "它不是普通文件。", false, false},
                      TUnusableCase{"Directory",
                                    [](TWindowFixture& w, TOnTmpfs&) {
                                      ASSERT_EQ(::mkdir(w.ConfigPath().c_str(), 0700), 0);
                                    },
                                    "Is a directory", false, false},
                      TUnusableCase{"ModeZero",
                                    [](TWindowFixture& w, TOnTmpfs&) {
                                      w.WriteConfig(
                                          R"([{"memo": "mine", "hostname": "127.0.0.1"}])");
                                      ASSERT_EQ(::chmod(w.ConfigPath().c_str(), 0), 0);
                                    },
                                    "Permission denied", true, false},
                      TUnusableCase{"PlantedLink",
                                    [](TWindowFixture& w, TOnTmpfs&) {
                                      w.WriteFile("secret", "another user's list");
                                      ASSERT_EQ(::symlink("secret", w.ConfigPath().c_str()), 0);
                                      ASSERT_EQ(::lchown(w.ConfigPath().c_str(), 4242, 4242), 0);
                                    },
                                    "属于其他用户，为安全起见不跟随它。", false, false},
                      TUnusableCase{
                          "CutShortOnAFullDisk",
                          [](TWindowFixture& w, TOnTmpfs& tmpfs) {
                            // Room enough, once the filler goes, for the history the window
                            // then starts as well as for its settings.
                            tmpfs.Mount(w.Directory.Path(), 1024 * 1024);
                            w.WriteFile("hostconfig.json", kBroken + std::string(30000, ' '));
                            FillFileSystem(w.Directory.Path());
                          },
                          "文件内容不是完整的 JSON 文本（可能已损坏或被截断），目标列表为空。",
                          false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

class Losses : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
  TOnTmpfs tmpfs;
  TWindowFixture window;
};

// A full disk makes the add's save fail: nothing of the add stays, in the monitor, the list or
// the file, so that adding it again later puts it in the file once. (The probe history beside the
// file pauses on the full disk too, and says so; that message is not the add's.)
TEST_F(Losses, FailedAddLeavesNothingBehind) {
  tmpfs.Mount(window.Directory.Path(), 1024 * 1024);
  window.WriteConfig(R"([{"memo": "kept", "hostname": "127.0.0.1", "frequency": 60000}])");
  TForm1& form = window.Open();
  const std::string before = window.ReadFile("hostconfig.json");
  FillFileSystem(window.Directory.Path());

  form.edtHost->setText("127.0.0.9");
  form.BtnAddEditClick();
  EXPECT_EQ(Told(window), QStringList{"添加失败，请检查输入！"});
  EXPECT_EQ(window.RowCount(), 1);
  EXPECT_EQ(form.Monitor().FindThread("127.0.0.9"), nullptr) << "no target probing without a row";
  EXPECT_EQ(form.Manager->GetAll().size(), 1u);
  EXPECT_EQ(window.ReadFile("hostconfig.json"), before);

  std::filesystem::remove(window.Directory.File("filler"));
  form.BtnAddEditClick();
  EXPECT_EQ(Told(window).size(), 1);
  EXPECT_EQ(window.RowCount(), 2);
  THostConfigManager saved;
  saved.LoadFromFile(window.ConfigPath());
  ASSERT_EQ(saved.GetAll().size(), 2u) << "once, not twice";
  EXPECT_EQ(saved.GetAll()[1]->HostName(), "127.0.0.9");
}

// The program was killed (SIGKILL) while it saved: its temporary file stays beside the file.
// The next start removes it, and the file itself, one whole save, loads.
TEST_F(Losses, LeftoversOfAKilledSaveAreClearedAtTheNextStart) {
  THostConfigManager list;  // some megabytes, so that a kill can land inside a save
  for (int i = 0; i < 200; ++i) {
    list.Add(std::make_unique<THostConfig>(
        std::string(30000, 'm'), "127.0.0." + std::to_string(i + 1), 60000, 1000, true, "g"));
  }
  const std::string path = window.ConfigPath();
  list.SaveToFile(path);
  const auto leftovers = [&] {
    return QDir(QString::fromStdString(window.Directory.Path()))
        .entryList({"hostconfig.json.tmp*"}, QDir::Files);
  };
  const std::string bytes = list.SaveToBytes();
  // Killed as soon as a save of its is seen under way.
  for (int attempt = 0; attempt < 50 && leftovers().isEmpty(); ++attempt) {
    const pid_t saver = ::fork();
    if (saver == 0) {
      try {
        for (;;) WriteFileAtomically(path, bytes);
      } catch (...) {
      }
      ::_exit(1);
    }
    TWindowFixture::ProcessEventsUntil([&] { return !leftovers().isEmpty(); },
                                       std::chrono::seconds(5));
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
  }
  const QStringList left = leftovers();
  ASSERT_EQ(left.size(), 1) << "no kill landed inside a save";
  const std::string iniLeftover = "halvoro.ini.tmp999999999-1";  // beyond any process id
  window.WriteFile(iniLeftover, "x");

  window.Open();
  EXPECT_TRUE(leftovers().isEmpty());
  EXPECT_FALSE(window.Exists(iniLeftover));
  EXPECT_EQ(window.CountLines("已删除上次中断的保存留下的临时文件: " +
                              window.Directory.File(left[0].toStdString())),
            1u);
  EXPECT_TRUE(window.Desktop.Messages.isEmpty()) << "the file is one whole save";
  EXPECT_EQ(window.RowCount(), 200);
}

// A settings file behind another user's link is neither read nor written: the user is told at
// start, the close reports the refusal, and the other user's file is untouched.
TEST_F(Losses, SettingsBehindAPlantedLinkAreNeitherReadNorWritten) {
  window.WriteFile("secret", "[config]\nformwidth=1200\n");
  ASSERT_EQ(::symlink("secret", window.SettingsPath().c_str()), 0);
  ASSERT_EQ(::lchown(window.SettingsPath().c_str(), 4242, 4242), 0);
  TForm1& form = window.Open();
  const QString refusal =
      QString::fromStdString("Cannot open file \"" + window.SettingsPath() + "\". 符号链接 \"" +
                             window.SettingsPath() + "\" 属于其他用户，为安全起见不跟随它。");
  EXPECT_EQ(window.Desktop.Messages, QStringList{"窗口设置文件加载错误: " + refusal});
  EXPECT_NE(form.width() + 16, 1200) << "not read";
  window.Desktop.Messages.clear();
  window.Close();
  ASSERT_EQ(window.Desktop.Messages.size(), 1);
  EXPECT_TRUE(window.Desktop.Messages[0].startsWith(
      QString::fromStdString("Unable to write to " + window.SettingsPath())));
  EXPECT_EQ(window.ReadFile("secret"), "[config]\nformwidth=1200\n");
  EXPECT_EQ(Snapshot(window.SettingsPath()), "link to secret");
}

}  // namespace
