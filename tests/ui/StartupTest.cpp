// Start-up with the saved targets, and what closing writes.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/xattr.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "PendingTargets.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

// Each test gets a fresh window fixture with its own directory; the helpers look only at the
// copies the program keeps of a config file it could not read.
class Startup : public ::testing::Test {
 protected:
  // Only files matching the copy pattern count, sorted by name; the test with two failed loads
  // relies on that order putting the earlier copy first.
  QStringList Copies() const {
    return QDir(QString::fromStdString(window.Directory.Path()))
        .entryList({"hostconfig.json.unreadable-*"}, QDir::Files, QDir::Name);
  }
  // value() gives an empty name for an index past the end instead of asserting, so a missing copy
  // shows up as a mismatched message rather than a crash.
  QString CopyPath(int n) const {
    return QString::fromStdString(window.Directory.File(Copies().value(n).toStdString()));
  }
  TWindowFixture window;
};

// With no file at all there is nothing to keep or report, yet closing still writes a file, so the
// next start finds the program's own empty list.
TEST_F(Startup, WithoutAFileOpensEmptyAndClosingWritesAnEmptyList) {
  window.Open();
  EXPECT_EQ(window.RowCount(), 0);
  EXPECT_TRUE(window.Desktop.Messages.isEmpty());
  EXPECT_TRUE(window.Lines().empty()) << "not even a diagnostic line";
  window.Close();
  // Even an empty list is written in the saved layout: the three leading bytes, then the brackets
  // on separate CR LF lines.
  EXPECT_EQ(window.ReadFile("hostconfig.json"), "\xEF\xBB\xBF[\r\n]");
  EXPECT_TRUE(window.Exists("halvoro.ini"));
}

// A saved name that does not resolve yet (the laptop started before its network) keeps its row,
// shown as not probed yet, stays saved, and is said once not to resolve.
TEST_F(Startup, UnresolvableHostKeepsAnUnprobedRowAndStaysSaved) {
  REQUIRE_PRIVATE_NETWORK();  // the name goes to the resolver
  window.WriteConfig(R"([
    {"memo": "gone", "hostname": "nowhere.invalid", "frequency": 1000, "delay": 1000},
    {"memo": "here", "hostname": "127.0.0.1", "frequency": 60000, "delay": 1000}])");
  TForm1& form = window.Open();
  ASSERT_EQ(window.RowCount(), 2);
  // The unresolved row keeps its memo and name but has no address; every figure is zero and the
  // last cell is the delete cell's text.
  EXPECT_EQ(window.RowTexts(0), (QStringList{"gone", "nowhere.invalid", "", "0", "0", "0%", "0",
                                             "0", "0", "0", "0", "删"}));
  EXPECT_EQ(window.CountLines("已加载监控项: here -> 127.0.0.1 "), 1u) << "a number starts at once";
  // The failure is reported only once events have been processed, so the test waits for it;
  // waiting for a count of exactly one also catches a repeated report.
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
    return window.CountLines("目标添加失败: nowhere.invalid (无法解析主机: nowhere.invalid)") == 1;
  }));
  // Gives any probe that would wrongly start 300 ms to reach the row before its image is checked.
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(300));
  EXPECT_EQ(window.RowImage(0), 0) << "no probe yet";
  EXPECT_EQ(window.RowTexts(0)[0], "gone");
  // No worker exists for the name, but the pending list keeps it so that it can be tried again.
  EXPECT_EQ(form.Monitor().FindThread("nowhere.invalid"), nullptr);
  EXPECT_TRUE(form.PendingTargets().Contains("nowhere.invalid")) << "tried again later";
  window.Close();
  // Reading the file back with the program's own loader shows the unresolved entry is written out,
  // still in first place.
  THostConfigManager saved;
  saved.LoadFromFile(window.ConfigPath());
  ASSERT_EQ(saved.GetAll().size(), 2u);
  EXPECT_EQ(saved.GetAll()[0]->HostName(), "nowhere.invalid");
}

// Once the name resolves (here a hosts entry appears and the network changes, as when a laptop
// joins a network), its worker starts and the row comes alive.
TEST_F(Startup, SavedNameThatResolvesLaterStartsProbingInItsRow) {
  REQUIRE_PRIVATE_NETWORK();  // the name goes to the resolver
  window.SystemEcho = true;
  window.WriteConfig(R"([{"memo": "later", "hostname": "later.halvoro.test", "frequency": 200}])");
  TForm1& form = window.Open();
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
    return window.CountLines(
               "目标添加失败: later.halvoro.test (无法解析主机: later.halvoro.test)") == 1;
  }));
  // The hosts entry covers only this scope. Deleting the address first lets the add succeed even
  // if an earlier run left it on lo, and system() returns the status of the add alone. Adding the
  // address is the network change that prompts another attempt.
  TScopedHostsFile hosts("127.0.0.7 later.halvoro.test\n");
  ASSERT_EQ(std::system("ip address del 127.0.0.77/8 dev lo 2>/dev/null;"
                        "ip address add 127.0.0.77/8 dev lo"),
            0);
  // Allows up to 20 s for the change to be noticed; image 1, instead of the unprobed image 0,
  // means a result reached the row.
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return window.RowImage(0) == 1; },
                                                 std::chrono::seconds(20)));
  // The address cell now shows what the hosts entry resolves to.
  EXPECT_EQ(window.RowTexts(0)[2], "127.0.0.7");
  EXPECT_EQ(window.CountLines("已加载监控项: later -> later.halvoro.test "), 1u);
  EXPECT_EQ(form.PendingTargets().Count(), 0u);
}

// Names that differ only in letter case get a row each but share one monitored target, so the
// monitor holds a single statistics entry.
TEST_F(Startup, MatchingHostsGetTwoRowsAndOneTarget) {
  window.WriteConfig(R"([
    {"memo": "a", "hostname": "localhost", "frequency": 60000},
    {"memo": "b", "hostname": "LocalHost", "frequency": 60000}])");
  TForm1& form = window.Open();
  EXPECT_EQ(window.RowCount(), 2);
  ASSERT_TRUE(window.SettleSavedTargets());
  EXPECT_EQ(window.CountLines("已加载监控项: a -> localhost "), 1u);
  EXPECT_EQ(window.CountLines("已加载监控项: b -> LocalHost "), 1u);
  EXPECT_EQ(form.Monitor().GetAllStatistics().size(), 1u);
}

// A value that cannot be converted rejects the whole file: the entries before the bad one get no
// row either.
TEST_F(Startup, ConversionFailureShowsTheMessageNamingTheCopyAndAddsNoRow) {
  window.WriteConfig(R"([
    {"memo": "1", "hostname": "127.0.0.1"},
    {"memo": "2", "hostname": "127.0.0.2"},
    {"memo": "3", "hostname": "127.0.0.3", "frequency": "often"},
    {"memo": "4", "hostname": "127.0.0.4"}])");
  TForm1& form = window.Open();
  ASSERT_EQ(Copies().size(), 1);
  EXPECT_EQ(window.Desktop.Messages,
            QStringList{"配置文件加载错误: 'often' is not a valid integer value\n原文件已保留为 " +
                        CopyPath(0)});
  EXPECT_EQ(window.RowCount(), 0);
  EXPECT_TRUE(form.Monitor().GetAllStatistics().empty());
}

// An existing file that could not be read is kept, byte for byte, before anything can write
// over it, and the user is told where; a later failure keeps its own copy.
TEST_F(Startup, UnreadableFileIsKeptBeforeItCanBeOverwritten) {
  // Cut off in the middle of an object, so the text is not complete JSON.
  const std::string junk =
      "\xEF\xBB\xBF[{\"memo\": \"lost?\", \"hostname\": \"127.0.0.1\"";  // cut off
  window.WriteFile("hostconfig.json", junk);
  window.Open();
  QStringList copies = Copies();
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(window.Desktop.Messages,
            QStringList{"配置文件加载错误: 文件内容不是完整的 JSON 文本（可能已损坏或被截断），"
                        "目标列表为空。\n原文件已保留为 " +
                        CopyPath(0)});
  EXPECT_EQ(window.RowCount(), 0);
  window.Close();
  // After closing, the main file holds the empty list while the copy still holds the user's
  // original bytes.
  EXPECT_EQ(window.ReadFile(copies[0].toStdString()), junk);
  EXPECT_EQ(window.ReadFile("hostconfig.json"), "\xEF\xBB\xBF[\r\n]");

  // This is complete JSON, but its top level is an object, so loading fails with a different
  // message.
  const std::string failing = "\xEF\xBB\xBF{\"not\": \"an array\"}";
  window.WriteFile("hostconfig.json", failing);
  // Clears the earlier message so the next check sees only the second failure's.
  window.Desktop.Messages.clear();
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(10));
  window.Open();
  copies = Copies();
  // The second failure adds its own copy and leaves the first one unchanged.
  ASSERT_EQ(copies.size(), 2);
  EXPECT_EQ(window.ReadFile(copies[0].toStdString()), junk) << "the earlier copy is kept";
  EXPECT_EQ(window.ReadFile(copies[1].toStdString()), failing);
  EXPECT_EQ(window.Desktop.Messages,
            QStringList{"配置文件加载错误: Invalid class typecast\n原文件已保留为 " + CopyPath(1)});
}

// An empty list and a zero-byte file both load without complaint, so neither is copied.
TEST_F(Startup, ReadableFilesAreNotCopied) {
  window.WriteConfig("[]");
  window.Open();
  window.Close();
  window.WriteFile("hostconfig.json", "");
  window.Open();
  EXPECT_TRUE(Copies().isEmpty());
}

TEST_F(Startup, WindowHasItsCaptionLayoutAndTabOrder) {
  TForm1& form = window.Open();
  EXPECT_EQ(form.windowTitle(), "Halvoro   -   halvoro.example");
  EXPECT_EQ(form.edtHost->text(), "127.0.0.1") << "the default host is loopback";
  EXPECT_EQ(form.ListGroup->currentText(), "密切关注");
  EXPECT_FALSE(form.CheckFloatChart->isChecked());
  EXPECT_TRUE(form.BtnAddEdit->isDefault());
  EXPECT_EQ(form.BtnAddEdit->text(), "添加 / 修改");
  EXPECT_EQ(form.BtnResetAllStatics->text(), "重置所有计数");
  EXPECT_EQ(form.Button2->text(), "项目主页");
  EXPECT_EQ(form.CheckFloatChart->text(), "显示动态图");
  // These are exact pixel rectangles, so moving either widget fails the test.
  EXPECT_EQ(form.edtHost->geometry(), QRect(8, 24, 146, 20));
  EXPECT_EQ(form.BtnAddEdit->geometry(), QRect(535, 22, 98, 25));
  QList<QWidget*> order;
  order << form.edtHost << form.edtMemo << form.ListGroup << form.BtnAddEdit
        << form.BtnResetAllStatics << form.lvStatistics << form.CheckFloatChart << form.Button2;
  // Tab moves focus only in a shown, active window, so the test waits for activation before
  // pressing any key.
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.edtHost->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form.edtHost);
  // Pressing Tab once fewer than there are widgets walks from edtHost to the last widget in the
  // list.
  for (int i = 0; i + 1 < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    // Focus may land on a child of the expected widget, and that counts as reaching it.
    EXPECT_TRUE(now == order[i + 1] || order[i + 1]->isAncestorOf(now))
        << "tab step " << i << " lands on " << (now ? now->metaObject()->className() : "nothing");
  }
}

}  // namespace

namespace {

// The requirement is checked in SetUp, so every test in this suite carries it.
class ProbeRights : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
  TWindowFixture window;
};

// Without the rights to open either kind of ICMP socket every probe would fail in silence: the
// user is told once what is wrong and the one remedy that works on this machine.
TEST_F(ProbeRights, MissingRightsAreExplainedOnceWithTheCapabilityForThisProgram) {
  // With the ping group range closed, and raw sockets refused inside the scope below, neither kind
  // of ICMP socket can be opened.
  SetPingGroupRange(false);
  TForm1& form = window.Open();
  {
    TScopedNoRawSockets noRaw;
    form.WarnIfProbesCannotRun();
  }
  ASSERT_EQ(window.Desktop.Messages.size(), 1);
  const QString message = window.Desktop.Messages[0];
  // The setcap line must stand on its own line, indented by four spaces, and name this fixture's
  // executable.
  EXPECT_TRUE(message.contains("\n    sudo setcap cap_net_raw+ep " +
                               QString::fromStdString(window.Directory.File("halvoro")) + "\n"))
      << message.toStdString();
  // The kernel setting is not offered while the executable has no capability.
  EXPECT_FALSE(message.contains("ping_group_range")) << message.toStdString();
  // The message carries the error text of the failed socket attempt.
  EXPECT_TRUE(message.contains("Operation not permitted")) << message.toStdString();
}

// The user gave the executable the capability, but it did not reach the process: offering the
// same line again would help nobody.
TEST_F(ProbeRights, ACapabilityThatDidNotTakeEffectLeadsToTheKernelSetting) {
  // The file is written empty only so that it exists to carry the attribute.
  const std::string executable = window.Directory.File("halvoro");
  window.WriteFile("halvoro", "");
  // Builds a revision-2 file capability with CAP_NET_RAW permitted and the effective flag set, as
  // setcap cap_net_raw+ep would.
  vfs_cap_data capability{};
  capability.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  capability.data[0].permitted = 1u << CAP_NET_RAW;
  // XATTR_CAPS_SZ_2 is the size of the revision-2 record; if the call fails, the errno text
  // explains why.
  ASSERT_EQ(::setxattr(executable.c_str(), "security.capability", &capability, XATTR_CAPS_SZ_2, 0),
            0)
      << std::strerror(errno);
  SetPingGroupRange(false);
  TForm1& form = window.Open();
  {
    TScopedNoRawSockets noRaw;
    form.WarnIfProbesCannotRun();
  }
  ASSERT_EQ(window.Desktop.Messages.size(), 1);
  const QString message = window.Desktop.Messages[0];
  // Since the capability is on the file but the process still cannot open raw sockets, the message
  // offers the sysctl line covering every group id.
  EXPECT_TRUE(message.contains("\n    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"))
      << message.toStdString();
  EXPECT_FALSE(message.contains("setcap")) << message.toStdString();
}

// Either kind of socket on its own is enough: datagram sockets with the range open while raw
// sockets are blocked, then raw sockets once the scope ends with the range closed.
TEST_F(ProbeRights, NothingIsSaidWhenProbesCanRun) {
  SetPingGroupRange(true);
  TForm1& form = window.Open();
  {
    TScopedNoRawSockets noRaw;  // datagram sockets are enough
    form.WarnIfProbesCannotRun();
  }
  SetPingGroupRange(false);
  form.WarnIfProbesCannotRun();  // raw sockets are enough
  EXPECT_TRUE(window.Desktop.Messages.isEmpty());
}

}  // namespace
