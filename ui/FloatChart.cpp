#include "FloatChart.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "WindowTexts.h"

namespace {

constexpr int kClientWidth = 482;
constexpr int kClientHeight = 319;
// From this many points on, each live append drops the oldest one.
constexpr qsizetype kTrimFrom = 100;

// The closing step of a chart change: draw the result at once, also when a step failed.
class TRepaintOnExit {
 public:
  explicit TRepaintOnExit(QWidget& widget) : FWidget(widget) {}
  ~TRepaintOnExit() { FWidget.repaint(); }
  TRepaintOnExit(const TRepaintOnExit&) = delete;
  TRepaintOnExit& operator=(const TRepaintOnExit&) = delete;

 private:
  QWidget& FWidget;
};

}  // namespace

TFormFloatChart::TFormFloatChart(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      Chart1(new QChart),
      // Given at construction, so that the view makes no default chart of its own.
      FChartView(new QChartView(Chart1, this)),
      FLeftAxis(new QValueAxis),
      FBottomAxis(new QValueAxis) {
  // Showing the chart must not take the focus from the main window's edit boxes, and the pointer
  // must reach the list beneath it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(WindowTexts::FloatChartTitle());
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  setGeometry(0, 0, kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FChartView);
  FChartView->setFocusPolicy(Qt::NoFocus);
  FChartView->setFrameShape(QFrame::NoFrame);
  FChartView->setRenderHint(QPainter::Antialiasing);

  Chart1->setTitle(WindowTexts::FloatChartEmptyTitle());
  Chart1->setTitleFont(font);
  Chart1->legend()->setFont(font);
  Chart1->legend()->setAlignment(Qt::AlignBottom);
  Chart1->setBackgroundRoundness(0);
  Chart1->layout()->setContentsMargins(0, 0, 0, 0);
  Chart1->setMargins(QMargins(4, 4, 12, 0));
  for (QValueAxis* axis : {FLeftAxis, FBottomAxis}) {
    axis->setLabelsFont(font);
    Chart1->addAxis(axis, axis == FLeftAxis ? Qt::AlignLeft : Qt::AlignBottom);
  }
  FLeftAxis->setLabelFormat(QStringLiteral("%g"));
  FBottomAxis->setLabelFormat(QStringLiteral("%d"));

  FormCreate();
  hide();
}

void TFormFloatChart::FormCreate() {
  FSeries = new QLineSeries(Chart1);
  FSeries->setName(WindowTexts::FloatChartSeries());
  // Colour and width go in before the series joins the chart, so that the theme keeps them.
  QPen pen(QColor(0, 0, 255));
  pen.setWidth(2);
  FSeries->setPen(pen);
  Chart1->addSeries(FSeries);
  FSeries->attachAxis(FBottomAxis);
  FSeries->attachAxis(FLeftAxis);
}

void TFormFloatChart::BindData(const QString& HostName, std::vector<int32_t> History) {
  TRepaintOnExit repaint(*FChartView->viewport());
  Chart1->setTitle(WindowTexts::FloatChartHostTitle(HostName));
  QList<QPointF> points;
  points.reserve(static_cast<qsizetype>(History.size()));
  for (std::size_t i = 0; i < History.size(); ++i) {
    points.append(QPointF(static_cast<double>(i), History[i]));
  }
  // One replacement redraws the line once instead of once per point.
  FSeries->replace(points);
  if (FBottomAxisAutomatic) FollowPointsOnBottomAxis();
}

void TFormFloatChart::AppendChartPoint(int32_t LastLatency, const std::vector<int32_t>& History) {
  TRepaintOnExit repaint(*FChartView->viewport());
  QList<QPointF> points = FSeries->points();
  if (points.size() >= kTrimFrom) points.removeFirst();
  const double CurrentX = points.isEmpty() ? 0.0 : points.last().x() + 1;
  points.append(QPointF(CurrentX, LastLatency));
  // Trim and append as one replacement, so the line is rebuilt once per probe.
  FSeries->replace(points);
  ScaleLeftAxis(History);
  FBottomAxisAutomatic = false;
  FBottomAxis->setRange(std::max(CurrentX - 301, 0.0), std::max(CurrentX + 1, 30.0));
}

void TFormFloatChart::ScaleLeftAxis(const std::vector<int32_t>& History) {
  if (History.empty()) return;
  const int32_t largest = *std::max_element(History.begin(), History.end());
  if (largest == -1) {
    FLeftAxis->setMin(-2);
    FLeftAxis->setMax(1);
  } else {
    FLeftAxis->setMin(0);
    FLeftAxis->setMax(largest * 1.2);
  }
}

void TFormFloatChart::ClearSeries() {
  TRepaintOnExit repaint(*FChartView->viewport());
  FSeries->clear();
}

int TFormFloatChart::SeriesCount() const {
  return static_cast<int>(Chart1->series().size());
}

int TFormFloatChart::PointCount() const {
  return static_cast<int>(FSeries->count());
}

QPointF TFormFloatChart::Point(int index) const {
  return FSeries->at(index);
}

QString TFormFloatChart::TitleText() const {
  return Chart1->title();
}

const QLineSeries& TFormFloatChart::Series() const {
  return *FSeries;
}

TAxisRange TFormFloatChart::LeftAxisRange() const {
  return {FLeftAxis->min(), FLeftAxis->max()};
}

TAxisRange TFormFloatChart::BottomAxisRange() const {
  return {FBottomAxis->min(), FBottomAxis->max()};
}

// What an automatic axis does: span the points (x rises along the series), at least one unit.
void TFormFloatChart::FollowPointsOnBottomAxis() {
  if (FSeries->count() == 0) return;
  const double first = FSeries->at(0).x();
  const double last = FSeries->at(FSeries->count() - 1).x();
  FBottomAxis->setRange(first, std::max(last, first + 1));
}
