/*
 * Tests the outage log window against a history file that SetUp fills with four events for three
 * targets in two groups whose names differ only in letter case, and against live alert changes
 * added while it is open. The helpers build events at second offsets from kBase, read model cells
 * as display text, and select combo box entries by their text. The tests cover newest-first order,
 * group and target filters, opening on one target, live additions, running with no store, and CSV
 * export, including a cancelled dialog and a file that cannot be written.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <chrono>
#include <fstream>
#include <sstream>

#include "AlertTracker.h"
#include "FakeDesktop.h"
#include "Formatting.h"
#include "HistoryStore.h"
#include "OutageLogWindow.h"
#include "TempDirectory.h"

namespace {

using TColumn = TOutageLogModel::TColumn;
constexpr int64_t kBase = 1714552200LL * 1000000;  // 2024-05-01 08:30 UTC
// Times are microseconds since the epoch, so kBase is its seconds times one million and offsets
// are counted in kSecond.
constexpr int64_t kSecond = 1000000;

THistoryEvent Event(const char* target, const char* group, uint8_t from, uint8_t to,
                    int64_t second) {
  THistoryEvent event;
  event.Target = target;
  event.Memo = std::string("memo-") + target;
  event.Group = group;
  event.OldState = from;
  event.NewState = to;
  event.StartUtcMicros = kBase + second * kSecond;
  return event;
}

// The column enum is cast to the model's column index, and the cell is read as its display text.
QString Cell(TOutageLogWindow& log, int row, TColumn column) {
  return log.Model().index(row, static_cast<int>(column)).data().toString();
}

// Only rows the model currently shows are read, so the result follows whatever filter is in
// effect.
QStringList Column(TOutageLogWindow& log, TColumn column) {
  QStringList texts;
  for (int row = 0; row < log.Model().rowCount(); ++row) texts << Cell(log, row, column);
  return texts;
}

// A missing entry fails the test with the text in the message and leaves the current selection
// unchanged.
void Choose(QComboBox& box, const QString& text) {
  const int index = box.findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  box.setCurrentIndex(index);
}

// A real history file with the events of three targets in two groups, written out of order.
class OutageLog : public testing::Test {
 protected:
  // Events are recorded at seconds 8, 200, 2 and 100, not in time order, so the newest-first order
  // the tests expect comes from the window and not from insertion. Flush must succeed before any
  // window reads the file.
  void SetUp() override {
    THistoryEvent recovered = Event("10.0.0.1", "office", 4, 1, 200);
    // A 192 s duration is expected to show as "3 分 12 秒" in the window and as "192.000" in the CSV
    // export.
    recovered.DurationMicros = 192 * kSecond;
    recovered.LostProbes = 190;
    Store.RecordEvent(Event("10.0.0.1", "office", 1, 4, 8));
    Store.RecordEvent(recovered);
    Store.RecordEvent(Event("10.0.0.2", "Office", 0, 1, 2));
    THistoryEvent slow = Event("db.example", "lab", 1, 2, 100);
    slow.Detail = "平均 812 ms";
    Store.RecordEvent(slow);
    ASSERT_TRUE(Store.Flush());
  }

  TTempDirectory Dir;
  // Dir is declared first, so it is constructed before Store asks it for the history file's path.
  THistoryStore Store{Dir.File("halvoro-history.db")};
  TFakeDesktop Desktop;
};

TEST_F(OutageLog, ShowsTheStoredEventsNewestFirstWithTheirFigures) {
  TOutageLogWindow log(Desktop, &Store);
  // An empty target shows every event. The expected order runs from second 200 through 100 and 8
  // down to 2.
  log.ShowTarget({});
  EXPECT_EQ(Column(log, TColumn::Target),
            (QStringList{"10.0.0.1", "db.example", "10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(Column(log, TColumn::Change),
            (QStringList{"中断 → 正常", "正常 → 延迟高", "正常 → 中断", "未知 → 正常"}));
  EXPECT_EQ(Cell(log, 0, TColumn::Duration), "3 分 12 秒");
  EXPECT_EQ(Cell(log, 0, TColumn::Lost), "190");
  EXPECT_EQ(Cell(log, 0, TColumn::Memo), "memo-10.0.0.1");
  EXPECT_EQ(Cell(log, 0, TColumn::Time), LocalTimeText(kBase + 200 * kSecond));
  EXPECT_EQ(Cell(log, 1, TColumn::Detail), "平均 812 ms");
  EXPECT_EQ(Cell(log, 2, TColumn::Duration), "");  // only an ended outage has a length
}

TEST_F(OutageLog, FiltersByGroupAndByTargetAsTheHostMatchDoes) {
  TOutageLogWindow log(Desktop, &Store);
  log.ShowTarget({});
  // "office" and "Office" are one group, as the window's group names are.
  EXPECT_EQ(log.GroupFilter->count(), 3);  // all, lab, office
  // The group entries are the all-groups item, then lab, then office, which is why itemText(2) is
  // office below.
  Choose(*log.GroupFilter, "lab");
  EXPECT_EQ(Column(log, TColumn::Target), QStringList{"db.example"});
  Choose(*log.GroupFilter, "全部分组");
  // With all groups chosen, only the target filter applies, leaving the outage and recovery of
  // 10.0.0.1.
  Choose(*log.TargetFilter, "10.0.0.1");
  EXPECT_EQ(Column(log, TColumn::Change), (QStringList{"中断 → 正常", "正常 → 中断"}));
  Choose(*log.GroupFilter, log.GroupFilter->itemText(2));  // office
  EXPECT_EQ(log.Model().rowCount(), 2);
  Choose(*log.TargetFilter, "全部目标");
  EXPECT_EQ(Column(log, TColumn::Target), (QStringList{"10.0.0.1", "10.0.0.1", "10.0.0.2"}));
}

TEST_F(OutageLog, TheRowMenuOpensItFilteredToOneTarget) {
  TOutageLogWindow log(Desktop, &Store);
  // The name is given in a different letter case, yet the filter selects the stored spelling and
  // the window is shown.
  log.ShowTarget("DB.example");
  EXPECT_TRUE(log.isVisible());
  EXPECT_EQ(log.TargetFilter->currentText(), "db.example");
  EXPECT_EQ(Column(log, TColumn::Target), QStringList{"db.example"});
}

// The start is kBase plus 300 s, later than every stored event, so each live change sorts above
// them.
TAlertEvent Live(const char* key, const char* group, TAlertState from, TAlertState to) {
  TAlertEvent event;
  event.Key = key;
  event.Memo = "新目标";
  event.Group = group;
  event.OldState = from;
  event.NewState = to;
  event.Start = TUtcTime(std::chrono::microseconds(kBase + 300 * kSecond));
  return event;
}

TEST_F(OutageLog, NewChangesAppearOnTopWhenTheFilterShowsThem) {
  TOutageLogWindow log(Desktop, &Store);
  log.ShowTarget({});
  Choose(*log.GroupFilter, "lab");
  log.Add(Live("10.9.9.9", "office", TAlertState::Normal, TAlertState::Down));
  EXPECT_EQ(log.Model().rowCount(), 1);  // another group's change stays out of sight
  // "LAB" passes the lab filter despite its letter case, while the office change was only counted
  // into the target list.
  log.Add(Live("10.8.8.8", "LAB", TAlertState::Normal, TAlertState::HighLoss));
  EXPECT_EQ(Column(log, TColumn::Target), (QStringList{"10.8.8.8", "db.example"}));
  // The new target can be chosen in the filter at once.
  EXPECT_GE(log.TargetFilter->findText("10.9.9.9"), 0);
}

TEST(OutageLogWithoutHistory, KeepsTheChangesOfThisRunAndFiltersThem) {
  TFakeDesktop desktop;
  // With a null store, only the changes added in this run are listed, newest first.
  TOutageLogWindow log(desktop, nullptr);
  log.Add(Live("10.0.0.1", "office", TAlertState::Normal, TAlertState::Down));
  log.Add(Live("10.0.0.2", "lab", TAlertState::Normal, TAlertState::Down));
  EXPECT_EQ(Column(log, TColumn::Target), (QStringList{"10.0.0.2", "10.0.0.1"}));
  Choose(*log.GroupFilter, "office");
  EXPECT_EQ(Column(log, TColumn::Target), QStringList{"10.0.0.1"});
  EXPECT_FALSE(log.Status->text().isEmpty());
}

std::string ReadAll(const std::string& path) {
  // The file is read in binary mode, so the byte order mark and the \r\n line ends reach the
  // checks unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(OutageLog, ExportsTheShownEventsAsCsvWithLocalTimeAndStateNames) {
  TOutageLogWindow log(Desktop, &Store);
  log.ShowTarget("10.0.0.1");
  const std::string path = Dir.File("导出.csv");
  // SaveAnswer is the path the desktop's save dialog returns; SaveDialogs and SuggestedNames
  // record the title and file name it was asked with.
  Desktop.SaveAnswer = QString::fromStdString(path);
  log.ExportCsv();
  ASSERT_EQ(Desktop.SaveDialogs, QStringList{"导出中断日志"});
  EXPECT_EQ(Desktop.SuggestedNames, QStringList{"中断日志.csv"});
  const std::string csv = ReadAll(path);
  const std::string time = LocalTimeText(kBase + 200 * kSecond).toStdString();
  // rfind at position 0 tests for a prefix: the file must begin with the UTF-8 byte order mark and
  // this header.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF时间,目标,名称,分组,原状态,新状态,持续 (秒),丢失,详情\r\n", 0),
            0u)
      << csv;
  // The duration is written in seconds with three decimals, and the empty detail leaves a trailing
  // comma.
  EXPECT_NE(csv.find(time + ",10.0.0.1,memo-10.0.0.1,office,中断,正常,192.000,190,\r\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(csv.find("10.0.0.2"), std::string::npos);  // filtered out, so not exported

  // Cancelling the dialog writes nothing.
  std::remove(path.c_str());
  // An empty answer counts as a cancelled dialog.
  Desktop.SaveAnswer.clear();
  log.ExportCsv();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(OutageLog, AnExportThatCannotBeWrittenIsReported) {
  TOutageLogWindow log(Desktop, &Store);
  log.ShowTarget({});
  // The parent directory does not exist, so the file cannot be opened and exactly one failure
  // message is shown.
  Desktop.SaveAnswer = QString::fromStdString(Dir.File("no-such-directory/log.csv"));
  log.ExportCsv();
  ASSERT_EQ(Desktop.Messages.size(), 1);
  EXPECT_TRUE(Desktop.Messages[0].startsWith("导出失败: ")) << Desktop.Messages[0].toStdString();
}

}  // namespace
