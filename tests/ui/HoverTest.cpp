// The chart window follows the pointer over the list while the box is ticked.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "ICMPMonitor.h"
#include "StatisticsList.h"
#include "WindowTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Row 0 answers quickly and soon has a history, rows 1 and 2 share one target, and row 3's
// counts are reset after its first probe: no history until its next probe, a minute later.
const char* const kTargets = R"([
  {"memo": "fast", "hostname": "127.0.0.1", "frequency": 100, "groupname": "A"},
  {"memo": "lower", "hostname": "localhost", "frequency": 60000, "groupname": "B"},
  {"memo": "upper", "hostname": "LOCALHOST", "frequency": 60000, "groupname": "B"},
  {"memo": "quiet", "hostname": "::1", "frequency": 60000, "groupname": "C"}])";
// Row index of the "quiet" target on ::1, whose counts SetUp resets, so hovering this row finds no
// latency history.
constexpr int kNoHistory = 3;

// Each test starts with four targets loaded, row 0 holding at least two latency samples, ::1
// probed once and then reset, and the float-chart box ticked.
class Hover : public ::testing::Test {
 protected:
  void SetUp() override {
    window.Echo->Answer("127.0.0.1", std::chrono::milliseconds(1));
    window.Echo->Answer("::1", std::chrono::milliseconds(1));
    window.WriteConfig(kTargets);
    FForm = &window.Open();
    FForm->show();
    // The main window is made active so the row-with-history test can check that showing the chart
    // does not take activation away from it.
    QApplication::setActiveWindow(FForm);
    TICMPMonitor& monitor = FForm->Monitor();
    // Both conditions are needed: two samples make the PointCount check meaningful, and a probe
    // already sent for ::1 means the reset below comes after its first probe, so with a 60000 ms
    // interval no history returns during a test.
    ASSERT_TRUE(TWindowFixture::ProcessEventsUntil([&] {
      return monitor.FindThread("127.0.0.1")->LatencyHistory().size() >= 2 &&
             monitor.GetStatistics("::1").Sent >= 1;
    }));
    monitor.ResetStatistics("::1");
    FForm->CheckFloatChart->setChecked(true);
  }
  // Centre of the item's rectangle in viewport coordinates, which is what lvStatisticsMouseMove
  // takes; column 2 unless another is given.
  QPoint Cell(int item, int column = 2) const {
    return FForm->lvStatistics->visualRect(FForm->lvStatistics->Items().IndexOfItem(item, column))
        .center();
  }
  // A point 20 px in and 5 px above the viewport's bottom edge, which the tests expect to lie
  // below every row.
  QPoint Empty() const { return QPoint(20, FForm->lvStatistics->viewport()->height() - 5); }
  // The chart's position is in screen coordinates, so expected positions are this mapped point
  // plus an offset, e.g. Screen(Cell(0)) + (15, 15).
  QPoint Screen(QPoint p) const { return FForm->lvStatistics->viewport()->mapToGlobal(p); }
  // Calls the handler directly, so its effect is visible as soon as Move returns.
  void Move(QPoint p) { FForm->lvStatisticsMouseMove(p.x(), p.y()); }

  TWindowFixture window;
  TForm1* FForm = nullptr;
};

// With the box unticked, hovering a row, hovering empty space and leaving the list must neither
// show, hide, move nor rebind the chart.
TEST_F(Hover, UntickedBoxLeavesTheChartAlone) {
  FForm->CheckFloatChart->setChecked(false);
  TFormFloatChart& chart = window.Chart();
  Move(Cell(0));
  EXPECT_FALSE(chart.isVisible());
  EXPECT_TRUE(chart.host.isEmpty());

  // The chart is given a host, position and visibility by hand, so any change made by the handlers
  // below would show.
  chart.host = "elsewhere";
  chart.move(10, 10);
  chart.show();
  Move(Cell(0));
  Move(Empty());
  FForm->lvStatisticsMouseLeave();
  EXPECT_TRUE(chart.isVisible());
  EXPECT_EQ(chart.pos(), QPoint(10, 10));
  EXPECT_EQ(chart.host, "elsewhere");
}

TEST_F(Hover, RowWithHistoryShowsItsChartBesideThePointer) {
  TFormFloatChart& chart = window.Chart();
  Move(Cell(0));
  ASSERT_TRUE(chart.isVisible());
  EXPECT_EQ(chart.host, "127.0.0.1");
  EXPECT_EQ(chart.TitleText(), "127.0.0.1 网络状态");
  EXPECT_GE(chart.PointCount(), 2);
  // The default placement puts the chart's corner 15 px right of and 15 px below the pointer.
  EXPECT_EQ(chart.pos(), Screen(Cell(0)) + QPoint(15, 15));
  EXPECT_EQ(QApplication::activeWindow(), FForm) << "the main window stays active";
}

struct TPlacementCase {
  const char* Name;
  int RightRoom, BottomRoom;  // from the pointer to the work area's right and bottom edges
  QPoint Offset;              // of the chart's corner from the pointer
};

class Placement : public Hover, public ::testing::WithParamInterface<TPlacementCase> {};

TEST_P(Placement, FlipsAtTheWorkAreasEdges) {
  const TPlacementCase& c = GetParam();
  const QPoint pointer = Screen(Cell(0));
  // The work area ends exactly RightRoom px right of and BottomRoom px below the pointer, so each
  // case controls the room on each side.
  window.Desktop.WorkArea = QRect(0, 0, pointer.x() + c.RightRoom, pointer.y() + c.BottomRoom);
  Move(Cell(0));
  ASSERT_TRUE(window.Chart().isVisible());
  EXPECT_EQ(window.Chart().pos(), pointer + c.Offset);
}

// Each axis flips on its own: with 15 + 482 px of room on the right the chart still sits at +15,
// while 15 + 481 moves its corner 482 + 5 px left of the pointer; at the bottom 15 + 319 px still
// fits and 100 px moves it 319 + 5 px up.
INSTANTIATE_TEST_SUITE_P(
    Edges, Placement,
    ::testing::Values(TPlacementCase{"PlentyOfRoom", 5000, 5000, {15, 15}},
                      TPlacementCase{"NearTheRightEdge", 100, 5000, {-482 - 5, 15}},
                      TPlacementCase{"ExactFitOnTheRight", 15 + 482, 5000, {15, 15}},
                      TPlacementCase{"OnePixelShortOnTheRight", 15 + 481, 5000, {-482 - 5, 15}},
                      TPlacementCase{"NearTheBottomEdge", 5000, 100, {15, -319 - 5}},
                      TPlacementCase{"ExactFitAtTheBottom", 5000, 15 + 319, {15, 15}},
                      TPlacementCase{"NearTheBottomRightCorner", 100, 100, {-482 - 5, -319 - 5}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The series is cleared after the first hover; a second move in the same row that reloaded it
// would bring the count back above zero, so an empty series shows the move only repositioned the
// chart.
TEST_F(Hover, MovesWithinARowFollowThePointerWithoutReloading) {
  TFormFloatChart& chart = window.Chart();
  Move(Cell(0, 2));
  ASSERT_TRUE(chart.isVisible());
  chart.ClearSeries();  // a reload would fill it again
  Move(Cell(0, 5));
  EXPECT_EQ(chart.PointCount(), 0);
  EXPECT_EQ(chart.pos(), Screen(Cell(0, 5)) + QPoint(15, 15));
}

TEST_F(Hover, EmptyAreaHidesAndUnbindsAndTheRowBindsAgain) {
  TFormFloatChart& chart = window.Chart();
  Move(Cell(0));
  Move(Empty());
  EXPECT_FALSE(chart.isVisible());
  EXPECT_TRUE(chart.host.isEmpty());
  Move(Cell(0));
  EXPECT_TRUE(chart.isVisible());
  EXPECT_EQ(chart.host, "127.0.0.1");

  // Leaving the list hides and unbinds just as empty space does.
  FForm->lvStatisticsMouseLeave();
  EXPECT_FALSE(chart.isVisible());
  EXPECT_TRUE(chart.host.isEmpty());
}

// Hovering a row without history binds its host but, if the chart was hidden, does not show it; if
// the chart was visible for another target, it empties the series yet keeps the old title and
// position until the next move in that row.
TEST_F(Hover, RowWithoutHistoryClearsTheSeriesAndShowsNothingNew) {
  TFormFloatChart& chart = window.Chart();
  Move(Cell(kNoHistory));  // hidden before: stays hidden
  EXPECT_FALSE(chart.isVisible());
  EXPECT_EQ(chart.host, "::1");

  Move(Cell(0));
  ASSERT_TRUE(chart.isVisible());
  const QPoint shownAt = chart.pos();
  Move(Cell(kNoHistory));  // visible for another target: stays, with the old title
  EXPECT_TRUE(chart.isVisible());
  EXPECT_EQ(chart.PointCount(), 0);
  EXPECT_EQ(chart.TitleText(), "127.0.0.1 网络状态");
  EXPECT_EQ(chart.pos(), shownAt);
  // A second move within the same row moves the chart beside the pointer.
  Move(Cell(kNoHistory, 6));
  EXPECT_EQ(chart.pos(), Screen(Cell(kNoHistory, 6)) + QPoint(15, 15))
      << "it follows from the next move";

  // A lost probe for ::1 reaches the chart because it is now bound to that host, and its first
  // point lands at x 0 with latency -1.
  TPingStatistics lost;
  lost.Sent = lost.Lost = 1;
  lost.LastLatency = lost.MinLatency = lost.MaxLatency = -1;
  FForm->StatusUpdate("::1", "quiet", lost);
  ASSERT_EQ(chart.PointCount(), 1);
  EXPECT_EQ(chart.Point(0), QPointF(0, -1)) << "the new target's points start at x 0";
}

// A mouse-down at column 11 of row 1 deletes that target, and with it the worker that rows 1 and 2
// shared, since their host names differ only in letter case.
TEST_F(Hover, RowWhoseWorkerIsGoneHidesTheChart) {
  TFormFloatChart& chart = window.Chart();
  const QPoint lowerDeleteCell = Cell(1, 11);
  FForm->lvStatisticsMouseDown(Qt::LeftButton, lowerDeleteCell.x(), lowerDeleteCell.y());
  ASSERT_EQ(FForm->Monitor().FindThread("LOCALHOST"), nullptr) << "the shared worker went with it";
  // Cell must be computed after the view lays out again, or it would point at the deleted row.
  TWindowFixture::ProcessEventsFor(20ms);  // the view lays the rows out again
  const QPoint orphan = Cell(1);           // "upper" moved up into row 1
  Move(Cell(0));
  ASSERT_TRUE(chart.isVisible());
  // Hovering a row whose worker is gone hides the chart but still binds the row's host.
  Move(orphan);
  EXPECT_FALSE(chart.isVisible());
  EXPECT_EQ(chart.host, "LOCALHOST");
  Move(orphan + QPoint(3, 0));
  EXPECT_FALSE(chart.isVisible()) << "further moves within the row do nothing";
  EXPECT_EQ(chart.host, "LOCALHOST");
}

}  // namespace
