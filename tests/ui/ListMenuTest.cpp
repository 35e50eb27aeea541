// The row menu's items for the whole list: bulk add of pasted lines, import and export of the
// targets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <condition_variable>
#include <map>
#include <mutex>

#include "BulkAddDialog.h"
#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "ListMenu.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"
#include "WriteCounter.h"

namespace {

// Names as a name server would answer them, without one; "slow.example" answers only once
// released. Threads the dialog left behind may ask after the test: the state outlives it.
struct TFakeNames {
  // Guards every field below, which resolver threads and the test thread share.
  std::mutex Lock;
  std::condition_variable Changed;
  bool Released = false;
  // Counts calls for slow.example; it is raised before the call starts waiting.
  int SlowAsked = 0;
  // Only these two hosts resolve; any other name yields an empty list, which the tests expect to
  // be refused as unresolvable.
  std::map<std::string, std::vector<std::string>> Answers{{"localhost", {"127.0.0.1"}},
                                                          {"gw.example", {"192.0.2.200"}}};

  // The returned function keeps its own shared_ptr, so the state stays alive as long as any copy
  // of the function does, even after the fixture is gone.
  static TResolveFunction Function(const std::shared_ptr<TFakeNames>& names) {
    return [names](const std::string& host) -> std::vector<std::string> {
      std::unique_lock<std::mutex> hold(names->Lock);
      if (host == "slow.example") {
        ++names->SlowAsked;
        names->Changed.notify_all();
        // Notifying before waiting lets a watcher see SlowAsked change; the call then blocks until
        // Release.
        names->Changed.wait(hold, [&] { return names->Released; });
        return {"192.0.2.201"};
      }
      const auto found = names->Answers.find(host);
      return found == names->Answers.end() ? std::vector<std::string>{} : found->second;
    };
  }
  // Sets the flag under the lock and wakes every waiter; calling it again changes nothing.
  void Release() {
    std::lock_guard<std::mutex> hold(Lock);
    Released = true;
    Changed.notify_all();
  }
};

std::string Describe(const THostConfig& e) {
  return e.Memo() + "|" + e.HostName() + "|" + std::to_string(e.SendFrequency()) + "|" +
         std::to_string(e.Delay()) + "|" + (e.Notify() ? "true" : "false") + "|" + e.GroupName();
}

std::vector<std::string> Entries(const THostConfigManager& manager) {
  std::vector<std::string> out;
  for (const THostConfig* e : manager.GetAll()) out.push_back(Describe(*e));
  return out;
}

// Loads the saved file into a fresh manager, so comparisons check what reached the disk rather
// than what is in memory.
std::vector<std::string> EntriesOnDisk(const std::string& path) {
  THostConfigManager saved;
  saved.LoadFromFile(path);
  return Entries(saved);
}

// Returns the header of the group whose GroupID matches the row's, or an empty string when none
// does.
QString GroupOfRow(TForm1& form, int row) {
  const TStatisticsModel& items = form.lvStatistics->Items();
  for (const TListGroup& group : items.Groups()) {
    if (group.GroupID == items.Row(row).GroupID) return group.Header;
  }
  return {};
}

QStringList Column(const QTreeWidget& tree, int column) {
  QStringList out;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) out << tree.topLevelItem(i)->text(column);
  return out;
}

class ListMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    window.WriteConfig(
        R"([{"memo": "本机", "hostname": "127.0.0.1", "notify": true, "groupname": "本地"}])");
    form = &window.Open();
    form->show();
    menu = std::make_unique<TListMenu>(*form, window.Desktop, TFakeNames::Function(names));
    ASSERT_TRUE(window.SettleSavedTargets());
  }
  // The slow resolver is released before the menu goes, so no thread stays blocked on
  // slow.example.
  void TearDown() override {
    names->Release();
    menu.reset();
  }

  // Opens the dialog, pastes, checks and waits for the names.
  TBulkAddDialog& Paste(const QString& lines) {
    menu->BulkAdd->trigger();
    TBulkAddDialog* dialog = menu->Dialog();
    EXPECT_NE(dialog, nullptr);
    dialog->Lines->setPlainText(lines);
    dialog->CheckButton->click();
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // reference.
    EXPECT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !dialog->Resolving(); }));
    return *dialog;
  }

  TWindowFixture window;
  std::shared_ptr<TFakeNames> names = std::make_shared<TFakeNames>();
  TForm1* form = nullptr;
  std::unique_ptr<TListMenu> menu;
};

// The three items follow OutageLogItem and a separator and end the menu, while N1 stays first and
// N9 at index 10.
TEST_F(ListMenu, ItemsComeLastAfterASeparatorWithShortcuts) {
  const QList<QAction*> actions = form->PopupMenu1->actions();
  const qsizetype outage = actions.indexOf(form->OutageLogItem);
  ASSERT_EQ(actions.size(), outage + 5);
  EXPECT_TRUE(actions[outage + 1]->isSeparator());
  EXPECT_EQ(actions[outage + 2], menu->BulkAdd);
  EXPECT_EQ(actions[outage + 3], menu->ImportTargets);
  EXPECT_EQ(actions[outage + 4], menu->ExportTargets);
  EXPECT_EQ(menu->BulkAdd->text(), "批量添加…");
  EXPECT_EQ(menu->ImportTargets->text(), "导入目标…");
  EXPECT_EQ(menu->ExportTargets->text(), "导出目标…");
  // The designed items keep their places.
  EXPECT_EQ(actions.indexOf(form->N1), 0);
  EXPECT_EQ(actions.indexOf(form->N9), 10);
  // The shortcuts belong to the window, so they work with the menu closed.
  for (QAction* item : {menu->BulkAdd, menu->ImportTargets, menu->ExportTargets}) {
    EXPECT_FALSE(item->shortcut().isEmpty());
    // Added to the form itself, so the shortcut works with the menu closed.
    EXPECT_TRUE(form->actions().contains(item));
  }
  EXPECT_EQ(menu->BulkAdd->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
}

TEST_F(ListMenu, BulkAddAddsEveryAcceptedTargetWithOneSaveAndListsTheRefusals) {
  TWriteCounter writes(window.Directory.File(""));
  TBulkAddDialog& dialog =
      Paste(QStringLiteral("127.0.0.1\n"
                           "192.0.2.0/29,边缘,机房\n"
                           "localhost,本机名\n"
                           "bad host\n"
                           "192.0.2.3\n"
                           "10.0.0.0/21\n"
                           "nowhere.example\n"));
  EXPECT_EQ(Column(*dialog.Accepted, 0),
            QStringList({"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5",
                         "192.0.2.6", "localhost"}));
  // Column 3 shows the address localhost resolved to.
  EXPECT_EQ(Column(*dialog.Accepted, 3).last(), "127.0.0.1");
  // Refusals are listed by their line number in the pasted text.
  EXPECT_EQ(Column(*dialog.Refused, 0), QStringList({"1", "4", "5", "6", "7"}));
  EXPECT_EQ(Column(*dialog.Refused, 2),
            QStringList({"与已有目标重复", "格式不正确", "与第 2 行重复",
                         "范围过大（最多 1024 个地址）", "无法解析主机名"}));
  EXPECT_EQ(dialog.Summary->text(), "将添加 7 个目标，5 项不添加（其中重复 2 项）。");
  EXPECT_EQ(writes.Count("hostconfig.json"), 0);  // nothing is added before the user says so

  int added = -1;
  QObject::connect(&dialog, &TBulkAddDialog::Added,
                   [&](int count, const TTargetBatch&) { added = count; });
  dialog.AddButton->click();
  EXPECT_EQ(added, 7);
  // All seven targets reach the file in a single save.
  EXPECT_EQ(writes.Count("hostconfig.json"), 1);

  ASSERT_EQ(window.RowCount(), 8);
  // A range entry's memo is the given memo, a space and the address.
  EXPECT_EQ(window.RowTexts(1).mid(0, 2), QStringList({"边缘 192.0.2.1", "192.0.2.1"}));
  EXPECT_EQ(GroupOfRow(*form, 1), "机房");
  EXPECT_EQ(window.RowTexts(7).mid(0, 2), QStringList({"本机名", "localhost"}));
  EXPECT_EQ(GroupOfRow(*form, 7), "密切关注");  // the input strip's group
  const std::vector<std::string> saved = EntriesOnDisk(window.ConfigPath());
  ASSERT_EQ(saved.size(), 8u);
  // Fields the line leaves out take 1000, 1000 and notify true.
  EXPECT_EQ(saved[1], "边缘 192.0.2.1|192.0.2.1|1000|1000|true|机房");
  EXPECT_EQ(saved[7], "本机名|localhost|1000|1000|true|密切关注");
  EXPECT_EQ(Entries(*form->Manager), saved);
  EXPECT_TRUE(form->ListGroup->findText("机房") >= 0);

  // They probe as added targets do, and their figures reach their rows and the feeds.
  window.Echo->Answer("192.0.2.6", std::chrono::milliseconds(0));
  ASSERT_NE(form->Monitor().FindThread("localhost"), nullptr);
  EXPECT_EQ(form->Monitor().FindThread("localhost")->IP(), "127.0.0.1");
  EXPECT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form->AlertStates().State("192.0.2.6") == TAlertState::Normal; }));
  EXPECT_EQ(window.RowImage(6), 1);
  EXPECT_TRUE(window.Desktop.Messages.isEmpty())
      << window.Desktop.Messages.join('\n').toStdString();
}

TEST_F(ListMenu, ALargeNetworkIsAddedInOneStep) {
  TWriteCounter writes(window.Directory.File(""));
  TBulkAddDialog& dialog = Paste(QStringLiteral("10.20.0.0/22,段"));
  // A /22 holds 1024 addresses; without network and broadcast that leaves 1022, plus the existing
  // target makes 1023 rows, still written in one save.
  EXPECT_EQ(dialog.Accepted->topLevelItemCount(), 1022);
  dialog.AddButton->click();
  EXPECT_EQ(window.RowCount(), 1023);
  EXPECT_EQ(form->Manager->GetAll().size(), 1023u);
  EXPECT_EQ(writes.Count("hostconfig.json"), 1);
}

TEST_F(ListMenu, ResolvingLeavesTheWindowAnsweringAndCancelLeavesTheListAsItWas) {
  const std::string before = window.ReadFile("hostconfig.json");
  menu->BulkAdd->trigger();
  TBulkAddDialog* dialog = menu->Dialog();
  ASSERT_NE(dialog, nullptr);
  // slow.example blocks until released, so resolution stays running while the test watches the
  // window.
  dialog->Lines->setPlainText("192.0.2.9\nslow.example\ngw.example");
  dialog->CheckButton->click();
  EXPECT_TRUE(dialog->Resolving());
  EXPECT_TRUE(dialog->Progress->isVisible());
  EXPECT_FALSE(dialog->AddButton->isEnabled());
  // Meanwhile the window goes on probing and painting its rows.
  window.Echo->Answer("127.0.0.1", std::chrono::milliseconds(0));
  EXPECT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return window.RowImage(0) == 1; }));
  // One line finished while slow.example keeps resolution going.
  EXPECT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return dialog->Progress->value() == 1; }));
  EXPECT_TRUE(dialog->Resolving());

  // Stop: back to the lines, nothing to add.
  dialog->StopButton->click();
  EXPECT_FALSE(dialog->Resolving());
  EXPECT_FALSE(dialog->AddButton->isEnabled());
  EXPECT_EQ(dialog->Summary->text(), "已停止，未添加任何目标。");

  // And the dialog's cancel while resolving again.
  dialog->CheckButton->click();
  EXPECT_TRUE(dialog->Resolving());
  dialog->CancelButton->click();
  // The blocked resolver is released and events run for 200 ms so the cancelled dialog can go; the
  // list, the manager, the workers and the saved file must then be as before.
  names->Release();
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(200));
  EXPECT_EQ(menu->Dialog(), nullptr);
  EXPECT_EQ(window.RowCount(), 1);
  EXPECT_EQ(form->Manager->GetAll().size(), 1u);
  EXPECT_EQ(form->Monitor().FindThread("192.0.2.9"), nullptr);
  EXPECT_EQ(window.ReadFile("hostconfig.json"), before);
}

TEST_F(ListMenu, LinesChangedAfterTheCheckMustBeCheckedAgain) {
  TBulkAddDialog& dialog = Paste("192.0.2.10");
  EXPECT_TRUE(dialog.AddButton->isEnabled());
  // Any edit after the check disables Add until the lines are checked again.
  dialog.Lines->appendPlainText("192.0.2.11");
  EXPECT_FALSE(dialog.AddButton->isEnabled());
  dialog.AddClick();  // not checked: nothing happens
  EXPECT_EQ(window.RowCount(), 1);
}

TEST_F(ListMenu, ImportMergesAnotherInstallationsListAndCountsTheDuplicates) {
  window.WriteFile("other.json",
                   "\xEF\xBB\xBF"
                   R"([{"memo": "本机", "hostname": "127.0.0.1"},
                       {"memo": "网关", "hostname": "gw.example", "frequency": 5000,
                        "delay": 800, "notify": false, "groupname": "外部"},
                       {"memo": "again", "hostname": "GW.EXAMPLE"},
                       {"memo": "lost", "hostname": "nowhere.example"}])");
  // The fake open dialog returns this path; left unset it acts as a cancelled dialog.
  window.Desktop.OpenAnswer = QString::fromStdString(window.Directory.File("other.json"));
  TWriteCounter writes(window.Directory.File(""));
  menu->ImportTargets->trigger();
  EXPECT_EQ(window.Desktop.OpenDialogs, QStringList{"导入目标"});
  TBulkAddDialog* dialog = menu->Dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !dialog->Resolving(); }));
  dialog->AddButton->click();

  EXPECT_EQ(writes.Count("hostconfig.json"), 1);
  EXPECT_EQ(EntriesOnDisk(window.ConfigPath()),
            std::vector<std::string>(
                {"本机|127.0.0.1|1000|1000|true|本地", "网关|gw.example|5000|800|false|外部"}));
  EXPECT_EQ(form->Monitor().FindThread("gw.example")->IP(), "192.0.2.200");
  EXPECT_EQ(window.Desktop.Messages,
            QStringList{"已从 other.json 导入 1 个目标。\n跳过重复的目标 2 个。\n"
                        "另有 1 项格式不正确或无法解析，未导入。"});
}

// The texts hold quotes, commas, a CRLF, a leading '=' or quote, padding blanks, an empty group
// and an IPv6 host; exported to CSV and imported by a second window, every entry must come back
// identical in memory and on disk.
TEST_F(ListMenu, ExportedTargetsImportBackWithTheirAwkwardTexts) {
  THostConfigManager awkward;
  awkward.Add(std::make_unique<THostConfig>("说 \"你好\", 然后\r\n换行", "192.0.2.21", 2000, 700,
                                            false, "机房, 一层"));
  awkward.Add(std::make_unique<THostConfig>("=1+1", "192.0.2.22", 1000, 1000, true, "'引号"));
  awkward.Add(std::make_unique<THostConfig>(" 空格 ", "2001:db8::22", 1000, 1000, true, ""));
  window.WriteFile("awkward.json", awkward.SaveToBytes());
  window.Desktop.OpenAnswer = QString::fromStdString(window.Directory.File("awkward.json"));
  menu->ImportTargets->trigger();
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !menu->Dialog()->Resolving(); }));
  menu->Dialog()->AddButton->click();
  const std::vector<std::string> mine = Entries(*form->Manager);
  ASSERT_EQ(mine.size(), 4u);

  window.Desktop.SaveAnswer = QString::fromStdString(window.Directory.File("targets.csv"));
  menu->ExportTargets->trigger();
  EXPECT_EQ(window.Desktop.SaveDialogs, QStringList{"导出目标"});
  const std::string csv = window.ReadFile("targets.csv");
  // The CSV starts with a byte order mark and a fixed header ended by CRLF.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFhost,memo,group,interval,timeout,notify\r\n"));

  // Another installation reads it back.
  TWindowFixture other;
  TForm1& second = other.Open();
  TListMenu otherMenu(second, other.Desktop, TFakeNames::Function(names));
  other.Desktop.OpenAnswer = window.Desktop.SaveAnswer;
  otherMenu.ImportTargets->trigger();
  ASSERT_NE(otherMenu.Dialog(), nullptr);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !otherMenu.Dialog()->Resolving(); }));
  otherMenu.Dialog()->AddButton->click();
  EXPECT_EQ(Entries(*second.Manager), mine);
  EXPECT_EQ(EntriesOnDisk(other.ConfigPath()), mine);
  EXPECT_EQ(other.Desktop.Messages, QStringList{"已从 targets.csv 导入 4 个目标。"});
}

// A cancelled open dialog shows no message, unparsable JSON and a missing file each show one, and
// none of them opens a dialog or adds a row.
TEST_F(ListMenu, ImportSaysWhatItCannotRead) {
  menu->ImportTargets->trigger();  // the open dialog cancelled
  EXPECT_EQ(menu->Dialog(), nullptr);
  window.WriteFile("broken.json", "[{\"hostname\": ");
  window.Desktop.OpenAnswer = QString::fromStdString(window.Directory.File("broken.json"));
  menu->ImportTargets->trigger();
  EXPECT_EQ(menu->Dialog(), nullptr);
  window.Desktop.OpenAnswer = QString::fromStdString(window.Directory.File("missing.csv"));
  menu->ImportTargets->trigger();
  ASSERT_EQ(window.Desktop.Messages.size(), 2);
  EXPECT_EQ(window.Desktop.Messages[0],
            "无法导入 " + QString::fromStdString(window.Directory.File("broken.json")) +
                ": 文件不是可识别的目标列表");
  EXPECT_TRUE(window.Desktop.Messages[1].startsWith("无法打开文件 "));
  EXPECT_EQ(window.RowCount(), 1);
}

// A list that may not be saved in this run (a FIFO stood in the file's place at start-up): the
// targets are not kept half added.
TEST(ListMenuSaveFailure, KeepsNoneOfTheTargets) {
  TWindowFixture window;
  // The FIFO is created at the config path before the window opens.
  ASSERT_EQ(::mkfifo(window.ConfigPath().c_str(), 0600), 0);
  TForm1& form = window.Open();
  auto names = std::make_shared<TFakeNames>();
  TListMenu menu(form, window.Desktop, TFakeNames::Function(names));
  // Cleared so that only messages caused by the add are counted.
  window.Desktop.Messages.clear();
  menu.BulkAdd->trigger();
  TBulkAddDialog* dialog = menu.Dialog();
  ASSERT_NE(dialog, nullptr);
  // The range line gives three addresses, .40 to .42, which are added together with gw.example.
  dialog->Lines->setPlainText("192.0.2.40-42\ngw.example");
  dialog->Check();
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !dialog->Resolving(); }));
  dialog->AddClick();
  // After the failed save no row, manager entry or worker may remain for any target of the batch.
  EXPECT_EQ(window.RowCount(), 0);
  EXPECT_TRUE(form.Manager->GetAll().empty());
  for (const char* host : {"192.0.2.40", "192.0.2.42", "gw.example"}) {
    EXPECT_EQ(form.Monitor().FindThread(host), nullptr) << host;
  }
  ASSERT_EQ(window.Desktop.Messages.size(), 1);
  EXPECT_TRUE(window.Desktop.Messages[0].startsWith("添加失败，目标未保存：配置文件未保存: "))
      << window.Desktop.Messages[0].toStdString();
}

}  // namespace
