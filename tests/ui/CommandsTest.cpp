// The user's commands: add and edit, the input boxes, presses on the list and the row menu.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "PrivateNetwork.h"
#include "ScopedConditions.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

// The six saved fields in the order THostConfig gives them. The defaulted == makes every field
// count, and comparing vectors of these also checks the order of entries.
struct TSavedEntry {
  std::string Memo, host;
  int32_t Frequency, Delay;
  bool Notify;
  std::string group;
  bool operator==(const TSavedEntry&) const = default;
};

// Lets gtest print entries readably when an expectation fails.
std::ostream& operator<<(std::ostream& out, const TSavedEntry& e) {
  return out << "{" << e.Memo << ", " << e.host << ", " << e.Frequency << ", " << e.Delay << ", "
             << e.Notify << ", " << e.group << "}";
}

// Keeps the manager's own order from GetAll().
std::vector<TSavedEntry> EntriesOf(THostConfigManager& manager) {
  std::vector<TSavedEntry> out;
  for (const THostConfig* c : manager.GetAll()) {
    out.push_back(
        {c->Memo(), c->HostName(), c->SendFrequency(), c->Delay(), c->Notify(), c->GroupName()});
  }
  return out;
}

// Reads the file back through a fresh THostConfigManager, so the check is on what was written to
// disk, not on what the window's manager holds.
std::vector<TSavedEntry> EntriesOnDisk(const std::string& path) {
  THostConfigManager saved;
  saved.LoadFromFile(path);
  return EntriesOf(saved);
}

// What a row shows: its caption, its host and the header of its group.
struct TRowView {
  QString Caption, host, group;
  bool operator==(const TRowView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRowView& r) {
  return out << "{" << r.Caption.toStdString() << ", " << r.host.toStdString() << ", "
             << r.group.toStdString() << "}";
}

std::vector<TRowView> RowsOf(TForm1& form) {
  const TStatisticsModel& items = form.lvStatistics->Items();
  std::vector<TRowView> out;
  for (int i = 0; i < items.Count(); ++i) {
    QString group;
    for (const auto& g : items.Groups()) {
      // A row whose GroupID matches no group is left with an empty group. If several groups
      // matched, the last one would win.
      if (g.GroupID == items.Row(i).GroupID) group = g.Header;
    }
    out.push_back({items.Row(i).Caption, items.Row(i).Host, group});
  }
  return out;
}

// Rows and Entries are the expected state after the command. FileUnchanged asks for a
// byte-for-byte unchanged file instead of a read-back comparison.
struct TAddEditCase {
  const char* Name;
  const char* Config;      // hostconfig.json at start-up
  const char* HostsLater;  // hosts file lines laid over /etc/hosts before the command, or null
  QString host, Memo, group;
  bool FailureMessage;
  std::vector<TRowView> Rows;
  std::vector<TSavedEntry> Entries;
  bool FileUnchanged;
};

// A name other than localhost goes to the resolver, which only the private network points at a
// name server of the tests' own.
bool NeedsResolver(const TAddEditCase& c) {
  // A case that lays a hosts file over /etc/hosts always involves name resolution.
  if (c.HostsLater) return true;
  const std::string host = c.host.toStdString();
  // in6_addr is large enough for either family, so one buffer serves both inet_pton calls.
  in6_addr address{};
  return c.host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0 &&
         inet_pton(AF_INET, host.c_str(), &address) != 1 &&
         inet_pton(AF_INET6, host.c_str(), &address) != 1;
}

class AddOrEdit : public ::testing::TestWithParam<TAddEditCase> {
 protected:
  void SetUp() override {
    // Cases built only from literal addresses or localhost therefore run without the private
    // network.
    if (NeedsResolver(GetParam())) REQUIRE_PRIVATE_NETWORK();
  }
  TWindowFixture window;
};

TEST_P(AddOrEdit, ChangesMonitorEntriesRowsAndFileTogether) {
  const TAddEditCase& c = GetParam();
  window.WriteConfig(c.Config);
  TForm1& form = window.Open();
  form.show();
  // Makes the window active, so the final check that focus sits in the host box can hold.
  QApplication::setActiveWindow(&form);
  // Saved names resolve in the background; the command comes once they have.
  if (!c.HostsLater) {
    ASSERT_TRUE(window.SettleSavedTargets());
  } else {
    // The saved name's first try must have failed before the name becomes known; a try still
    // running then would register the saved entry's worker during the command.
    ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
      for (const std::string& line : window.Lines())
        if (line.rfind("目标添加失败: " + c.host.toStdString(), 0) == 0) return true;
      return false;
    }));
  }
  // The file is read before the hosts file is laid over and before the command, so FileUnchanged
  // compares against the state that existed before either.
  const std::string before = window.ReadFile("hostconfig.json");
  std::unique_ptr<TScopedHostsFile> hosts;
  // Held until the end of the test, so the name stays resolvable through every check that follows.
  if (c.HostsLater) hosts = std::make_unique<TScopedHostsFile>(c.HostsLater);

  form.edtHost->setText(c.host);
  form.edtMemo->setText(c.Memo);
  form.ListGroup->setEditText(c.group);
  form.BtnAddEditClick();

  EXPECT_EQ(window.Desktop.Messages,
            c.FailureMessage ? QStringList{"添加失败，请检查输入！"} : QStringList{});
  EXPECT_EQ(RowsOf(form), c.Rows);
  EXPECT_EQ(EntriesOf(*form.Manager), c.Entries);
  if (c.FileUnchanged) {
    EXPECT_EQ(window.ReadFile("hostconfig.json"), before);
  } else {
    // The file must already match the manager's entries right after the click, with nothing else
    // having run in between.
    EXPECT_EQ(EntriesOnDisk(window.ConfigPath()), c.Entries) << "saved at once";
  }
  // The group is expected to be listed even in the refused case, where "Fresh group" gets no row.
  EXPECT_NE(form.ListGroup->findText(c.group), -1) << "the group is listed in every case";
  if (!c.FailureMessage) {
    // The worker is looked up by the host as typed, for example "LOCALHOST" in the case whose
    // saved entry says localhost, and it must carry the new memo.
    const TMonitorThread* thread = form.Monitor().FindThread(c.host.toStdString());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->Note(), c.Memo.toStdString());
  }
  // After the command, the whole host box text is selected and focus is in the host box, whether
  // the command succeeded or failed.
  EXPECT_EQ(form.edtHost->selectedText(), form.edtHost->text()) << "host box text selected";
  EXPECT_EQ(QApplication::focusWidget(), form.edtHost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddOrEdit,
    ::testing::Values(
        TAddEditCase{"NewHost",
                     "[]",
                     nullptr,
                     "198.18.0.9",
                     "新主机",
                     "G",
                     false,
                     {{"新主机", "198.18.0.9", "G"}},
                     {{"新主机", "198.18.0.9", 1000, 1000, true, "G"}},
                     false},
        TAddEditCase{"HostMonitoredUnderAnotherCaseIsEdited",
                     R"([{"memo": "old", "hostname": "localhost", "frequency": 5000,
                         "delay": 700, "notify": false, "groupname": "A"}])",
                     nullptr,
                     "LOCALHOST",
                     "new",
                     "B",
                     false,
                     {{"new", "localhost", "B"}},
                     {{"new", "localhost", 5000, 700, false, "B"}},
                     false},
        TAddEditCase{"UnresolvableHostIsTakenBack",
                     R"([{"memo": "keep", "hostname": "127.0.0.1", "frequency": 60000}])",
                     nullptr,
                     "nowhere.invalid",
                     "x",
                     "Fresh group",
                     true,
                     {{"keep", "127.0.0.1", "关注"}},
                     {{"keep", "127.0.0.1", 60000, 1000, false, "关注"}},
                     true},
        TAddEditCase{
            "EditChangesEveryRowOfTheHost",
            R"([{"memo": "a", "hostname": "localhost", "frequency": 5000, "delay": 700,
                         "notify": false, "groupname": "A"},
                        {"memo": "b", "hostname": "LocalHost", "frequency": 6000,
                         "groupname": "A"},
                        {"memo": "c", "hostname": "127.0.0.1", "frequency": 60000,
                         "groupname": "A"}])",
            nullptr,
            "localhost",
            "both",
            "B",
            false,
            {{"both", "localhost", "B"}, {"both", "LocalHost", "B"}, {"c", "127.0.0.1", "A"}},
            {{"both", "localhost", 5000, 700, false, "B"},
             {"b", "LocalHost", 6000, 1000, false, "A"},
             {"c", "127.0.0.1", 60000, 1000, false, "A"}},
            false},
        TAddEditCase{"HostWithAnEntryButNoWorkerGetsASecondEntry",
                     R"([{"memo": "then", "hostname": "late.halvoro.test", "frequency": 60000,
                         "notify": false, "groupname": "A"}])",
                     "198.18.0.60 late.halvoro.test\n",
                     "late.halvoro.test",
                     "now",
                     "A",
                     false,
                     {{"then", "late.halvoro.test", "A"}, {"now", "late.halvoro.test", "A"}},
                     {{"then", "late.halvoro.test", 60000, 1000, false, "A"},
                      {"now", "late.halvoro.test", 1000, 1000, true, "A"}},
                     false}),
    [](const auto& info) { return std::string(info.param.Name); });

class Commands : public ::testing::Test {
 protected:
  // Writes the config, opens and shows the window, and makes it active, so typed keys and focus go
  // to its boxes.
  TForm1& OpenWith(const char* config) {
    window.WriteConfig(config);
    TForm1& form = window.Open();
    form.show();
    QApplication::setActiveWindow(&form);
    return form;
  }
  // The centre of a row's cell in the list's viewport.
  static QPoint CellCentre(TForm1& form, int item, int column) {
    // visualRect works in viewport coordinates with scrolling applied, so the point lands where
    // the cell is drawn.
    return form.lvStatistics->visualRect(form.lvStatistics->Items().IndexOfItem(item, column))
        .center();
  }
  TWindowFixture window;
};

// One IPv4 and one IPv6 loopback target in two groups; row 1 is "::1" in group B.
const char* const kTwoTargets = R"([
  {"memo": "first", "hostname": "127.0.0.1", "frequency": 60000, "groupname": "A"},
  {"memo": "second", "hostname": "::1", "frequency": 60000, "groupname": "B"}])";

TEST_F(Commands, TypingInTheHostBoxOverwritesTheMemoBox) {
  TForm1& form = OpenWith("[]");
  form.edtMemo->setText("typed first");
  form.edtHost->clear();
  QTest::keyClicks(form.edtHost, "gw");
  // The memo box follows the host box on each edit, discarding what had been typed into it.
  EXPECT_EQ(form.edtMemo->text(), "gw");
  QTest::keyClick(form.edtHost, Qt::Key_Backspace);
  EXPECT_EQ(form.edtMemo->text(), "g") << "at every keystroke";
}

TEST_F(Commands, EnterInTheHostOrMemoBoxPressesAddOrEdit) {
  TForm1& form = OpenWith("[]");
  form.edtHost->setText("198.18.0.21");
  QTest::keyClick(form.edtHost, Qt::Key_Return);
  form.edtHost->setText("198.18.0.22");
  form.edtMemo->setText("by memo");
  QTest::keyClick(form.edtMemo, Qt::Key_Return);
  ASSERT_EQ(window.RowCount(), 2);
  // Row 1 comes from Return in the memo box, so it carries that box's memo. Row 0 was added by
  // Return in the host box.
  EXPECT_EQ(window.RowTexts(1)[0], "by memo");
}

TEST_F(Commands, ClickOnARowFillsHostMemoAndGroup) {
  TForm1& form = OpenWith(kTwoTargets);
  // Clicks column 2 of row 1, not the caption, to show that any cell of the row selects it.
  QTest::mouseClick(form.lvStatistics->viewport(), Qt::LeftButton, {}, CellCentre(form, 1, 2));
  EXPECT_EQ(form.lvStatistics->Selected(), 1);
  EXPECT_EQ(form.edtHost->text(), "::1");
  EXPECT_EQ(form.edtMemo->text(), "second") << "the caption replaces the copied host";
  EXPECT_EQ(form.ListGroup->currentText(), "B");
}

struct TPressCase {
  const char* Name;
  Qt::MouseButton Button;
  // Column 11 is the delete cell; 12 stands for a point right of the last column.
  int Column;  // -1: below the rows
  bool Deletes;
};

class Press : public Commands, public ::testing::WithParamInterface<TPressCase> {};

TEST_P(Press, DeletesOnlyOnTheDeleteCell) {
  const TPressCase& c = GetParam();
  TForm1& form = OpenWith(kTwoTargets);
  // Columns 0 to 11 aim at the centre of row 1's cell. Columns -1 and 12 start 5 px above the
  // viewport's bottom at x=20, which is below both rows.
  QPoint at = c.Column >= 0 && c.Column < 12
                  ? CellCentre(form, 1, c.Column)
                  : QPoint(20, form.lvStatistics->viewport()->height() - 5);
  if (c.Column == 12) {  // on the row's line, past the last column
    // header()->length() is the total width of all sections, so 10 px more lies right of the last
    // column on row 1's line. The assertion keeps the point inside the viewport so the press still
    // reaches the list.
    at = QPoint(form.lvStatistics->header()->length() + 10, CellCentre(form, 1, 0).y());
    ASSERT_LT(at.x(), form.lvStatistics->viewport()->width());
  }
  QTest::mousePress(form.lvStatistics->viewport(), c.Button, {}, at);
  QTest::mouseRelease(form.lvStatistics->viewport(), c.Button, {}, at);

  // A deletion must show up in all four places together: the worker, the rows, the manager's
  // entries and, when deleted, the file.
  const bool gone = form.Monitor().FindThread("::1") == nullptr;
  EXPECT_EQ(gone, c.Deletes);
  EXPECT_EQ(window.RowCount(), c.Deletes ? 1 : 2);
  EXPECT_EQ(EntriesOf(*form.Manager).size(), c.Deletes ? 1u : 2u);
  if (c.Deletes) {
    EXPECT_EQ(EntriesOnDisk(window.ConfigPath()).size(), 1u);
    EXPECT_EQ(window.RowTexts(0)[0], "first");
  }
  EXPECT_TRUE(window.Desktop.Messages.isEmpty()) << "no question asked";
  // No popup either: even a right press below the rows opens no menu.
  EXPECT_TRUE(window.Desktop.Popups.isEmpty());
}

// Only the left and middle buttons on cell 11 delete. A right press, a press on another cell and a
// press outside the rows do nothing.
INSTANTIATE_TEST_SUITE_P(
    Cells, Press,
    ::testing::Values(TPressCase{"LeftOnDeleteCell", Qt::LeftButton, 11, true},
                      TPressCase{"MiddleOnDeleteCell", Qt::MiddleButton, 11, true},
                      TPressCase{"LeftOnMaximum", Qt::LeftButton, 10, false},
                      TPressCase{"LeftOnCaption", Qt::LeftButton, 0, false},
                      TPressCase{"LeftBelowTheRows", Qt::LeftButton, -1, false},
                      TPressCase{"LeftRightOfTheLastColumn", Qt::LeftButton, 12, false},
                      TPressCase{"RightBelowTheRows", Qt::RightButton, -1, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Scrolled to the right, a press goes by the cell the user sees. Counted from the unscrolled
// positions, the visible delete cell would read as an earlier column.
TEST_F(Commands, ScrolledListDeletesByTheCellUnderThePointer) {
  TForm1& form = OpenWith(kTwoTargets);
  // At 500 px wide the columns overflow and a horizontal scroll bar appears; the next assertion
  // checks that it can scroll.
  form.resize(500, 400);
  QScrollBar* scroll = form.lvStatistics->horizontalScrollBar();
  ASSERT_GT(scroll->maximum(), 0);
  scroll->setValue(scroll->maximum());
  QHeaderView* header = form.lvStatistics->header();
  const int y = CellCentre(form, 1, 0).y();

  // The handler is called directly with viewport coordinates. sectionViewportPosition gives a
  // column's left edge after scrolling.
  form.lvStatisticsMouseDown(Qt::LeftButton, header->sectionViewportPosition(10) + 5, y);
  EXPECT_EQ(window.RowCount(), 2) << "a press on column 10 never deletes";

  const int deleteX = header->sectionViewportPosition(11) + 10;
  // Proves the point lies left of where column 11 starts when unscrolled, so this press tells
  // apart the two ways of finding the column.
  ASSERT_LT(deleteX, header->sectionPosition(11)) << "unscrolled, this is an earlier column";
  form.lvStatisticsMouseDown(Qt::LeftButton, deleteX, y);
  EXPECT_EQ(window.RowCount(), 1);
  EXPECT_EQ(form.Monitor().FindThread("::1"), nullptr);
}

TEST_F(Commands, RightPressOpensTheMenuTitledWithTheRow) {
  TForm1& form = OpenWith(kTwoTargets);
  // The fake desktop's cursor is what the menu must open at, not the point pressed.
  window.Desktop.Cursor = QPoint(321, 654);
  QTest::mousePress(form.lvStatistics->viewport(), Qt::RightButton, {}, CellCentre(form, 1, 4));
  // Popups records each menu's title, which here is row 1's caption.
  ASSERT_EQ(window.Desktop.Popups, QStringList{"second"});
  EXPECT_EQ(window.Desktop.PopupPositions.front(), QPoint(321, 654));
  EXPECT_EQ(form.lvStatistics->Selected(), 1) << "the menu acts on the pressed row";
  EXPECT_EQ(window.RowCount(), 2);

  struct TItem {
    QAction* Action;
    const char* Caption;
    bool Enabled, Visible;
  };
  // Modify is shown but disabled, and the four move items are hidden.
  for (const TItem& item :
       {TItem{form.N2, "重置计数", true, true}, TItem{form.N4, "删除", true, true},
        TItem{form.N5, "修改", false, true}, TItem{form.IP1, "复制 IP", true, true},
        TItem{form.N6, "上移", true, false}, TItem{form.N7, "下移", true, false},
        TItem{form.N8, "置顶", true, false}, TItem{form.N9, "置底", true, false}}) {
    EXPECT_EQ(item.Action->text(), item.Caption);
    // Qt disables hidden actions itself, so only the shown ones tell their flag.
    if (item.Visible) {
      EXPECT_EQ(item.Action->isEnabled(), item.Enabled) << item.Caption;
    }
    EXPECT_EQ(item.Action->isVisible(), item.Visible) << item.Caption;
  }
  // N1 stays disabled, and N3 and N10 are the menu's separators.
  EXPECT_FALSE(form.N1->isEnabled());
  EXPECT_TRUE(form.N3->isSeparator());
  EXPECT_TRUE(form.N10->isSeparator());
}

TEST_F(Commands, MenuResetsDeletesAndCopies) {
  TForm1& form = OpenWith(kTwoTargets);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form.Monitor().GetStatistics("::1").Sent >= 1; }));
  // Puts one point on the chart, so the reset of a single target can be shown to leave the chart
  // alone.
  window.Chart().AppendChartPoint(5, {});
  form.lvStatistics->SetSelected(1);

  // Copy IP gives an empty string before a row's first update (see the next test), so this waits
  // for row 1's column 2 to get text.
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !window.RowTexts(1)[2].isEmpty(); }));
  form.IP1Click();
  EXPECT_EQ(window.Desktop.Clipboard, "::1");

  form.N2Click();
  EXPECT_EQ(form.Monitor().GetStatistics("::1").Sent, 0);
  // The other target's count is untouched, which shows the reset acts only on the selected row.
  EXPECT_GE(form.Monitor().GetStatistics("127.0.0.1").Sent, 1) << "one target only";
  EXPECT_EQ(window.Chart().PointCount(), 1) << "the chart is not touched";

  form.N4Click();
  EXPECT_EQ(form.Monitor().FindThread("::1"), nullptr);
  EXPECT_EQ(window.RowCount(), 1);
  EXPECT_EQ(EntriesOnDisk(window.ConfigPath()).size(), 1u);
}

TEST_F(Commands, CopyIpBeforeTheFirstUpdateIsEmpty) {
  TForm1& form = OpenWith(kTwoTargets);
  form.lvStatistics->SetSelected(0);
  form.IP1Click();  // events not processed: the row has had no update
  // The clipboard is written once even when there is nothing to copy.
  EXPECT_EQ(window.Desktop.ClipboardWrites, 1);
  EXPECT_EQ(window.Desktop.Clipboard, "");
}

TEST_F(Commands, MoveUpCrossesGroupsMovesTheEntryAndSaves) {
  TForm1& form = OpenWith(R"([
    {"memo": "a", "hostname": "127.0.0.1", "frequency": 60000, "groupname": "X"},
    {"memo": "b", "hostname": "127.0.0.2", "frequency": 60000, "groupname": "Y"},
    {"memo": "c", "hostname": "127.0.0.3", "frequency": 60000, "groupname": "X"}])");
  form.lvStatistics->SetSelected(2);
  // Moving c up passes b, which belongs to group Y, so c ends up in X's run as the second row.
  // Selection follows it to row 1, and the file takes the same order.
  form.N6Click();
  EXPECT_EQ(RowsOf(form),
            (std::vector<TRowView>{
                {"a", "127.0.0.1", "X"}, {"c", "127.0.0.3", "X"}, {"b", "127.0.0.2", "Y"}}));
  EXPECT_EQ(form.lvStatistics->Selected(), 1);
  const auto onDisk = EntriesOnDisk(window.ConfigPath());
  ASSERT_EQ(onDisk.size(), 3u);
  EXPECT_EQ(onDisk[1].host, "127.0.0.3");

  form.lvStatistics->SetSelected(0);
  // Moving the first row up changes nothing.
  form.N6Click();
  EXPECT_EQ(RowsOf(form)[0].host, "127.0.0.1") << "the first row stays first";
}

TEST_F(Commands, ResetAllRestartsEveryTargetAndEmptiesTheChart) {
  TForm1& form = OpenWith(kTwoTargets);
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return window.RowTexts(0)[6] != "0" && window.RowTexts(1)[6] != "0"; }));
  const QString sentBefore = window.RowTexts(0)[6];
  // Binds three points to the host "x". The reset must empty the points while the title keeps the
  // host.
  window.Chart().host = "x";
  window.Chart().BindData("x", {1, 2, 3});
  form.BtnResetAllStaticsClick();
  // Every target's sent count is 0 straight after the call, before any event is processed.
  for (const auto& stats : form.Monitor().GetAllStatistics()) EXPECT_EQ(stats.Sent, 0);
  EXPECT_EQ(window.Chart().PointCount(), 0);
  EXPECT_EQ(window.Chart().TitleText(), "x 网络状态");
  EXPECT_EQ(window.RowTexts(0)[6], sentBefore) << "rows keep their figures until the next update";
}

TEST_F(Commands, HomePageOpensOurOwnAddress) {
  TForm1& form = OpenWith("[]");
  // The URL goes through the desktop's OpenUrl, which the fixture records instead of opening a
  // browser.
  form.Button2Click();
  EXPECT_EQ(window.Desktop.OpenedUrls, QStringList{"https://halvoro.example/"});
}

}  // namespace
