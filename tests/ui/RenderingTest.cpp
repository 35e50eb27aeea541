// How a status update is written into its rows, and when it reaches the chart.

#include <gtest/gtest.h>

#include <QCheckBox>

#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

// The member order is the order of each case's six figures: sent, lost, min, max, total and last
// latency.
struct TFigures {
  int32_t Sent, Lost, Min, Max;
  int64_t Total;
  int32_t Last;
};

// Memo and address match the configured entry, so the update reaches that row. v6 picks the IPv6
// address and sets IsV6, which decides the address badge.
TPingStatistics Stats(const TFigures& f, bool v6 = false) {
  TPingStatistics s;
  s.note = "memo";
  s.dstaddr = v6 ? "2001:db8:18::2" : "198.18.0.2";
  s.IsV6 = v6;
  s.Sent = f.Sent;
  s.Lost = f.Lost;
  s.MinLatency = f.Min;
  s.MaxLatency = f.Max;
  s.TotalLatency = f.Total;
  s.LastLatency = f.Last;
  return s;
}

struct TRenderCase {
  const char* Name;
  TFigures Figures;
  // In every case, the row image is 1 when the last latency is an answer and 2 when it is -1,
  // whether from a loss or because nothing was sent.
  int Image;
  QStringList Cells;  // sub-items 2 to 9: latest, average, loss, sent, received, lost, min, max
};

class Rendering : public ::testing::TestWithParam<TRenderCase> {
 protected:
  void SetUp() override {
    // One entry whose memo and host equal those that Stats fills in.
    window.WriteConfig(R"([{"memo": "memo", "hostname": "198.18.0.2", "frequency": 60000}])");
  }
  TWindowFixture window;
};

TEST_P(Rendering, WritesTheRowsCells) {
  const TRenderCase& c = GetParam();
  TForm1& form = window.Open();  // events are not processed: the worker's own updates wait
  ASSERT_EQ(window.RowCount(), 1);

  form.StatusUpdate("198.18.0.2", "memo", Stats(c.Figures));
  const QStringList texts = window.RowTexts(0);
  EXPECT_EQ(window.RowImage(0), c.Image);
  EXPECT_EQ(texts[2], "198.18.0.2");
  // Image 10 is the IPv4 badge and 3 the delete column's image, whatever the figures.
  EXPECT_EQ(window.CellImage(0, TColumn::Address), 10) << "IPv4 badge";
  EXPECT_EQ(window.CellImage(0, TColumn::Delete), 3);
  EXPECT_EQ(texts.mid(3, 8), c.Cells);
  EXPECT_EQ(texts[0], "memo");
  EXPECT_EQ(texts[1], "198.18.0.2");
}

// Average is total over received (sent minus lost), truncated: 10/3 gives 3, 11/2 gives 5 and 50/2
// gives 25. Loss is rounded to a whole percent with halves going to the even number: 1/8 (12.5)
// gives 12, 3/8 gives 38, 5/8 gives 62 and 7/8 gives 88, while 2/3 gives 67. A latest latency of
// -1 is shown as "-1 ms", but min, max and average without answers show "N/A". Nothing sent gives
// "0%" rather than a division.
INSTANTIATE_TEST_SUITE_P(
    Records, Rendering,
    ::testing::Values(TRenderCase{"FirstAnswer",
                                  {1, 0, 23, 23, 23, 23},
                                  1,
                                  {"23 ms", "23 ms", "0%", "1", "1", "0", "23 ms", "23 ms"}},
                      TRenderCase{"FirstLoss",
                                  {1, 1, -1, -1, 0, -1},
                                  2,
                                  {"-1 ms", "N/A", "100%", "1", "0", "1", "N/A", "N/A"}},
                      TRenderCase{"LossAfterAnswers",
                                  {3, 1, 20, 30, 50, -1},
                                  2,
                                  {"-1 ms", "25 ms", "33%", "3", "2", "1", "20 ms", "30 ms"}},
                      TRenderCase{"AverageTruncatesTenOverThree",
                                  {3, 0, 3, 4, 10, 3},
                                  1,
                                  {"3 ms", "3 ms", "0%", "3", "3", "0", "3 ms", "4 ms"}},
                      TRenderCase{"AverageTruncatesElevenOverTwo",
                                  {2, 0, 5, 6, 11, 6},
                                  1,
                                  {"6 ms", "5 ms", "0%", "2", "2", "0", "5 ms", "6 ms"}},
                      TRenderCase{"LossOneOfEightHalvesDown",
                                  {8, 1, 1, 1, 7, 1},
                                  1,
                                  {"1 ms", "1 ms", "12%", "8", "7", "1", "1 ms", "1 ms"}},
                      TRenderCase{"LossThreeOfEightHalvesUp",
                                  {8, 3, 1, 1, 5, 1},
                                  1,
                                  {"1 ms", "1 ms", "38%", "8", "5", "3", "1 ms", "1 ms"}},
                      TRenderCase{"LossFiveOfEightHalvesDown",
                                  {8, 5, 1, 1, 3, 1},
                                  1,
                                  {"1 ms", "1 ms", "62%", "8", "3", "5", "1 ms", "1 ms"}},
                      TRenderCase{"LossSevenOfEightHalvesUp",
                                  {8, 7, 1, 1, 1, 1},
                                  1,
                                  {"1 ms", "1 ms", "88%", "8", "1", "7", "1 ms", "1 ms"}},
                      TRenderCase{"LossOneOfThree",
                                  {3, 1, 1, 1, 2, 1},
                                  1,
                                  {"1 ms", "1 ms", "33%", "3", "2", "1", "1 ms", "1 ms"}},
                      TRenderCase{"LossTwoOfThree",
                                  {3, 2, 1, 1, 1, 1},
                                  1,
                                  {"1 ms", "1 ms", "67%", "3", "1", "2", "1 ms", "1 ms"}},
                      TRenderCase{"NothingSentYet",
                                  {0, 0, -1, -1, 0, -1},
                                  2,
                                  {"-1 ms", "N/A", "0%", "0", "0", "0", "N/A", "N/A"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// No shared configuration: each test writes its own entries before opening the window.
class RowLookup : public ::testing::Test {
 protected:
  TWindowFixture window;
};

// Rows are found by their target, so two targets with one memo each keep their own row.
TEST_F(RowLookup, TwoTargetsWithOneMemoKeepSeparateRows) {
  window.WriteConfig(R"([
    {"memo": "same", "hostname": "198.18.0.2", "frequency": 60000},
    {"memo": "same", "hostname": "2001:db8:18::3", "frequency": 60000}])");
  TForm1& form = window.Open();
  ASSERT_EQ(window.RowCount(), 2);
  // Only the IPv6 target's row changes, although both rows have the memo "same".
  form.StatusUpdate("2001:db8:18::3", "same", Stats({1, 0, 7, 7, 7, 7}, true));
  EXPECT_EQ(window.RowTexts(0)[3], "0") << "the other target's row is untouched";
  EXPECT_EQ(window.RowTexts(1)[3], "7 ms");
  EXPECT_EQ(window.CellImage(1, TColumn::Address), 9) << "IPv6 badge";
  // The IPv4 row now shows the loss, while the IPv6 row keeps its 7 ms.
  form.StatusUpdate("198.18.0.2", "same", Stats({1, 1, -1, -1, 0, -1}));
  EXPECT_EQ(window.RowTexts(0)[3], "-1 ms");
  EXPECT_EQ(window.RowTexts(1)[3], "7 ms");
}

// Two saved entries whose hosts match share one target; both rows show it.
TEST_F(RowLookup, RowsOfMatchingHostsBothShowTheTarget) {
  window.WriteConfig(R"([
    {"memo": "lower", "hostname": "localhost", "frequency": 60000},
    {"memo": "upper", "hostname": "LOCALHOST", "frequency": 60000}])");
  TForm1& form = window.Open();
  ASSERT_EQ(window.RowCount(), 2);
  // Hosts that differ only in letter case share one target, so one update writes both rows.
  form.StatusUpdate("localhost", "lower", Stats({1, 0, 4, 4, 4, 4}));
  EXPECT_EQ(window.RowTexts(0)[3], "4 ms");
  EXPECT_EQ(window.RowTexts(1)[3], "4 ms");
}

TEST_F(RowLookup, ChartTakesThePointOnlyWhenTickedAndBoundToThatHostExactly) {
  window.WriteConfig(R"([{"memo": "m", "hostname": "localhost", "frequency": 60000}])");
  TForm1& form = window.Open();
  TFormFloatChart& chart = window.Chart();
  const auto update = [&] { form.StatusUpdate("localhost", "m", Stats({1, 0, 9, 9, 9, 9})); };

  // Ticking the box and binding the chart to the host are both required; each is tested missing in
  // turn.
  chart.host = "localhost";
  update();
  EXPECT_EQ(chart.PointCount(), 0) << "box not ticked";
  form.CheckFloatChart->setChecked(true);
  // The chart's host must equal the update's host exactly, letter case included.
  chart.host = "LOCALHOST";
  update();
  EXPECT_EQ(chart.PointCount(), 0) << "bound to a host that differs in letter case";
  chart.host = "localhost";
  update();
  update();
  ASSERT_EQ(chart.PointCount(), 2);
  // The second point has x 1 and y 9, the update's latency.
  EXPECT_EQ(chart.Point(1), QPointF(1, 9));
  EXPECT_EQ(window.RowTexts(0)[3], "9 ms") << "the row is written in every case";
}

}  // namespace
