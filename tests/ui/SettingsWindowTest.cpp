// The window's size, position and column widths through the settings file.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <cerrno>
#include <cstring>

#include "HistoryStore.h"
#include "MountNamespace.h"
#include "PrivateNetwork.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

// Sizes are outer ones, as stored in the settings file; the client area is derived from them.
struct TGeometry {
  int Left, Top, OuterWidth, OuterHeight;
};

struct TSettingsCase {
  const char* Name;
  QSize Screen;
  const char* File;  // null: no settings file
  TGeometry Geometry;
  std::vector<int> Columns;  // empty: the built-in widths
};

// The twelve widths used when there is no settings file: three at 150, then nine at 65.
const std::vector<int> kBuiltIn{150, 150, 150, 65, 65, 65, 65, 65, 65, 65, 65, 65};
// In the cases here, a settings file with no column keys leaves every column at 200, unlike having
// no file at all.
const std::vector<int> kAll200(12, 200);

class WindowSettings : public ::testing::TestWithParam<TSettingsCase> {
 protected:
  TWindowFixture window;
};

TEST_P(WindowSettings, AreAppliedAtStartUp) {
  const TSettingsCase& c = GetParam();
  // The screen size must be set before Open, because the default position is derived from it.
  window.Desktop.Screen = c.Screen;
  if (c.File) window.WriteFile("halvoro.ini", c.File);
  TForm1& form = window.Open();
  // The stored size is the outer one: the client area is 16 narrower and 39 lower.
  EXPECT_EQ(form.pos(), QPoint(c.Geometry.Left, c.Geometry.Top));
  EXPECT_EQ(form.width(), c.Geometry.OuterWidth - 16);
  EXPECT_EQ(form.height(), c.Geometry.OuterHeight - 39);
  const std::vector<int>& columns = c.Columns.empty() ? kBuiltIn : c.Columns;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(form.lvStatistics->columnWidth(i), columns[i]) << i;
  // The list starts 64 down and fills the rest of the client area. For a 750 outer height, the
  // client is 711 and the list 647.
  EXPECT_EQ(form.lvStatistics->geometry(),
            QRect(0, 64, c.Geometry.OuterWidth - 16, c.Geometry.OuterHeight - 103));
}

// With no file, the default outer size of 1106 by 750 is centred on the screen: (1920-1106)/2 is
// 407 and (1080-750)/2 is 165, while on 1024 by 768 the left becomes (1024-1106)/2, which is -41.
// "0x500" is read as 1280, and "abc" falls back to 1106. Section and key names match regardless of
// letter case, as "[Config]" and "FormWidth" show.
INSTANTIATE_TEST_SUITE_P(
    Files, WindowSettings,
    ::testing::Values(
        TSettingsCase{"NoFileOnFullHd", {1920, 1080}, nullptr, {407, 165, 1106, 750}, {}},
        TSettingsCase{"NoFileOnXga", {1024, 768}, nullptr, {-41, 9, 1106, 750}, {}},
        TSettingsCase{"OnlyFormWidth",
                      {1920, 1080},
                      "[config]\nformwidth=1200\n",
                      {407, 165, 1200, 750},
                      kAll200},
        TSettingsCase{"HexadecimalWidth",
                      {1920, 1080},
                      "[config]\nformwidth=0x500\n",
                      {407, 165, 1280, 750},
                      kAll200},
        TSettingsCase{"UnreadableWidth",
                      {1920, 1080},
                      "[config]\nformwidth=abc\n",
                      {407, 165, 1106, 750},
                      kAll200},
        TSettingsCase{"EverythingGiven",
                      {1920, 1080},
                      "[Config]\nFormWidth=900\nformheight=600\nformleft=10\nformtop=20\n"
                      "col0=1\ncol1=2\ncol2=3\ncol3=4\ncol4=5\ncol5=6\ncol6=7\ncol7=8\ncol8=9\n"
                      "col9=10\ncol10=11\ncol11=12\n",
                      {10, 20, 900, 600},
                      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
    [](const auto& info) { return std::string(info.param.Name); });

class SettingsOnClose : public ::testing::Test {
 protected:
  TWindowFixture window;
};

// With no file at start, closing writes one [config] section: size, then position, then the twelve
// column widths, all at their defaults.
TEST_F(SettingsOnClose, FirstCloseWritesAllSixteenKeys) {
  window.Open();
  window.Close();
  EXPECT_EQ(window.ReadFile("halvoro.ini"),
            "[config]\nformwidth=1106\nformheight=750\nformleft=407\nformtop=165\ncol0=150\n"
            "col1=150\ncol2=150\ncol3=65\ncol4=65\ncol5=65\ncol6=65\ncol7=65\ncol8=65\ncol9=65\n"
            "col10=65\ncol11=65\n");
}

TEST_F(SettingsOnClose, WidenedColumnIsWrittenBackAndRestored) {
  // Closing rewrites the changed key in place and keeps the comment, the other section and the
  // unknown key where they were.
  window.WriteFile("halvoro.ini", "; mine\n[other]\nkey=1\n[config]\ncol3=65\nextra=keep\n");
  TForm1& form = window.Open();
  form.lvStatistics->setColumnWidth(3, 80);
  window.Close();
  const std::string ini = window.ReadFile("halvoro.ini");
  EXPECT_NE(ini.find("; mine\n[other]\nkey=1\n[config]\ncol3=80\nextra=keep\n"), std::string::npos)
      << ini;
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(1));
  TForm1& again = window.Open();
  // The width written at close is read back when the window is opened again.
  EXPECT_EQ(again.lvStatistics->columnWidth(3), 80);
}

struct TCloseFaultCase {
  const char* Name;
  const char* ConfigReason;    // the system's reason in the configuration file's message
  const char* SettingsReason;  // and in the settings file's
};

class CloseFault : public ::testing::TestWithParam<TCloseFaultCase> {
 protected:
  // Each case mounts over the test directory, so it runs only where REQUIRE_PRIVATE_NETWORK
  // allows.
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
  void TearDown() override {
    // The detached unmount runs only if a mount succeeded, and it still removes a mount that is
    // busy.
    if (FMounted) umount2(window.Directory.Path().c_str(), MNT_DETACH);
  }
  void Mount(const char* source, const char* type, unsigned long flags, const char* options) {
    const std::string dir = window.Directory.Path();
    // FMounted is set only after mount returns 0, because a failed assertion returns before
    // reaching it.
    ASSERT_EQ(mount(source, dir.c_str(), type, flags, options), 0) << std::strerror(errno);
    FMounted = true;
  }
  TWindowFixture window;
  bool FMounted = false;
};

// Both files fail to be written: each failure is shown with the file's name and the system's
// reason, the window closes all the same, and what was on disk before stays as it was.
TEST_P(CloseFault, IsShownAndTheWindowStillCloses) {
  const std::string name = GetParam().Name;
  const std::string dir = window.Directory.Path();
  // The small tmpfs is mounted before any file is written, so both files live on it.
  if (name == "FullDisk") Mount("tmpfs", "tmpfs", 0, "size=64k");
  // The configuration holds a byte order mark and an empty JSON array.
  const std::string config = "\xEF\xBB\xBF[]", settings = "[config]\nformwidth=1000\n";
  if (name == "ConfigIsADirectory") {
    // A directory in the configuration file's place makes its write fail with "Is a directory",
    // while the settings file is written normally.
    ASSERT_EQ(::mkdir(window.ConfigPath().c_str(), 0755), 0);
  } else {
    window.WriteFile("hostconfig.json", config);
  }
  if (name == "SettingsIsADirectory") {
    ASSERT_EQ(::mkdir(window.SettingsPath().c_str(), 0755), 0);
  } else {
    window.WriteFile("halvoro.ini", settings);
  }
  TForm1& form = window.Open();
  form.show();
  window.Desktop.Messages.clear();  // a directory in the file's place is reported at start too
  if (name == "ReadOnlyDirectory") {
    // The history beside the files has its file open by now, through the directory's own mount
    // (a file opened for writing through the bind mount would keep it from turning read-only).
    if (THistoryStore* history = form.HistoryStore()) history->Flush();
    Mount(dir.c_str(), nullptr, MS_BIND, nullptr);
    Mount(nullptr, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
  }
  // The file system is filled only after start-up has read both files, so only the writes at close
  // fail.
  if (name == "FullDisk") FillFileSystem(dir);
  window.Close();

  QStringList messages = window.Desktop.Messages;
  // Exactly one message per expected reason, with the configuration file's message first.
  ASSERT_EQ(messages.size(),
            (GetParam().ConfigReason ? 1 : 0) + (GetParam().SettingsReason ? 1 : 0))
      << messages.join(" | ").toStdString();
  if (GetParam().ConfigReason) {
    const QString message = messages.takeFirst();
    EXPECT_TRUE(message.contains(QString::fromStdString(window.ConfigPath())));
    EXPECT_TRUE(message.contains(GetParam().ConfigReason)) << message.toStdString();
  }
  if (GetParam().SettingsReason) {
    const QString message = messages.takeFirst();
    // The settings message must begin with the fixed prefix and the path, while the configuration
    // message only has to contain its path.
    EXPECT_TRUE(
        message.startsWith(QString::fromStdString("Unable to write to " + window.SettingsPath())));
    EXPECT_TRUE(message.contains(GetParam().SettingsReason)) << message.toStdString();
  }
  EXPECT_FALSE(form.isVisible());
  // The directory cases are skipped here, because no old file exists to compare.
  if (GetParam().ConfigReason && name != "ConfigIsADirectory") {
    EXPECT_EQ(window.ReadFile("hostconfig.json"), config) << "the old file stays";
  }
  if (GetParam().SettingsReason && name != "SettingsIsADirectory") {
    EXPECT_EQ(window.ReadFile("halvoro.ini"), settings) << "the old file stays";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CloseFault,
    ::testing::Values(
        TCloseFaultCase{"ReadOnlyDirectory", "Read-only file system", "Read-only file system"},
        TCloseFaultCase{"FullDisk", "No space left on device", "No space left on device"},
        TCloseFaultCase{"ConfigIsADirectory", "Is a directory", nullptr},
        TCloseFaultCase{"SettingsIsADirectory", nullptr, "Is a directory"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
