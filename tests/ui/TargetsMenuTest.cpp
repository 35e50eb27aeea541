// Managing many targets from the row menu: the targets' settings (one or several at once), moves
// within a group and drags between groups, and several rows selected for delete and reset.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <memory>

#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "PrivateNetwork.h"
#include "StatisticsList.h"
#include "TargetSettingsDialog.h"
#include "TargetsMenu.h"
#include "WindowTestSupport.h"

namespace {

using namespace std::chrono_literals;

// One saved entry as read back from the file; the defaulted == compares all six fields, so each
// expectation checks a whole entry.
struct TSaved {
  std::string Memo, host;
  int32_t Frequency, Delay;
  bool Notify;
  std::string group;
  bool operator==(const TSaved&) const = default;
};

// Lets a failed expectation print the entries it compared.
std::ostream& operator<<(std::ostream& out, const TSaved& e) {
  return out << "{" << e.Memo << ", " << e.host << ", " << e.Frequency << ", " << e.Delay << ", "
             << e.Notify << ", " << e.group << "}";
}

// Reads the file with the program's own loader, so tests see what the next start would load, in
// file order.
std::vector<TSaved> OnDisk(const std::string& path) {
  THostConfigManager saved;
  saved.LoadFromFile(path);
  std::vector<TSaved> out;
  for (const THostConfig* c : saved.GetAll()) {
    out.push_back(
        {c->Memo(), c->HostName(), c->SendFrequency(), c->Delay(), c->Notify(), c->GroupName()});
  }
  return out;
}

// Five targets in two groups, interleaved in the list: X holds a, c, e and Y holds b, d.
const char* const kFive = R"([
  {"memo": "a", "hostname": "127.0.0.1", "frequency": 60000, "groupname": "X"},
  {"memo": "b", "hostname": "127.0.0.2", "frequency": 60000, "groupname": "Y"},
  {"memo": "c", "hostname": "127.0.0.3", "frequency": 60000, "groupname": "X"},
  {"memo": "d", "hostname": "127.0.0.4", "frequency": 60000, "groupname": "Y"},
  {"memo": "e", "hostname": "127.0.0.5", "frequency": 60000, "groupname": "X"}])";

// Opens the window with a shown form and a targets menu built on it; the helpers find rows by
// their caption, which is the memo.
class TargetsMenu : public ::testing::Test {
 protected:
  TForm1& OpenWith(const char* config) {
    window.WriteConfig(config);
    return Reopen();
  }
  // The window again, as at the next start of the program.
  TForm1& Reopen() {
    // The menu was built on the previous form, so it is dropped before the window is opened again
    // and then rebuilt on the new form.
    menu.reset();
    form = &window.Open();
    // The form is shown and made active so that shortcuts and mouse clicks reach the list.
    form->show();
    QApplication::setActiveWindow(form);
    menu = std::make_unique<TTargetsMenu>(*form, window.Desktop);
    return *form;
  }
  // Releases the menu before the window fixture is destroyed.
  void TearDown() override { menu.reset(); }

  const TStatisticsModel& Items() const { return form->lvStatistics->Items(); }
  // A linear search that returns the first row with that caption, or -1 when none has it, so memos
  // must be unique in a test.
  int ItemOf(const QString& memo) const {
    for (int i = 0; i < Items().Count(); ++i) {
      if (Items().Row(i).Caption == memo) return i;
    }
    return -1;
  }
  // Replaces the selection with exactly these rows.
  void Select(const QStringList& memos) {
    QVector<int> items;
    for (const QString& memo : memos) items << ItemOf(memo);
    form->lvStatistics->SetSelectedItems(items);
  }
  // The captions in list order, and per group as shown ("X: a c e | Y: b d").
  QString ListOrder() const {
    QStringList captions;
    for (int i = 0; i < Items().Count(); ++i) captions << Items().Row(i).Caption;
    return captions.join(' ');
  }
  // The model's top-level rows are the group headers and their children are the targets, so five
  // rows in groups X and Y give "X: a c e | Y: b d".
  QString Shown() const {
    QStringList groups;
    const TStatisticsModel& model = Items();
    for (int g = 0; g < model.rowCount(); ++g) {
      const QModelIndex header = model.index(g, 0);
      QStringList rows;
      for (int r = 0; r < model.rowCount(header); ++r) {
        rows << model.data(model.index(r, 0, header), Qt::DisplayRole).toString();
      }
      groups << model.data(header, Qt::DisplayRole).toString() + ": " + rows.join(' ');
    }
    return groups.join(" | ");
  }
  // Joins the saved memos, for example "acebd", which works because every memo here is a single
  // letter.
  std::string SavedOrder() const {
    std::string order;
    for (const TSaved& entry : OnDisk(window.ConfigPath())) order += entry.Memo;
    return order;
  }
  // EXPECT_NE is used here because ASSERT_* can only return from a void function.
  TTargetSettingsDialog& OpenSettings(const QStringList& memos) {
    Select(memos);
    menu->Settings->trigger();
    EXPECT_NE(menu->Dialog(), nullptr);
    return *menu->Dialog();
  }
  // Select-all and Delete clear the field first; empty text therefore leaves it cleared, and any
  // other text arrives as a single key event.
  static void Type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Typed as an input method would: the test library's keys know ASCII only.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, text);
    if (!text.isEmpty()) QApplication::sendEvent(edit, &typed);
  }
  static void PressOk(TTargetSettingsDialog& dialog) {
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
  }

  TWindowFixture window;
  // Set by Reopen; it stays null until a test opens the window.
  TForm1* form = nullptr;
  std::unique_ptr<TTargetsMenu> menu;
};

// The menu adds a separator and five actions after the outage log item, so that item sits seven
// places from the end.
TEST_F(TargetsMenu, ItemsComeLastAfterASeparatorAndTheDesignedOnesStay) {
  OpenWith(kFive);
  const QList<QAction*> actions = form->PopupMenu1->actions();
  const qsizetype log = actions.indexOf(form->OutageLogItem);
  // The separator and the five added actions follow the log item, which puts the last action at
  // log + 6 and the size at log + 7.
  ASSERT_EQ(actions.size(), log + 7);
  EXPECT_TRUE(actions[log + 1]->isSeparator());
  const std::vector<std::pair<QAction*, QString>> added = {{menu->Settings, "设置…"},
                                                           {menu->MoveUp, "组内上移"},
                                                           {menu->MoveDown, "组内下移"},
                                                           {menu->MoveToTop, "组内置顶"},
                                                           {menu->MoveToBottom, "组内置底"}};
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(actions[log + 2 + static_cast<qsizetype>(i)], added[i].first);
    EXPECT_EQ(added[i].first->text(), added[i].second);
  }
  EXPECT_EQ(menu->MoveUp->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Up));
  EXPECT_EQ(menu->MoveToBottom->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_End));
  // The designed items keep their captions and states.
  EXPECT_EQ(actions.indexOf(form->N1), 0);
  EXPECT_EQ(actions.indexOf(form->N9), 10);
  // The designed move items stay hidden; the added ones replace them in the menu.
  for (QAction* hidden : {form->N6, form->N7, form->N8, form->N9})
    EXPECT_FALSE(hidden->isVisible());
  EXPECT_FALSE(form->N5->isEnabled());
  EXPECT_EQ(form->N4->text(), "删除");
}

// ---------------------------------------------------------------------------------------------
// Settings

struct TRefusedCase {
  const char* Name;
  bool Interval;  // the interval field, else the timeout field
  QString Typed;
  QString Message;
};

// Lets googletest print only the case's name instead of dumping the struct.
void PrintTo(const TRefusedCase& c, std::ostream* out) {
  *out << c.Name;
}

class SettingsRefuse : public TargetsMenu, public ::testing::WithParamInterface<TRefusedCase> {};

// Each refused value shows its own message, the dialog stays open, and the file stays byte for
// byte the same.
TEST_P(SettingsRefuse, ValuesOutsideTheRangesWithAMessageAndStaysOpen) {
  OpenWith(kFive);
  const std::string before = window.ReadFile("hostconfig.json");
  TTargetSettingsDialog& dialog = OpenSettings({"a"});
  Type(GetParam().Interval ? dialog.Interval : dialog.Timeout, GetParam().Typed);
  PressOk(dialog);
  EXPECT_EQ(window.Desktop.Messages, QStringList{GetParam().Message});
  ASSERT_NE(menu->Dialog(), nullptr);
  EXPECT_TRUE(menu->Dialog()->isVisible());
  EXPECT_EQ(window.ReadFile("hostconfig.json"), before);
}

// The interval must be 100 to 3600000 ms and the timeout 100 to 60000 ms; an empty field is
// refused when only one target is open.
const QString kIntervalMessage =
    QStringLiteral("探测间隔必须是 100 到 3600000 之间的整数（毫秒），请重新输入！");
const QString kTimeoutMessage =
    QStringLiteral("超时必须是 100 到 60000 之间的整数（毫秒），请重新输入！");

// The name generator gives test names such as Ranges/SettingsRefuse.IntervalBelow.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SettingsRefuse,
    ::testing::Values(TRefusedCase{"IntervalBelow", true, "99", kIntervalMessage},
                      TRefusedCase{"IntervalAbove", true, "3600001", kIntervalMessage},
                      TRefusedCase{"IntervalNotANumber", true, "1s", kIntervalMessage},
                      TRefusedCase{"IntervalEmpty", true, "", kIntervalMessage},
                      TRefusedCase{"TimeoutBelow", false, "0", kTimeoutMessage},
                      TRefusedCase{"TimeoutAbove", false, "60001", kTimeoutMessage}),
    [](const auto& info) { return std::string(info.param.Name); });

// The outer ends, 3600000 and 100, are accepted; the memo, host, notify flag and group stay as
// loaded.
TEST_F(TargetsMenu, SettingsAcceptTheRangesEnds) {
  OpenWith(kFive);
  TTargetSettingsDialog& dialog = OpenSettings({"a"});
  Type(dialog.Interval, "3600000");
  Type(dialog.Timeout, "100");
  PressOk(dialog);
  EXPECT_TRUE(window.Desktop.Messages.isEmpty());
  EXPECT_EQ(OnDisk(window.ConfigPath())[0], (TSaved{"a", "127.0.0.1", 3600000, 100, false, "X"}));
}

// A file may hold values outside the ranges: they are shown as they are, with a warning, and the
// nearest allowed end is offered, so 20 becomes 100 and 90000 becomes 60000.
TEST_F(TargetsMenu, OutOfRangeValuesFromTheFileAreShownKeptAndOffered) {
  OpenWith(R"([
    {"memo": "fast", "hostname": "127.0.0.1", "frequency": 20, "delay": 90000, "groupname": "X"}])");
  TTargetSettingsDialog& dialog = OpenSettings({"fast"});
  EXPECT_EQ(dialog.Interval->text(), "20");
  EXPECT_EQ(dialog.Timeout->text(), "90000");
  EXPECT_FALSE(dialog.IntervalWarning->isHidden());
  EXPECT_EQ(dialog.IntervalWarning->text(), "保存的探测间隔 20 毫秒超出范围，目前仍按此值探测。");
  EXPECT_EQ(dialog.FixInterval->text(), "改为 100");
  EXPECT_EQ(dialog.FixTimeout->text(), "改为 60000");

  // Left alone, they stay as the file has them, even when something else changes.
  Type(dialog.Memo, "still fast");
  // Fields left untouched are not checked against the ranges and are written back as loaded, even
  // though the memo changed.
  PressOk(dialog);
  EXPECT_TRUE(window.Desktop.Messages.isEmpty());
  EXPECT_EQ(OnDisk(window.ConfigPath())[0],
            (TSaved{"still fast", "127.0.0.1", 20, 90000, false, "X"}));

  // Corrected with the offered values.
  TTargetSettingsDialog& again = OpenSettings({"still fast"});
  // The offered values fill the fields, and the warning disappears once the interval is in range.
  again.FixInterval->click();
  again.FixTimeout->click();
  EXPECT_EQ(again.Interval->text(), "100");
  EXPECT_TRUE(again.IntervalWarning->isHidden());
  PressOk(again);
  EXPECT_EQ(OnDisk(window.ConfigPath())[0],
            (TSaved{"still fast", "127.0.0.1", 100, 60000, false, "X"}));
}

// With a's interval at 20 and b's at 1000 the field stays empty, the warning counts the one target
// out of range, and no single value is offered.
TEST_F(TargetsMenu, OutOfRangeAmongSeveralIsToldWithItsCount) {
  OpenWith(R"([
    {"memo": "a", "hostname": "127.0.0.1", "frequency": 20, "groupname": "X"},
    {"memo": "b", "hostname": "127.0.0.2", "frequency": 1000, "groupname": "X"}])");
  TTargetSettingsDialog& dialog = OpenSettings({"a", "b"});
  EXPECT_EQ(dialog.Interval->text(), "");
  EXPECT_EQ(dialog.IntervalWarning->text(),
            "有 1 个目标保存的探测间隔超出范围，目前仍按原值探测；填写新值即可统一修改。");
  EXPECT_FALSE(dialog.IntervalWarning->isHidden());
  EXPECT_TRUE(dialog.FixInterval->isHidden()) << "no one value to offer for both";
  // Both timeouts are the file's default, which is in range, so no timeout warning shows.
  EXPECT_TRUE(dialog.TimeoutWarning->isHidden());
}

// The new group is created after the existing ones and added to ListGroup, while the entry keeps
// its third place in the file.
TEST_F(TargetsMenu, MemoAndGroupChangeTheRowAndItsGroupLikeTheEdit) {
  OpenWith(kFive);
  TTargetSettingsDialog& dialog = OpenSettings({"c"});
  EXPECT_EQ(dialog.Memo->text(), "c");
  EXPECT_EQ(dialog.Group->currentText(), "X");
  Type(dialog.Memo, "核心");
  Type(dialog.Group->lineEdit(), "新组");
  PressOk(dialog);
  EXPECT_EQ(Shown(), "X: a e | Y: b d | 新组: 核心");
  EXPECT_NE(form->ListGroup->findText("新组"), -1);
  EXPECT_EQ(OnDisk(window.ConfigPath())[2],
            (TSaved{"核心", "127.0.0.3", 60000, 1000, false, "新组"}));
  // The worker carries the new memo, so the row keeps receiving its figures.
  EXPECT_EQ(form->Monitor().FindThread("127.0.0.3")->Note(), "核心");
}

// Fields that are equal across the selection are shown, such as the timeout of 900; fields that
// differ are left empty with a placeholder, and mixed notify flags show as partly checked.
TEST_F(TargetsMenu, SeveralTargetsShowUnchangedFieldsAndWriteOnlyTouchedOnes) {
  OpenWith(R"([
    {"memo": "a", "hostname": "127.0.0.1", "frequency": 60000, "delay": 900, "notify": true, "groupname": "X"},
    {"memo": "b", "hostname": "127.0.0.2", "frequency": 30000, "delay": 900, "notify": false, "groupname": "Y"},
    {"memo": "c", "hostname": "127.0.0.3", "frequency": 60000, "delay": 900, "notify": true, "groupname": "X"}])");
  TTargetSettingsDialog& dialog = OpenSettings({"a", "b"});
  EXPECT_EQ(dialog.Memo->text(), "");
  EXPECT_EQ(dialog.Memo->placeholderText(), "（不变）");
  EXPECT_EQ(dialog.Interval->text(), "");
  EXPECT_EQ(dialog.Timeout->text(), "900") << "the same for both";
  EXPECT_EQ(dialog.Group->currentText(), "");
  EXPECT_EQ(dialog.Notify->checkState(), Qt::PartiallyChecked);

  Type(dialog.Group->lineEdit(), "Z");
  dialog.Notify->click();  // partly checked → checked
  ASSERT_EQ(dialog.Notify->checkState(), Qt::Checked);
  PressOk(dialog);
  // Only the touched group and notify fields are written, and c is left alone.
  EXPECT_EQ(OnDisk(window.ConfigPath()),
            (std::vector<TSaved>{{"a", "127.0.0.1", 60000, 900, true, "Z"},
                                 {"b", "127.0.0.2", 30000, 900, true, "Z"},
                                 {"c", "127.0.0.3", 60000, 900, true, "X"}}));
  // Y disappears because b, its last row, moved to Z, which is shown after X.
  EXPECT_EQ(Shown(), "X: c | Z: a b");

  // An interval typed for both, a memo field left empty: only the interval is written.
  TTargetSettingsDialog& again = OpenSettings({"a", "b"});
  // With several targets an empty memo field means "unchanged", so only the interval changes.
  Type(again.Interval, "5000");
  Type(again.Memo, "");
  PressOk(again);
  const std::vector<TSaved> saved = OnDisk(window.ConfigPath());
  EXPECT_EQ(saved[0], (TSaved{"a", "127.0.0.1", 5000, 900, true, "Z"}));
  EXPECT_EQ(saved[1], (TSaved{"b", "127.0.0.2", 5000, 900, true, "Z"}));
}

// Cancelling writes nothing, even with a valid value typed, and the dialog is gone afterwards.
TEST_F(TargetsMenu, CancelChangesNothing) {
  OpenWith(kFive);
  const std::string before = window.ReadFile("hostconfig.json");
  TTargetSettingsDialog& dialog = OpenSettings({"a"});
  Type(dialog.Interval, "100");
  dialog.Buttons->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(window.ReadFile("hostconfig.json"), before);
  EXPECT_EQ(menu->Dialog(), nullptr);
}

TEST_F(TargetsMenu, NewIntervalRestartsTheWorkerWithFreshFiguresAndIsSaved) {
  OpenWith(kFive);
  TICMPMonitor& monitor = form->Monitor();
  // The first probe goes unanswered: one lost, which only the old worker's figures hold.
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return monitor.GetStatistics("127.0.0.1").Lost == 1; }));
  // From now on every probe to the address is answered at once, so the new worker loses none.
  window.Echo->Answer("127.0.0.1", 0ms);
  const int requestsBefore = window.Echo->Requests("127.0.0.1");

  TTargetSettingsDialog& dialog = OpenSettings({"a"});
  Type(dialog.Interval, "100");
  Type(dialog.Timeout, "500");
  PressOk(dialog);
  EXPECT_EQ(OnDisk(window.ConfigPath())[0], (TSaved{"a", "127.0.0.1", 100, 500, false, "X"}));
  // At the old interval of a minute no second probe would come.
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return monitor.GetStatistics("127.0.0.1").Sent >= 5; }));
  // The old worker's loss does not carry over to the new one.
  EXPECT_EQ(monitor.GetStatistics("127.0.0.1").Lost, 0) << "the figures started afresh";
  // The echo side saw at least five new requests, so the probes really went out.
  EXPECT_GE(window.Echo->Requests("127.0.0.1"), requestsBefore + 5);
  // Cells 6 and 8 are the sent and lost figures, as the row receives them from the new worker.
  EXPECT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
    const QStringList texts = window.RowTexts(ItemOf("a"));
    return texts[6].toInt() >= 5 && texts[8] == "0";
  })) << "the row receives the new worker's figures";
}

// ---------------------------------------------------------------------------------------------
// Order

struct TMoveCase {
  const char* Name;
  QStringList Selected;
  TRowMove Move;
  QString Shown;  // the groups and their rows afterwards
};

void PrintTo(const TMoveCase& c, std::ostream* out) {
  *out << c.Name;
}

class Moves : public TargetsMenu, public ::testing::WithParamInterface<TMoveCase> {};

// The list and the file take the shown order, so that the next start shows the groups in the
// same order too.
TEST_P(Moves, StayWithinTheGroupAndAreSavedAndRestored) {
  OpenWith(kFive);
  const QString initial = "X: a c e | Y: b d";
  ASSERT_EQ(Shown(), initial);
  const std::string before = window.ReadFile("hostconfig.json");
  // Rows move only within their own group, and the whole list is then rewritten in the shown
  // order.
  Select(GetParam().Selected);
  form->MoveSelectedRows(GetParam().Move);
  EXPECT_EQ(Shown(), GetParam().Shown);
  EXPECT_EQ(form->lvStatistics->SelectedItems().size(), GetParam().Selected.size())
      << "the moved rows stay selected";
  // A move that cannot happen changes neither the list nor the file.
  if (GetParam().Shown == initial) {
    EXPECT_EQ(ListOrder(), "a b c d e");
    EXPECT_EQ(window.ReadFile("hostconfig.json"), before) << "nothing to save";
  } else {
    // Strips the group labels and separators, so "X: c a e | Y: b d" becomes "c a e b d".
    const QString order = QString(GetParam().Shown).remove(QRegularExpression("[XY]: |\\| "));
    EXPECT_EQ(ListOrder(), order);
    EXPECT_EQ(SavedOrder(), QString(order).remove(' ').toStdString());
  }

  // Reopening from the saved file must give back the same shown order.
  window.Close();
  Reopen();
  EXPECT_EQ(Shown(), GetParam().Shown);
}

// In the list a b c d e, moving c up passes b of group Y and puts c before a; a selected block
// stops as a whole when its first row is already first, and selected rows in two groups each move
// within their own group.
INSTANTIATE_TEST_SUITE_P(
    InFiveRowsOfTwoGroups, Moves,
    ::testing::Values(
        TMoveCase{"UpPassesRowsOfOtherGroups", {"c"}, TRowMove::Up, "X: c a e | Y: b d"},
        TMoveCase{"UpWhenFirstOfItsGroup", {"b"}, TRowMove::Up, "X: a c e | Y: b d"},
        TMoveCase{"Down", {"c"}, TRowMove::Down, "X: a e c | Y: b d"},
        TMoveCase{"DownWhenLastOfItsGroup", {"d"}, TRowMove::Down, "X: a c e | Y: b d"},
        TMoveCase{"ToTop", {"e"}, TRowMove::Top, "X: e a c | Y: b d"},
        TMoveCase{"ToBottom", {"a"}, TRowMove::Bottom, "X: c e a | Y: b d"},
        TMoveCase{"SeveralDownTogether", {"a", "c"}, TRowMove::Down, "X: e a c | Y: b d"},
        TMoveCase{"SeveralUpStopTogether", {"a", "c"}, TRowMove::Up, "X: a c e | Y: b d"},
        TMoveCase{"SeveralInTwoGroupsToTop", {"c", "e", "d"}, TRowMove::Top, "X: c e a | Y: d b"},
        TMoveCase{
            "SeveralToBottomKeepTheirOrder", {"a", "c"}, TRowMove::Bottom, "X: e a c | Y: b d"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Starting from "a c e", Ctrl+Up gives "a e c", Ctrl+Home "e a c", Ctrl+End "a c e", and Ctrl+Down
// leaves e last; the file follows the shown order.
TEST_F(TargetsMenu, ShortcutsOnTheListMoveTheSelectedRow) {
  OpenWith(kFive);
  Select({"e"});
  form->lvStatistics->setFocus();
  QTest::keyClick(form->lvStatistics, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(Shown(), "X: a e c | Y: b d");
  QTest::keyClick(form->lvStatistics, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Shown(), "X: e a c | Y: b d");
  QTest::keyClick(form->lvStatistics, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Shown(), "X: a c e | Y: b d");
  QTest::keyClick(form->lvStatistics, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Shown(), "X: a c e | Y: b d") << "already last";
  EXPECT_EQ(SavedOrder(), "acebd") << "saved in the shown order";
}

struct TDropCase {
  const char* Name;
  QStringList Dragged;
  int group;  // the shown group the drop lands in (its header's row), -1: between the headers
  int Row;    // the row within it (-1: on the header itself)
  QString Shown;
  std::vector<TSaved> Saved;
};

void PrintTo(const TDropCase& c, std::ostream* out) {
  *out << c.Name;
}

class Drops : public TargetsMenu, public ::testing::WithParamInterface<TDropCase> {};

// The drop as the list view makes it: the dragged rows' data from the model, handed back to it
// with the place under the pointer.
TEST_P(Drops, MoveRowsAndChangeTheirGroupAndAreSavedAndRestored) {
  // Every cell of each dragged row is passed in, so mimeData must reduce them to one entry per
  // row.
  OpenWith(kFive);
  TStatisticsModel& model = form->lvStatistics->Items();
  QModelIndexList dragged;
  for (const QString& memo : GetParam().Dragged) {
    for (int c = 0; c < TStatisticsModel::ColumnCount; ++c) {
      dragged << model.IndexOfItem(ItemOf(memo), c);  // the view hands every selected cell
    }
  }
  // The caller owns the mime data that mimeData returns.
  std::unique_ptr<QMimeData> data(model.mimeData(dragged));
  // A header index drops into that group; an invalid parent drops between headers, which puts the
  // row at the end of the last group.
  const QModelIndex parent =
      GetParam().group >= 0 ? model.index(GetParam().group, 0) : QModelIndex();
  const int row = GetParam().Row;
  // Checks canDrop before dropping, as the view does.
  ASSERT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, row, 0, parent));
  ASSERT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, row, 0, parent));
  EXPECT_EQ(Shown(), GetParam().Shown);
  // The file takes the new groups and the shown order.
  EXPECT_EQ(OnDisk(window.ConfigPath()), GetParam().Saved);

  window.Close();
  Reopen();
  EXPECT_EQ(Shown(), GetParam().Shown);
}

TSaved S(const char* memo, const char* group) {
  return {memo, "127.0.0." + std::to_string(memo[0] - 'a' + 1), 60000, 1000, false, group};
}

// Dragging b and c onto row 1 of X gives "a b c e" and moves b into X; dropping c beside itself
// changes nothing, so the file keeps its original list order a b c d e.
INSTANTIATE_TEST_SUITE_P(
    InFiveRowsOfTwoGroups, Drops,
    ::testing::Values(TDropCase{"IntoAnotherGroupBetweenRows",
                                {"e"},
                                1,
                                1,
                                "X: a c | Y: b e d",
                                {S("a", "X"), S("c", "X"), S("b", "Y"), S("e", "Y"), S("d", "Y")}},
                      TDropCase{"OnAnotherGroupsHeaderGoesToItsEnd",
                                {"a"},
                                1,
                                -1,
                                "X: c e | Y: b d a",
                                {S("c", "X"), S("e", "X"), S("b", "Y"), S("d", "Y"), S("a", "Y")}},
                      TDropCase{"WithinTheGroupToItsStart",
                                {"e"},
                                0,
                                0,
                                "X: e a c | Y: b d",
                                {S("e", "X"), S("a", "X"), S("c", "X"), S("b", "Y"), S("d", "Y")}},
                      TDropCase{"SeveralFromTwoGroupsKeepTheirOrder",
                                {"b", "c"},
                                0,
                                1,
                                "X: a b c e | Y: d",
                                {S("a", "X"), S("b", "X"), S("c", "X"), S("e", "X"), S("d", "Y")}},
                      TDropCase{"BelowTheLastGroup",
                                {"a"},
                                -1,
                                -1,
                                "X: c e | Y: b d a",
                                {S("c", "X"), S("e", "X"), S("b", "Y"), S("d", "Y"), S("a", "Y")}},
                      TDropCase{"BesideItselfChangesNothing",
                                {"c"},
                                0,
                                1,
                                "X: a c e | Y: b d",
                                {S("a", "X"), S("b", "Y"), S("c", "X"), S("d", "Y"), S("e", "X")}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Several rows selected

TEST_F(TargetsMenu, CtrlAndShiftClicksSelectSeveralRows) {
  OpenWith(kFive);
  // Clicks the middle of column 4 of the row, away from the name cell.
  const auto click = [&](const QString& memo, Qt::KeyboardModifiers keys) {
    const QPoint at = form->lvStatistics->visualRect(Items().IndexOfItem(ItemOf(memo), 4)).center();
    QTest::mouseClick(form->lvStatistics->viewport(), Qt::LeftButton, keys, at);
  };
  click("a", {});
  click("e", Qt::ControlModifier);
  EXPECT_EQ(form->lvStatistics->SelectedItems(), (QVector<int>{ItemOf("a"), ItemOf("e")}));
  // Shift adds the shown rows from e back to c, and the selection is reported in list order.
  click("c", Qt::ShiftModifier);  // adds the shown rows from e to c
  EXPECT_EQ(form->lvStatistics->SelectedItems(),
            (QVector<int>{ItemOf("a"), ItemOf("c"), ItemOf("e")}));
  click("b", {});
  EXPECT_EQ(form->lvStatistics->SelectedItems(), QVector<int>{ItemOf("b")});
}

TEST_F(TargetsMenu, RightPressInsideTheSelectionKeepsItForTheMenu) {
  OpenWith(kFive);
  Select({"a", "c"});
  const QPoint at = form->lvStatistics->visualRect(Items().IndexOfItem(ItemOf("c"), 4)).center();
  // The popup is titled with the pressed row while the whole selection is kept.
  QTest::mousePress(form->lvStatistics->viewport(), Qt::RightButton, {}, at);
  EXPECT_EQ(window.Desktop.Popups, QStringList{"c"}) << "titled with the pressed row";
  EXPECT_EQ(form->lvStatistics->SelectedItems(), (QVector<int>{ItemOf("a"), ItemOf("c")}));
  QTest::mouseRelease(form->lvStatistics->viewport(), Qt::RightButton, {}, at);

  const QPoint other = form->lvStatistics->visualRect(Items().IndexOfItem(ItemOf("d"), 4)).center();
  // A right press outside the selection selects that row alone.
  QTest::mousePress(form->lvStatistics->viewport(), Qt::RightButton, {}, other);
  EXPECT_EQ(form->lvStatistics->SelectedItems(), QVector<int>{ItemOf("d")})
      << "a row outside the selection is selected alone";
}

// One selected row: the designed commands as they are, with several rows selectable.
TEST_F(TargetsMenu, OneSelectedRowKeepsTheDesignedCommands) {
  // Answers are set up before opening, so the first probes to a and c succeed.
  for (const char* address : {"127.0.0.1", "127.0.0.3"}) window.Echo->Answer(address, 0ms);
  OpenWith(kFive);
  TICMPMonitor& monitor = form->Monitor();
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
    return monitor.GetStatistics("127.0.0.1").Sent == 1 &&
           monitor.GetStatistics("127.0.0.3").Sent == 1;
  }));
  const QPoint at = form->lvStatistics->visualRect(Items().IndexOfItem(ItemOf("c"), 4)).center();
  // A plain click fills the edit fields with the row's host and memo.
  QTest::mouseClick(form->lvStatistics->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(form->edtHost->text(), "127.0.0.3");
  EXPECT_EQ(form->edtMemo->text(), "c");
  // Resets only the clicked row's counts.
  form->N2Click();
  EXPECT_EQ(monitor.GetStatistics("127.0.0.3").Sent, 0);
  EXPECT_EQ(monitor.GetStatistics("127.0.0.1").Sent, 1);
  form->N6Click();  // the hidden move up: across groups, in the whole list
  // The hidden command moves c above b, ignoring groups.
  EXPECT_EQ(ListOrder(), "a c b d e");
  EXPECT_EQ(SavedOrder(), "acbde");
  EXPECT_TRUE(window.Desktop.Questions.isEmpty());
}

// Deleting several rows asks once, naming the count; answering no keeps every row.
TEST_F(TargetsMenu, DeletingSeveralAsksOnceAndRemovesThemAll) {
  OpenWith(kFive);
  Select({"a", "d", "e"});
  window.Desktop.Answer = false;
  form->N4Click();
  EXPECT_EQ(window.Desktop.Questions, QStringList{"确定要删除选中的 3 个目标吗？"});
  EXPECT_EQ(ListOrder(), "a b c d e") << "answered no";

  window.Desktop.Answer = true;
  form->N4Click();
  EXPECT_EQ(window.Desktop.Questions.size(), 2);
  EXPECT_EQ(ListOrder(), "b c");
  EXPECT_EQ(SavedOrder(), "bc");
  // The deleted targets' workers are gone, and a remaining target's worker stays.
  for (const char* host : {"127.0.0.1", "127.0.0.4", "127.0.0.5"}) {
    EXPECT_EQ(form->Monitor().FindThread(host), nullptr) << host;
  }
  EXPECT_NE(form->Monitor().FindThread("127.0.0.2"), nullptr);
}

// A single row is deleted without a question.
TEST_F(TargetsMenu, OneSelectedRowIsDeletedWithoutAQuestion) {
  OpenWith(kFive);
  Select({"c"});
  form->N4Click();
  EXPECT_TRUE(window.Desktop.Questions.isEmpty());
  EXPECT_EQ(ListOrder(), "a b d e");
  EXPECT_EQ(SavedOrder(), "abde");
}

// Each selected target's counts restart, and the unselected one keeps its count.
TEST_F(TargetsMenu, ResetOfSeveralRestartsTheCountsOfEachSelectedTarget) {
  for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    window.Echo->Answer(address, 0ms);
  }
  OpenWith(kFive);
  TICMPMonitor& monitor = form->Monitor();
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
    return monitor.GetStatistics("127.0.0.1").Sent == 1 &&
           monitor.GetStatistics("127.0.0.2").Sent == 1 &&
           monitor.GetStatistics("127.0.0.3").Sent == 1;
  }));
  Select({"a", "c"});
  form->N2Click();
  EXPECT_EQ(monitor.GetStatistics("127.0.0.1").Sent, 0);
  EXPECT_EQ(monitor.GetStatistics("127.0.0.3").Sent, 0);
  EXPECT_EQ(monitor.GetStatistics("127.0.0.2").Sent, 1) << "not selected";
}

// Real probes: the new interval is the one the restarted worker keeps, five probes a second.
TEST(TargetSettingsOnTheWire, AnIntervalChangedTo200MsProbesFiveTimesASecond) {
  REQUIRE_PRIVATE_NETWORK();
  TWindowFixture window;
  window.SystemEcho = true;
  window.WriteConfig(R"([{"memo": "本机", "hostname": "127.0.0.1", "frequency": 1000}])");
  TForm1& form = window.Open();
  TICMPMonitor& monitor = form.Monitor();
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return monitor.GetStatistics("127.0.0.1").Sent >= 2; }));

  // Changes only the interval, bypassing the dialog; every other setting stays as it is.
  TTargetChange change;
  change.Interval = 200;
  form.ChangeTargets({"127.0.0.1"}, change);
  TWindowFixture::ProcessEventsFor(3s);
  const auto sent = monitor.GetStatistics("127.0.0.1").Sent;
  // Prints the measured count so that runs can be compared.
  std::printf("[ figure ] probes in the 3 s after the change to 200 ms: %lld\n",
              static_cast<long long>(sent));
  // 15 at five a second, give or take the probes at either end and a late end of the wait; at
  // 1000 ms it would be 3.
  EXPECT_GE(sent, 11);
  EXPECT_LE(sent, 20);
  EXPECT_EQ(monitor.GetStatistics("127.0.0.1").Lost, 0);
  // The new interval is saved as well.
  EXPECT_EQ(OnDisk(window.ConfigPath()).at(0).Frequency, 200);
}

}  // namespace
