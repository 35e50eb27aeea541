/*
 * Tests TFormFloatChart, a frameless, topmost chart window that plots one target's latencies.
 * BindData loads a whole history with each entry's index as x. AppendChartPoint adds the newest
 * probe, keeps the x numbering going, drops one oldest point once the series holds 100, pins the
 * bottom axis to a window ending at the newest x, and rescales the left axis from the history it
 * is given. ScaleLeftAxis sets that axis directly, and ClearSeries empties the points but leaves
 * title and axes. The tests check these results through the chart's accessors for points, title
 * and axis ranges.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineSeries>
#include <cstdint>
#include <vector>

#include "FloatChart.h"

namespace {

// A history of n answered probes of 10 ms and more, none as large as 250.
std::vector<int32_t> Ramp(int n) {
  // Values cycle through 10 to 16, so Ramp(3) is {10, 11, 12} and the largest is never above 16.
  std::vector<int32_t> history;
  for (int i = 0; i < n; ++i) history.push_back(10 + i % 7);
  return history;
}

class FloatChartTest : public testing::Test {
 protected:
  // Appends until the newest point has x == lastX, starting from an empty series.
  void AppendUpTo(int lastX, const std::vector<int32_t>& history = {}) {
    // Clearing first makes the first append land at x 0, so lastX + 1 appends leave the newest
    // point at x == lastX; x % 50 keeps the latencies between 0 and 49.
    chart.ClearSeries();
    for (int x = 0; x <= lastX; ++x) chart.AppendChartPoint(x % 50, history);
  }

  void ExpectXRisesByOne() const {
    // An ASSERT here only leaves this helper, so callers see a fatal failure but keep running
    // after the call.
    for (int i = 1; i < chart.PointCount(); ++i) {
      ASSERT_EQ(chart.Point(i).x(), chart.Point(i - 1).x() + 1) << "at point " << i;
    }
  }

  // Created without an owner, so each test gets a fresh top-level chart.
  TFormFloatChart chart{nullptr};
};

TEST_F(FloatChartTest, StartsHiddenUnboundWithOneEmptyBlueSeries) {
  EXPECT_TRUE(chart.isHidden());
  EXPECT_TRUE(chart.host.isEmpty());
  EXPECT_EQ(chart.TitleText(), "TChart");
  EXPECT_EQ(chart.windowTitle(), "FormFloatChart");
  EXPECT_EQ(chart.SeriesCount(), 1);
  EXPECT_EQ(chart.PointCount(), 0);
  EXPECT_TRUE(chart.BottomAxisAutomatic());
  // The chart's theme must not have overridden the series' own look.
  EXPECT_EQ(chart.Series().name(), "延迟值");
  EXPECT_EQ(chart.Series().pen().color(), QColor(0, 0, 255));
  EXPECT_EQ(chart.Series().pen().width(), 2);
}

TEST_F(FloatChartTest, IsAFramelessTopmostToolWindowThatTakesNoFocusNorMouse) {
  const Qt::WindowFlags flags = chart.windowFlags();
  EXPECT_EQ(chart.windowType(), Qt::Tool);
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(chart.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(chart.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(chart.size(), QSize(482, 319));
}

// Whether showing it leaves the main window active is up to the window system (the offscreen
// platform activates every window it shows), so only the ownership is checked here.
TEST(FloatChartOwnerTest, IsAWindowOfItsOwnOwnedByTheMainWindow) {
  QWidget owner;
  auto* chart = new TFormFloatChart(&owner);
  EXPECT_TRUE(chart->isWindow());
  EXPECT_EQ(chart->parentWidget(), &owner);
  EXPECT_TRUE(chart->isHidden());
}

// Binding an empty history after a 20-point one shows that BindData replaces the series rather
// than adding to it, while the title still takes the new host.
TEST_F(FloatChartTest, BindDataOfNoEntriesEmptiesTheSeriesAndSetsTheTitle) {
  chart.BindData("a", Ramp(20));
  chart.BindData("www.example.com", {});
  EXPECT_EQ(chart.PointCount(), 0);
  EXPECT_EQ(chart.TitleText(), "www.example.com 网络状态");
}

// Lost probes (-1) and a zero latency are plotted as given, each at its index in the history.
TEST_F(FloatChartTest, BindDataLoadsTheHistoryInOrderWithLostProbesAtMinusOne) {
  std::vector<int32_t> history = Ramp(300);
  history[0] = -1;
  history[150] = -1;
  history[299] = 0;
  chart.BindData("::1", history);
  ASSERT_EQ(chart.PointCount(), 300);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(chart.Point(i), QPointF(i, history[i])) << "at point " << i;
  }
  EXPECT_EQ(chart.Point(150).y(), -1);
  EXPECT_EQ(chart.TitleText(), "::1 网络状态");
}

// BindData of 300 points gives an automatic bottom axis of 0 to 299. After the append at x 300 the
// axis is fixed, and a later BindData leaves that fixed range untouched.
TEST_F(FloatChartTest, BottomAxisFollowsBoundDataUntilTheFirstAppend) {
  chart.BindData("a", Ramp(300));
  EXPECT_TRUE(chart.BottomAxisAutomatic());
  EXPECT_EQ(chart.BottomAxisRange().Min, 0);
  EXPECT_EQ(chart.BottomAxisRange().Max, 299);

  chart.AppendChartPoint(12, Ramp(300));
  EXPECT_FALSE(chart.BottomAxisAutomatic());
  const TAxisRange afterAppend = chart.BottomAxisRange();
  chart.BindData("b", Ramp(40));
  EXPECT_FALSE(chart.BottomAxisAutomatic());
  EXPECT_EQ(chart.BottomAxisRange().Min, afterAppend.Min);
  EXPECT_EQ(chart.BottomAxisRange().Max, afterAppend.Max);
}

// ScaleLeftAxis({50}) gives 0 to 60, which is 50 times 1.2. BindData with values of 500 and 600
// must not rescale it, nor change host.
TEST_F(FloatChartTest, BindDataLeavesTheLeftAxisAndHostAlone) {
  chart.host = "a";
  chart.ScaleLeftAxis({50});
  chart.BindData("b", {500, 600});
  EXPECT_EQ(chart.LeftAxisRange().Min, 0);
  EXPECT_DOUBLE_EQ(chart.LeftAxisRange().Max, 60);
  EXPECT_EQ(chart.host, "a");
}

// One row per bound size. For Bound 100 the append would make 101 points, so the oldest goes,
// leaving 100 points with the first at x 1. For Bound 300 only one point is dropped, leaving 300.
struct TTrimCase {
  int Bound;           // points loaded by BindData before the append
  int CountAfter;      // points after one append
  double FirstXAfter;  // x of the oldest point after the append
};

class AppendTrimTest : public FloatChartTest, public testing::WithParamInterface<TTrimCase> {};

TEST_P(AppendTrimTest, DeletesTheOldestPointFromOneHundredOnAndContinuesTheNumbering) {
  const TTrimCase c = GetParam();
  chart.BindData("a", Ramp(c.Bound));
  // The history passed is one longer than the bound one, as if the new probe had joined it. The
  // point itself is appended at y -1, its x continuing from Bound.
  chart.AppendChartPoint(-1, Ramp(c.Bound + 1));
  ASSERT_EQ(chart.PointCount(), c.CountAfter);
  EXPECT_EQ(chart.Point(0).x(), c.FirstXAfter);
  EXPECT_EQ(chart.Point(chart.PointCount() - 1), QPointF(c.Bound, -1));
  ExpectXRisesByOne();
}

INSTANTIATE_TEST_SUITE_P(Counts, AppendTrimTest,
                         testing::Values(TTrimCase{0, 1, 0}, TTrimCase{99, 100, 0},
                                         TTrimCase{100, 100, 1}, TTrimCase{300, 300, 1}));

// Each of the 250 appends drops one point, so x runs 250 to 349. The newest holds y 249, the last
// value appended.
TEST_F(FloatChartTest, ManyAppendsKeepOneHundredConsecutivePoints) {
  chart.BindData("a", Ramp(100));
  for (int i = 0; i < 250; ++i) chart.AppendChartPoint(i, {});
  ASSERT_EQ(chart.PointCount(), 100);
  EXPECT_EQ(chart.Point(0).x(), 250);
  EXPECT_EQ(chart.Point(99), QPointF(349, 249));
  ExpectXRisesByOne();
}

// One row per newest x, with the bottom axis expected for it.
struct TBottomWindowCase {
  int CurrentX;
  double Min;
  double Max;
};

class BottomAxisWindowTest : public FloatChartTest,
                             public testing::WithParamInterface<TBottomWindowCase> {};

TEST_P(BottomAxisWindowTest, ShowsTheLatestThreeHundredAndOneUnitsAndAtLeastThirty) {
  const TBottomWindowCase c = GetParam();
  AppendUpTo(c.CurrentX);
  ASSERT_EQ(chart.Point(chart.PointCount() - 1).x(), c.CurrentX);
  EXPECT_FALSE(chart.BottomAxisAutomatic());
  EXPECT_EQ(chart.BottomAxisRange().Min, c.Min);
  EXPECT_EQ(chart.BottomAxisRange().Max, c.Max);
}

// From these rows, Max is max(x + 1, 30) and Min is max(0, x - 301). So x 29 gives 0 to 30, x 302
// gives 1 to 303, and x 1000 gives 699 to 1001.
INSTANTIATE_TEST_SUITE_P(CurrentX, BottomAxisWindowTest,
                         testing::Values(TBottomWindowCase{0, 0, 30}, TBottomWindowCase{29, 0, 30},
                                         TBottomWindowCase{30, 0, 31},
                                         TBottomWindowCase{300, 0, 301},
                                         TBottomWindowCase{301, 0, 302},
                                         TBottomWindowCase{302, 1, 303},
                                         TBottomWindowCase{1000, 699, 1001}));

// One history per row, with the left axis range it must give.
struct TLeftAxisCase {
  const char* Name;
  std::vector<int32_t> History;
  double Min;
  double Max;
};

class LeftAxisScalingTest : public FloatChartTest,
                            public testing::WithParamInterface<TLeftAxisCase> {};

TEST_P(LeftAxisScalingTest, SpansTheWholeHistoryWhateverTheRangeBefore) {
  const TLeftAxisCase& c = GetParam();
  // The range before must not matter: both bounds move, in either direction.
  for (const std::vector<int32_t>& before : {std::vector<int32_t>{-1}, {1000}, {0}}) {
    chart.ScaleLeftAxis(before);
    chart.AppendChartPoint(7, c.History);
    EXPECT_EQ(chart.LeftAxisRange().Min, c.Min) << "after " << before[0];
    EXPECT_DOUBLE_EQ(chart.LeftAxisRange().Max, c.Max) << "after " << before[0];
  }
}

// Max is 1.2 times the largest value, so 17 gives 20.4 and 250 gives 300. A largest of 0 gives 0
// to 0, and an all-lost history gives -2 to 1.
INSTANTIATE_TEST_SUITE_P(Histories, LeftAxisScalingTest,
                         testing::Values(TLeftAxisCase{"AllLost", {-1, -1, -1}, -2, 1},
                                         TLeftAxisCase{"LargestZero", {0, -1, 0}, 0, 0},
                                         TLeftAxisCase{"Largest250", {12, 250, -1, 30}, 0, 300},
                                         TLeftAxisCase{"Largest17", {17}, 0, 20.4}),
                         [](const testing::TestParamInfo<TLeftAxisCase>& info) {
                           return info.param.Name;
                         });

TEST_F(FloatChartTest, LeftAxisFollowsTheHistoryMaximumAfterItsPointHasLeftTheSeries) {
  // Bound before the first probe: series and history grow together, but from 100 points on the
  // series drops its oldest point while the history keeps 300.
  std::vector<int32_t> history;
  // After 150 appends the series starts at x 50, so the 250 at probe 20 is no longer plotted. It
  // is still in the history, which keeps the axis at 300.
  for (int probe = 0; probe < 150; ++probe) {
    const int32_t latency = probe == 20 ? 250 : 15;
    history.push_back(latency);
    chart.AppendChartPoint(latency, history);
  }
  ASSERT_EQ(chart.Point(0).x(), 50);
  EXPECT_EQ(chart.LeftAxisRange().Min, 0);
  EXPECT_DOUBLE_EQ(chart.LeftAxisRange().Max, 300);
}

// An empty history leaves the left axis at 0 to 120, from the earlier 100. The point (50, 400) is
// still appended, and the bottom axis becomes 0 to 51 since x 50 gives 51 > 30.
TEST_F(FloatChartTest, AppendWithoutHistoryLeavesTheLeftAxisButStillAppendsAndSetsTheBottom) {
  chart.ScaleLeftAxis({100});
  chart.BindData("a", Ramp(50));
  chart.AppendChartPoint(400, {});
  EXPECT_EQ(chart.LeftAxisRange().Min, 0);
  EXPECT_DOUBLE_EQ(chart.LeftAxisRange().Max, 120);
  EXPECT_EQ(chart.Point(50), QPointF(50, 400));
  EXPECT_EQ(chart.BottomAxisRange().Min, 0);
  EXPECT_EQ(chart.BottomAxisRange().Max, 51);
}

TEST_F(FloatChartTest, AfterClearSeriesTheNextAppendStartsAtZeroUnderTheOldTitle) {
  chart.host = "a";
  chart.BindData("a", Ramp(300));
  chart.AppendChartPoint(5, Ramp(300));
  const TAxisRange left = chart.LeftAxisRange();

  // Clearing keeps the title, host and both axes. Only the points go, and the next append restarts
  // at x 0 with a bottom axis of 0 to 30.
  chart.ClearSeries();
  EXPECT_EQ(chart.PointCount(), 0);
  EXPECT_EQ(chart.TitleText(), "a 网络状态");
  EXPECT_EQ(chart.host, "a");
  EXPECT_EQ(chart.LeftAxisRange().Max, left.Max);
  EXPECT_EQ(chart.BottomAxisRange().Max, 301);

  chart.AppendChartPoint(9, {9});
  ASSERT_EQ(chart.PointCount(), 1);
  EXPECT_EQ(chart.Point(0), QPointF(0, 9));
  EXPECT_EQ(chart.BottomAxisRange().Min, 0);
  EXPECT_EQ(chart.BottomAxisRange().Max, 30);
  EXPECT_EQ(chart.TitleText(), "a 网络状态");
}

// A 0 to 0 left axis and lost points are drawn while shown; grab checks the window still renders.
TEST_F(FloatChartTest, ChangesWhileShownDrawWithoutTrouble) {
  chart.show();
  chart.ScaleLeftAxis({0});  // a range of 0 to 0
  chart.BindData("a", {0, -1, 0});
  chart.AppendChartPoint(0, {0, -1, 0, 0});
  QApplication::processEvents();
  EXPECT_FALSE(chart.grab().isNull());
  EXPECT_EQ(chart.PointCount(), 4);
}

}  // namespace
