// The row menu's items beside the designed ones: the history window of the pressed row and the
// list as CSV.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <chrono>

#include "HistoryChart.h"
#include "HistoryMenu.h"
#include "HistoryStore.h"
#include "HistoryWindow.h"
#include "ICMPMonitor.h"
#include "PrivateNetwork.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

const char* const kTwoTargets = R"([
  {"memo": "first", "hostname": "127.0.0.1", "frequency": 60000, "groupname": "A"},
  {"memo": "=second", "hostname": "::1", "frequency": 60000, "groupname": "B"}])";

class HistoryMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    window.WriteConfig(kTwoTargets);
    form = &window.Open();
    form->show();
    menu = std::make_unique<THistoryMenu>(*form, window.Desktop, [this] { return storeShown; });
  }
  void TearDown() override { menu.reset(); }

  // A right press on a row, as the user opens the menu, then the item.
  void Choose(int row, QAction* item) {
    const QPoint at =
        form->lvStatistics->visualRect(form->lvStatistics->Items().IndexOfItem(row, 4)).center();
    QTest::mousePress(form->lvStatistics->viewport(), Qt::RightButton, {}, at);
    item->trigger();
  }

  TWindowFixture window;
  TForm1* form = nullptr;
  THistoryStore* storeShown = nullptr;
  std::unique_ptr<THistoryMenu> menu;
};

TEST_F(HistoryMenu, ItemsFollowTheDesignedOnesAfterOneSeparator) {
  const QList<QAction*> actions = form->PopupMenu1->actions();
  const qsizetype n9 = actions.indexOf(form->N9);
  // After the separator: the history's items, then the window's own outage log item.
  ASSERT_EQ(actions.size(), n9 + 5);
  EXPECT_TRUE(actions[n9 + 1]->isSeparator());
  EXPECT_EQ(actions[n9 + 2], menu->History);
  EXPECT_EQ(actions[n9 + 3], menu->ExportList);
  EXPECT_EQ(actions[n9 + 4], form->OutageLogItem);
  EXPECT_EQ(menu->History->text(), "历史…");
  EXPECT_EQ(menu->ExportList->text(), "导出列表…");
  // A second set of items (another window's) shares the separator.
  THistoryMenu other(*form, window.Desktop, [] { return nullptr; });
  EXPECT_EQ(form->PopupMenu1->actions().size(), n9 + 7);
}

TEST_F(HistoryMenu, OpensOneWindowPerTargetOfThePressedRow) {
  storeShown = form->HistoryStore();
  ASSERT_NE(storeShown, nullptr);
  Choose(1, menu->History);
  THistoryWindow* second = menu->WindowOf("::1");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(second->windowTitle(), "=second（::1） - 历史记录");
  EXPECT_EQ(menu->WindowOf("127.0.0.1"), nullptr);

  Choose(1, menu->History);  // raised, not opened twice
  EXPECT_EQ(menu->WindowOf("::1"), second);
  Choose(0, menu->History);
  ASSERT_NE(menu->WindowOf("127.0.0.1"), nullptr);
  EXPECT_NE(menu->WindowOf("127.0.0.1"), second);

  // Counted probes reach the window of their target only.
  TProbeResult probe;
  probe.SentAt = std::chrono::system_clock::now();
  probe.Answered = true;
  probe.RoundTripMicros = 1234;
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] { return !second->Loading(); }));
  const std::size_t before = second->Chart()->Samples().size();
  menu->Probe("::1", probe);
  EXPECT_EQ(second->Chart()->Samples().size(), before + 1);
  EXPECT_EQ(second->Chart()->Samples().back().RoundTripMicros, 1234u);

  // And so do the main window's own.
  emit form->ProbeCounted("::1", probe);
  EXPECT_EQ(second->Chart()->Samples().size(), before + 2);

  // A closed window opens afresh.
  second->close();
  Choose(1, menu->History);
  ASSERT_NE(menu->WindowOf("::1"), nullptr);
  EXPECT_TRUE(menu->WindowOf("::1")->isVisible());
  EXPECT_TRUE(window.Desktop.Messages.isEmpty());
}

// The windows go before the store does.
TEST_F(HistoryMenu, WindowsCloseWhenTheMainWindowLetsGoOfTheHistory) {
  storeShown = form->HistoryStore();
  ASSERT_NE(storeShown, nullptr);
  Choose(0, menu->History);
  ASSERT_NE(menu->WindowOf("127.0.0.1"), nullptr);
  window.Close();
  EXPECT_EQ(menu->WindowOf("127.0.0.1"), nullptr);
}

TEST_F(HistoryMenu, SaysSoWhenThereIsNoHistory) {
  Choose(0, menu->History);
  EXPECT_EQ(menu->WindowOf("127.0.0.1"), nullptr);
  EXPECT_EQ(window.Desktop.Messages, QStringList{"历史记录不可用，无法打开历史窗口。"});
}

TEST_F(HistoryMenu, ExportsTheWholeListAsShown) {
  window.Desktop.SaveAnswer = QString::fromStdString(window.Directory.File("list.csv"));
  Choose(0, menu->ExportList);
  ASSERT_EQ(window.Desktop.SaveDialogs, QStringList{"导出列表"});
  QFile file(window.Desktop.SaveAnswer);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 4);  // the header, two rows, after the last CR LF
  EXPECT_EQ(lines[0], "\xEF\xBB\xBF名称,目标,IP,最新,平均,丢包率,发送,接收,丢失,最低,最高\r");
  const QStringList shown = window.RowTexts(1);
  EXPECT_EQ(QString::fromUtf8(lines[2]),
            "'" + QStringList(shown.begin(), shown.begin() + 11).join(',') + "\r");
}

}  // namespace
