#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "Formatting.h"
#include "HistoryTypes.h"

// A round-trip time in milliseconds with fping's digits: three decimals below 1 ms, two below
// 10 ms, one below 100 ms, none from 100 ms on. "18.23 ms".
QString RttText(double micros);

// The time axis shows ten minutes at the least and five years at the most.
inline constexpr int64_t kMinViewSpan = 10 * kMicrosPerMinute;
inline constexpr int64_t kMaxViewSpan = 1827 * kMicrosPerDay;

// The chart of the history window, drawn in the manner of SmokePing: per pixel column the
// minimum to maximum of its probes as a grey band (with a darker band from the median to the
// p95 where roll-ups give one), the median as a line coloured by the column's loss, and a strip
// along the bottom where probes were lost. Only what a column can show is drawn: the records of
// the visible range are bucketed per column, so the cost of a frame follows the width, not the
// number of probes.
//
// The wheel zooms around the pointer and a drag pans; either asks the owner for the records of
// the new range through ViewChanged. Hovering shows the column's time, round-trip time and loss.
class THistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit THistoryChart(QWidget* parent = nullptr);

  // The visible range [from, to), kept between kMinViewSpan and kMaxViewSpan wide.
  void SetView(int64_t fromMicros, int64_t toMicros);
  int64_t ViewFrom() const { return FViewFrom; }
  int64_t ViewTo() const { return FViewTo; }
  // The records to draw; either may reach beyond the view.
  void SetRecords(THistoryResolution resolution, std::vector<THistorySample> samples,
                  std::vector<THistoryRollup> rollups);
  THistoryResolution Resolution() const { return FResolution; }
  const std::vector<THistorySample>& Samples() const { return FSamples; }
  const std::vector<THistoryRollup>& Rollups() const { return FRollups; }
  // A live probe, kept in time order.
  void AddSample(const THistorySample& sample);
  // A roll-up made live from recent probes: replaces the one of the same start or is appended.
  void PutRollup(const THistoryRollup& rollup);

  // What hovering over the chart at this x shows; empty where no probe is.
  QString HoverTextAt(int x) const;
  QString HoverText() const { return FHoverText; }
  // The plot area, inside the axes' labels.
  QRect PlotRect() const;

 signals:
  // The user zoomed or panned.
  void ViewChanged(int64_t fromMicros, int64_t toMicros);
  void HoverTextChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // One pixel column of the plot.
  struct TColumn {
    uint32_t Sent = 0;
    uint32_t Lost = 0;
    double Min = 0, Max = 0, Median = 0;
    std::optional<double> P95;    // roll-ups only
    int64_t First = 0, Last = 0;  // times of its first and last record
    bool Answered() const { return Sent > Lost; }
  };

  void BuildColumns(int width, std::vector<TColumn>& columns) const;
  int64_t TimeAt(double x) const;
  double XOf(int64_t time) const;
  void SetHover(int x);
  void ChangeView(int64_t from, int64_t to);
  int64_t RecordGap() const;

  int64_t FViewFrom = 0;
  int64_t FViewTo = kMicrosPerHour;
  THistoryResolution FResolution = THistoryResolution::Raw;
  std::vector<THistorySample> FSamples;
  std::vector<THistoryRollup> FRollups;
  int64_t FTypicalGap = kMicrosPerSecond;  // between consecutive records
  std::optional<QPoint> FDragFrom;
  int64_t FDragViewFrom = 0;
  int FHoverX = -1;
  QString FHoverText;
};
