// Rows, groups and colours of the statistics list, as the start-up load creates them.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>

#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

std::string Entry(const std::string& memo, const std::string& host, const std::string& group) {
  return "{\"memo\": \"" + memo + "\", \"hostname\": \"" + host +
         "\", \"frequency\": 60000, \"delay\": 1000, \"groupname\": \"" + group + "\"}";
}

std::string ConfigOf(const std::vector<std::string>& entries) {
  std::string json = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) json += (i ? ", " : "") + entries[i];
  return json + "]";
}

class StatisticsList : public ::testing::Test {
 protected:
  TWindowFixture window;
};

TEST_F(StatisticsList, NewRowShowsItsInitialCellsAndImages) {
  window.WriteConfig(ConfigOf({Entry("网关", "198.18.0.2", "密切关注")}));
  window.Open();  // no event is processed: no status update reaches the row
  ASSERT_EQ(window.RowCount(), 1);
  EXPECT_EQ(window.RowTexts(0),
            (QStringList{"网关", "198.18.0.2", "", "0", "0", "0%", "0", "0", "0", "0", "0", "删"}));
  EXPECT_EQ(window.RowImage(0), 0) << "grey circle";
  for (int c = 1; c < TStatisticsModel::ColumnCount; ++c) {
    // The red X of the delete cell; the IP cell has no badge yet.
    EXPECT_EQ(window.CellImage(0, static_cast<TColumn>(c)), c == 11 ? 3 : -1) << "column " << c;
  }
}

TEST_F(StatisticsList, GroupsShareAsciiCaseAndKeepTheFirstSpelling) {
  window.WriteConfig(ConfigOf({
      Entry("a", "198.18.0.2", "Office"),
      Entry("b", "198.18.0.3", "office"),
      Entry("c", "198.18.0.4", "\xEF\xBC\xAF\x66\x66ice"),  // full-width O: not folded
      Entry("d", "198.18.0.5", ""),
      Entry("e", "198.18.0.6", "OFFICE"),
      Entry("f", "198.18.0.7", "Branch"),
  }));
  TForm1& form = window.Open();
  const auto& groups = form.lvStatistics->Items().Groups();
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].Header, "Office");
  EXPECT_EQ(groups[1].Header, QString::fromUtf8("\xEF\xBC\xAF\x66\x66ice"));
  EXPECT_EQ(groups[2].Header, "");
  EXPECT_EQ(groups[3].Header, "Branch");
  const TStatisticsModel& items = form.lvStatistics->Items();
  EXPECT_EQ(items.Row(0).GroupID, items.Row(1).GroupID);
  EXPECT_EQ(items.Row(0).GroupID, items.Row(4).GroupID);
  EXPECT_NE(items.Row(0).GroupID, items.Row(2).GroupID);

  QStringList listed;
  for (int i = 0; i < form.ListGroup->count(); ++i) listed << form.ListGroup->itemText(i);
  EXPECT_EQ(listed,
            (QStringList{"", "Branch", "Office", QString::fromUtf8("\xEF\xBC\xAF\x66\x66ice")}))
      << "each name once, sorted";
  EXPECT_EQ(form.ListGroup->currentText(), "密切关注") << "the typed group stays";
}

// The display shows the groups in the order they were created, each with its rows in list
// order, while the list keeps its own order.
TEST_F(StatisticsList, DisplayGroupsRowsUnderTheirHeaders) {
  window.WriteConfig(ConfigOf({
      Entry("a1", "198.18.0.2", "A"),
      Entry("b1", "198.18.0.3", "B"),
      Entry("a2", "198.18.0.4", "A"),
  }));
  TForm1& form = window.Open();
  const TStatisticsModel& model = form.lvStatistics->Items();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "A");
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), "B");
  const QModelIndex a = model.index(0, 0);
  ASSERT_EQ(model.rowCount(a), 2);
  EXPECT_EQ(model.data(model.index(0, 0, a), Qt::DisplayRole).toString(), "a1");
  EXPECT_EQ(model.data(model.index(1, 0, a), Qt::DisplayRole).toString(), "a2");
  EXPECT_EQ(model.ItemOfIndex(model.index(1, 0, a)), 2);
  EXPECT_EQ(model.Row(1).Caption, "b1");
}

struct TColourCase {
  int Column;
  QColor Colour;  // invalid: the list's own font colour
};

class ColumnColour : public ::testing::TestWithParam<TColourCase> {};

TEST_P(ColumnColour, DependsOnTheColumnOnly) {
  EXPECT_EQ(lvStatisticsCustomDrawSubItem(GetParam().Column), GetParam().Colour)
      << "column " << GetParam().Column;
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ColumnColour,
    ::testing::Values(TColourCase{0, QColor()}, TColourCase{1, QColor(0, 0, 0)},
                      TColourCase{2, QColor(0, 0, 0)}, TColourCase{3, QColor(165, 42, 42)},
                      TColourCase{4, QColor(0, 0, 0)}, TColourCase{5, QColor(255, 0, 0)},
                      TColourCase{6, QColor(0, 0, 255)}, TColourCase{7, QColor(0, 128, 0)},
                      TColourCase{8, QColor(255, 0, 0)}, TColourCase{9, QColor(0, 0, 0)},
                      TColourCase{10, QColor(0, 0, 0)}, TColourCase{11, QColor(255, 0, 0)}));

// Pixels of the cell within a small distance of `colour`; text is anti-aliased, so its core is
// what counts.
int PixelsNear(const QImage& image, const QRect& cell, const QColor& colour) {
  int count = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int dr = pixel.red() - colour.red(), dg = pixel.green() - colour.green(),
                db = pixel.blue() - colour.blue();
      if (dr * dr + dg * dg + db * db < 40 * 40) ++count;
    }
  }
  return count;
}

// As painted: the texts of a coloured column keep its colour in the selected row too.
TEST_F(StatisticsList, SelectedRowIsPaintedInTheColumnColours) {
  window.WriteConfig(ConfigOf({Entry("a", "198.18.0.2", "G"), Entry("b", "198.18.0.3", "G")}));
  TForm1& form = window.Open();
  form.show();
  form.lvStatistics->SetSelected(0);
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(50));
  const QImage image = form.lvStatistics->viewport()->grab().toImage();
  const TStatisticsModel& items = form.lvStatistics->Items();
  for (const int row : {0, 1}) {
    for (const TColumn column :
         {TColumn::Latest, TColumn::LossRate, TColumn::Sent, TColumn::Received, TColumn::Lost}) {
      const int c = static_cast<int>(column);
      const QRect cell = form.lvStatistics->visualRect(items.IndexOfItem(row, c));
      EXPECT_GT(PixelsNear(image, cell, lvStatisticsCustomDrawSubItem(c)), 0)
          << "row " << row << (row == 0 ? " (selected)" : "") << ", column " << c;
    }
  }
}

TEST(ColumnLayout, CaptionsWidthsAndAlignment) {
  TStatisticsListView view;
  const QStringList captions{"名称", "目标", "IP",   "最新", "平均", "丢包率",
                             "发送", "接收", "丢失", "最低", "最高", "删除"};
  for (int c = 0; c < 12; ++c) {
    EXPECT_EQ(view.Items().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), captions[c]);
    EXPECT_EQ(view.columnWidth(c), c < 3 ? 150 : 65);
    const auto alignment =
        view.Items().headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_EQ(bool(alignment & Qt::AlignRight), c >= 3) << "column " << c;
  }
}

// Notifications between two frames reach the view once per row, at the next frame; the model
// holds the latest figures at once.
TEST(StatisticsModelFrames, ChangedRowsAreToldOncePerFrame) {
  TStatisticsModel items;
  const int group = items.AddGroup("G");
  for (const char* host : {"a", "b", "c"}) {
    TStatisticsRow row;
    row.Host = host;
    row.Caption = host;
    row.GroupID = group;
    items.Append(row);
  }
  std::vector<int> told;
  QObject::connect(&items, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex&) {
                     told.push_back(items.ItemOfIndex(first));
                   });
  TPingStatistics stats = NewTargetStatistics("a", "198.18.0.2", false);
  for (const int sent : {1, 2, 3}) {
    stats.Sent = sent;
    items.SetStatistics(0, stats);
  }
  items.SetStatistics(2, stats);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(items.CellText(0, TColumn::Sent), "3");
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(100));
  EXPECT_EQ(told, (std::vector<int>{0, 2}));

  // A row inserted before a changed one: the change is told for the row where it was made.
  told.clear();
  items.SetStatistics(1, stats);
  TStatisticsRow first;
  first.Host = "z";
  first.Caption = "z";
  first.GroupID = group;
  items.Insert(0, first);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), 1);
  told.clear();
  TWindowFixture::ProcessEventsFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(told.empty());
}

}  // namespace
