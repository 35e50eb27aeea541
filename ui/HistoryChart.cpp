/*
 * Draws the history window's SmokePing-style chart and turns wheel, drag and hover into view
 * changes and hover texts. SetRecords, AddSample and PutRollup fill time-ordered sample and
 * roll-up lists. Every paint and every hover lookup rebuilds the per-pixel columns from those
 * lists through BuildColumns, so nothing is cached between frames. SetView keeps the visible range
 * in bounds, and ChangeView then emits ViewChanged so the owner can load the records of the new
 * range. SetHover recomputes the hover text after each view or record change and emits it only
 * when it differs.
 */
#include "HistoryChart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "Formatting.h"
#include "WindowTexts.h"

namespace {

// The margins leave room for the millisecond labels on the left and the time labels below;
// PlotRect subtracts them.
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
constexpr int kTopMargin = 10;
constexpr int kBottomMargin = 34;
constexpr int kLossStrip = 5;  // the loss marks along the plot's bottom
constexpr int kHoverSnap = 6;  // pixels to the nearest column with probes

const QColor kBand(206, 206, 206);
const QColor kUpperBand(150, 150, 150);
const QColor kGrid(232, 232, 232);
const QColor kAxisText(80, 80, 80);
const QColor kAllLost(255, 0, 0, 40);

// SmokePing's scale: green without loss, then blue, violet, orange, red.
QColor LossColour(uint32_t lost, uint32_t sent) {
  // No loss, or a column without probes, is green. Example: 3 lost of 20 is a share of 0.15, which
  // falls in the orange band.
  if (lost == 0 || sent == 0) return QColor(0, 160, 0);
  const double share = static_cast<double>(lost) / sent;
  if (share < 0.05) return QColor(0, 110, 255);
  if (share < 0.10) return QColor(140, 0, 220);
  if (share < 0.50) return QColor(255, 128, 0);
  return QColor(220, 0, 0);
}

// The smallest "nice" value (1, 2, 5 × 10^n) not below `value`.
double NiceCeiling(double value) {
  // For 4600 the power is 1000, and the first of 1000, 2000 and 5000 not below 4600 is 5000. The
  // logarithm needs a value above zero, which paintEvent's scale always passes.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= value) return step * power;
  }
  return 10 * power;
}

int64_t LocalOffsetMicros(int64_t utcMicros) {
  // offsetFromUtc gives seconds for the system's local zone at that instant; they are scaled to
  // microseconds.
  return static_cast<int64_t>(QDateTime::fromMSecsSinceEpoch(utcMicros / 1000).offsetFromUtc()) *
         kMicrosPerSecond;
}

QDateTime LocalDateTime(int64_t utcMicros) {
  return QDateTime::fromMSecsSinceEpoch(utcMicros / 1000);
}

}  // namespace

QString RttText(double micros) {
  const double ms = micros / 1000.0;
  // Example: 153400 µs is 153.4 ms and gets no decimals, reading "153 ms"; 800 µs reads "0.800
  // ms".
  const int decimals = ms < 1 ? 3 : ms < 10 ? 2 : ms < 100 ? 1 : 0;
  // Rounding may carry past a threshold (9.996 → "10.00"); fping keeps the digits of the raw
  // value too.
  return QString::number(ms, 'f', decimals) + QStringLiteral(" ms");
}

THistoryChart::THistoryChart(QWidget* parent) : QWidget(parent) {
  // Tracking delivers moves without a pressed button, so the hover follows the pointer. The opaque
  // attribute holds because paintEvent fills the whole widget white.
  setMouseTracking(true);
  setMinimumSize(320, 180);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void THistoryChart::SetView(int64_t fromMicros, int64_t toMicros) {
  // Example: a 2-minute request is widened to 10 minutes around the same centre. The clipping
  // below then shifts the range without changing its width.
  int64_t span = std::clamp(toMicros - fromMicros, kMinViewSpan, kMaxViewSpan);
  const int64_t centre = fromMicros + (toMicros - fromMicros) / 2;
  if (toMicros - fromMicros != span) {
    fromMicros = centre - span / 2;
    toMicros = fromMicros + span;
  }
  // Before 1970 and after the year 10000 nothing was kept.
  if (fromMicros < 0) fromMicros = 0, toMicros = span;
  if (toMicros > kLatestMicros) toMicros = kLatestMicros, fromMicros = toMicros - span;
  FViewFrom = fromMicros;
  FViewTo = toMicros;
  // The hover text depends on the columns of the view, so it is rebuilt for the new range.
  if (FHoverX >= 0) SetHover(FHoverX);
  update();
}

void THistoryChart::SetRecords(THistoryResolution resolution, std::vector<THistorySample> samples,
                               std::vector<THistoryRollup> rollups) {
  FResolution = resolution;
  FSamples = std::move(samples);
  FRollups = std::move(rollups);
  // The usual spacing, so that the median line is broken only where probes really are missing.
  std::vector<int64_t> gaps;
  if (FResolution == THistoryResolution::Raw) {
    // The loop takes every size/512-th gap, so at most about 512 gaps go into the median however
    // many samples there are. With fewer than two samples no gap is taken and FTypicalGap keeps
    // its earlier value.
    for (std::size_t i = 1; i < FSamples.size();
         i += std::max<std::size_t>(1, FSamples.size() / 512))
      gaps.push_back(FSamples[i].UtcMicros - FSamples[i - 1].UtcMicros);
  } else {
    gaps.push_back(FResolution == THistoryResolution::Minute ? kMicrosPerMinute : kMicrosPerHour);
  }
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    // The median gap, held at 1 µs or more.
    FTypicalGap = std::max<int64_t>(gaps[gaps.size() / 2], 1);
  }
  if (FHoverX >= 0) SetHover(FHoverX);
  update();
}

void THistoryChart::AddSample(const THistorySample& sample) {
  // upper_bound puts a sample after any sample with the same time. This keeps the vector sorted,
  // as the binary searches in BuildColumns and HoverTextAt require.
  const auto at = std::upper_bound(
      FSamples.begin(), FSamples.end(), sample.UtcMicros,
      [](int64_t time, const THistorySample& other) { return time < other.UtcMicros; });
  FSamples.insert(at, sample);
  update();
}

void THistoryChart::PutRollup(const THistoryRollup& rollup) {
  // The same start replaces the last roll-up and a later start is appended. A roll-up starting
  // before the last one is dropped, so FRollups stays ascending.
  if (!FRollups.empty() && FRollups.back().StartMicros == rollup.StartMicros) {
    FRollups.back() = rollup;
  } else if (FRollups.empty() || FRollups.back().StartMicros < rollup.StartMicros) {
    FRollups.push_back(rollup);
  }
  update();
}

QRect THistoryChart::PlotRect() const {
  // Each side is at least 1 pixel, so TimeAt, XOf and BuildColumns never divide by zero.
  return QRect(kLeftMargin, kTopMargin, std::max(1, width() - kLeftMargin - kRightMargin),
               std::max(1, height() - kTopMargin - kBottomMargin));
}

int64_t THistoryChart::TimeAt(double x) const {
  const QRect plot = PlotRect();
  // This is the linear inverse of XOf. Example: with a 600-pixel plot starting at 64 and a
  // one-hour view, x = 364 maps to FViewFrom plus 30 minutes.
  return FViewFrom + static_cast<int64_t>((x - plot.left()) / plot.width() *
                                          static_cast<double>(FViewTo - FViewFrom));
}

double THistoryChart::XOf(int64_t time) const {
  const QRect plot = PlotRect();
  return plot.left() + static_cast<double>(time - FViewFrom) /
                           static_cast<double>(FViewTo - FViewFrom) * plot.width();
}

int64_t THistoryChart::RecordGap() const {
  return FTypicalGap;
}

void THistoryChart::BuildColumns(int width, std::vector<TColumn>& columns) const {
  columns.assign(static_cast<std::size_t>(width), TColumn{});
  // columnOf clamps, so a roll-up that starts before the view lands in column 0 and one that ends
  // after it lands in the last column.
  const double perColumn = static_cast<double>(FViewTo - FViewFrom) / width;
  const auto columnOf = [&](int64_t time) {
    return std::clamp(static_cast<int>(std::floor((time - FViewFrom) / perColumn)), 0, width - 1);
  };
  if (FResolution == THistoryResolution::Raw) {
    const auto byTime = [](const THistorySample& sample, int64_t time) {
      return sample.UtcMicros < time;
    };
    // The two binary searches pick the samples in [FViewFrom, FViewTo) from the time-ordered list.
    auto it = std::lower_bound(FSamples.begin(), FSamples.end(), FViewFrom, byTime);
    const auto end = std::lower_bound(it, FSamples.end(), FViewTo, byTime);
    std::vector<uint32_t> rtts;
    int current = -1;
    // finish sets the median of the column just gathered; a column with only lost probes keeps
    // Median at 0.
    const auto finish = [&] {
      if (current < 0 || rtts.empty()) return;
      TColumn& column = columns[current];
      const auto middle = rtts.begin() + static_cast<std::ptrdiff_t>(rtts.size() / 2);
      std::nth_element(rtts.begin(), middle, rtts.end());
      double median = *middle;
      // For an even count, the largest value below the middle is the lower of the two middle
      // values. Example: for 10, 20, 30 and 40 the middle is 30, the lower is 20, and the median
      // is 25.
      if (rtts.size() % 2 == 0) median = (median + *std::max_element(rtts.begin(), middle)) / 2;
      column.Median = median;
    };
    for (; it != end; ++it) {
      const int index = columnOf(it->UtcMicros);
      // Samples ascend, so the column index never decreases; each column is gathered in one run
      // and finished once.
      if (index != current) {
        finish();
        current = index;
        rtts.clear();
        columns[index].First = it->UtcMicros;
      }
      TColumn& column = columns[index];
      column.Last = it->UtcMicros;
      ++column.Sent;
      // A probe without a round-trip time counts as lost. It adds to Sent and Lost but not to Min,
      // Max or the median.
      if (!it->RoundTripMicros) {
        ++column.Lost;
        continue;
      }
      const double rtt = *it->RoundTripMicros;
      // An empty rtts marks the column's first answer, which seeds Min and Max instead of
      // comparing them with the default 0.
      column.Min = rtts.empty() ? rtt : std::min(column.Min, rtt);
      column.Max = rtts.empty() ? rtt : std::max(column.Max, rtt);
      rtts.push_back(*it->RoundTripMicros);
    }
    finish();
    return;
  }
  // Roll-ups: the answered probes weigh the medians and p95s that share a column.
  std::vector<double> weights(columns.size(), 0.0);
  for (const THistoryRollup& rollup : FRollups) {
    const int64_t end = rollup.StartMicros + rollup.SpanMicros;
    if (end <= FViewFrom || rollup.StartMicros >= FViewTo || rollup.Sent == 0) continue;
    const int first = columnOf(rollup.StartMicros);
    // end - 1 keeps a roll-up that ends exactly on a column boundary out of the next column. A
    // roll-up covering several columns adds its full counts to each of them.
    const int last = columnOf(end - 1);
    for (int index = first; index <= last; ++index) {
      TColumn& column = columns[index];
      if (column.Sent == 0) column.First = rollup.StartMicros;
      column.Last = end;
      // hadAnswers is read before this roll-up is added, so the first answering roll-up seeds Min
      // and Max.
      const bool hadAnswers = column.Answered();
      column.Sent += rollup.Sent;
      column.Lost += rollup.Lost;
      const uint32_t answered = rollup.Answered();
      if (answered == 0) continue;
      column.Min = hadAnswers ? std::min<double>(column.Min, rollup.MinMicros) : rollup.MinMicros;
      column.Max = hadAnswers ? std::max<double>(column.Max, rollup.MaxMicros) : rollup.MaxMicros;
      // These are weighted sums, divided later. Example: medians of 10 ms with 50 answers and 20
      // ms with 150 answers give (500 + 3000) / 200 = 17.5 ms.
      column.Median += static_cast<double>(rollup.MedianMicros) * answered;
      column.P95 = column.P95.value_or(0) + static_cast<double>(rollup.P95Micros) * answered;
      weights[index] += answered;
    }
  }
  for (std::size_t index = 0; index < columns.size(); ++index) {
    // A column without answers is not divided, so its zero sums stay and no division by zero
    // happens.
    if (weights[index] == 0) continue;
    columns[index].Median /= weights[index];
    *columns[index].P95 /= weights[index];
  }
}

void THistoryChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QRect plot = PlotRect();
  std::vector<TColumn> columns;
  BuildColumns(plot.width(), columns);

  // The vertical scale leaves out the highest 2 % of columns, so that a few spikes do not
  // flatten the rest; bands above it are cut at the top.
  std::vector<double> peaks;
  for (const TColumn& column : columns) {
    if (column.Answered())
      peaks.push_back(column.P95 ? std::max(*column.P95, column.Median) : column.Max);
  }
  double top = 10'000;  // µs, for a range without answers
  if (!peaks.empty()) {
    // Example: with 200 peaks the index is 199 × 98 / 100 = 195, so the four highest peaks are
    // left out. The scale becomes 1.15 times that peak, and at least 100 µs.
    const auto at = peaks.begin() + static_cast<std::ptrdiff_t>((peaks.size() - 1) * 98 / 100);
    std::nth_element(peaks.begin(), at, peaks.end());
    top = std::max(*at * 1.15, 100.0);
  }
  // Example: a top of 23000 µs gives a step of NiceCeiling(4600) = 5000, so top becomes 25000,
  // with grid lines every 5 ms up to 25 ms.
  const double yStep = NiceCeiling(top / 5);
  top = std::ceil(top / yStep) * yStep;
  const auto yOf = [&](double micros) {
    // Zero sits kLossStrip + 1 pixels above the bottom edge, which keeps the loss strip clear.
    // Values above top stick to the plot's top edge.
    return plot.bottom() - std::min(micros, top) / top * (plot.height() - kLossStrip - 1);
  };

  painter.setFont(font());
  const QFontMetrics metrics(font());
  // The extra half step absorbs rounding in the repeated sum, so the last line at top is still
  // drawn.
  for (double value = 0; value <= top + yStep / 2; value += yStep) {
    const int y = static_cast<int>(std::lround(yOf(value)));
    painter.setPen(kGrid);
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(kAxisText);
    painter.drawText(QRect(0, y - metrics.height() / 2, kLeftMargin - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(value / 1000.0, 'g', 6) + QStringLiteral(" ms"));
  }

  // Time ticks at round local times, at least 90 pixels apart.
  const double microsPerPixel = static_cast<double>(FViewTo - FViewFrom) / plot.width();
  static constexpr int64_t kSteps[] = {
      10 * kMicrosPerSecond, 30 * kMicrosPerSecond, kMicrosPerMinute,      2 * kMicrosPerMinute,
      5 * kMicrosPerMinute,  10 * kMicrosPerMinute, 15 * kMicrosPerMinute, 30 * kMicrosPerMinute,
      kMicrosPerHour,        2 * kMicrosPerHour,    3 * kMicrosPerHour,    6 * kMicrosPerHour,
      12 * kMicrosPerHour,   kMicrosPerDay,         2 * kMicrosPerDay,     7 * kMicrosPerDay};
  int64_t step = 0;
  for (int64_t candidate : kSteps) {
    // Example: 900 pixels over one hour is 4 million µs per pixel. Five minutes gives 75 pixels,
    // too close, so the step is 10 minutes at 150 pixels.
    if (candidate / microsPerPixel >= 90) {
      step = candidate;
      break;
    }
  }
  std::vector<std::pair<int64_t, QString>> ticks;
  if (step != 0) {
    const int64_t offset = LocalOffsetMicros(FViewFrom);
    // The range start is rounded up to a step boundary in local time and then shifted back to UTC,
    // so the ticks fall on round local clock times.
    int64_t tick = (FViewFrom + offset + step - 1) / step * step - offset;
    // Multiples of 7 days from the epoch are Thursdays, since 1970-01-01 was a Thursday. Going
    // back 3 days lands on Mondays, and a tick that now falls before FViewFrom is skipped by the
    // loop.
    if (step == 7 * kMicrosPerDay) tick -= 3 * kMicrosPerDay;  // weeks start on Monday
    for (; tick < FViewTo; tick += step) {
      if (tick < FViewFrom) continue;
      const QDateTime local = LocalDateTime(tick);
      QString label;
      if (step < kMicrosPerMinute) {
        label = local.toString(QStringLiteral("HH:mm:ss"));
      } else if (step < kMicrosPerDay) {
        // A tick at local midnight shows the date instead of 00:00.
        label = local.time() == QTime(0, 0) ? local.toString(QStringLiteral("MM-dd"))
                                            : local.toString(QStringLiteral("HH:mm"));
      } else {
        label = local.toString(QStringLiteral("MM-dd"));
      }
      ticks.emplace_back(tick, label);
    }
  } else {
    // Months, quarters, half years or years.
    const int monthsPerPixel90 =
        static_cast<int>(90 * microsPerPixel / (30.44 * kMicrosPerDay)) + 1;
    int months = 12;
    for (int candidate : {1, 3, 6, 12}) {
      if (candidate >= monthsPerPixel90) {
        months = candidate;
        break;
      }
    }
    // Beyond a year the step is rounded up to whole years; for example, 14 becomes 24.
    if (monthsPerPixel90 > 12) months = (monthsPerPixel90 + 11) / 12 * 12;
    QDate date = LocalDateTime(FViewFrom).date();
    // The first month is aligned down to a multiple of the step counted from January. Example:
    // with quarters, May becomes April; a step of 12 or more gives January.
    date = QDate(date.year(), (date.month() - 1) / months * months % 12 + 1, 1);
    // Each tick is the local midnight starting its month; guard stops the loop after 200 months.
    for (int guard = 0; guard < 200; ++guard, date = date.addMonths(months)) {
      const int64_t tick = QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch() * 1000;
      if (tick >= FViewTo) break;
      if (tick < FViewFrom) continue;
      ticks.emplace_back(
          tick, date.toString(months >= 12 ? QStringLiteral("yyyy") : QStringLiteral("yyyy-MM")));
    }
  }
  for (const auto& [tick, label] : ticks) {
    const int x = static_cast<int>(std::lround(XOf(tick)));
    painter.setPen(kGrid);
    painter.drawLine(x, plot.top(), x, plot.bottom());
    painter.setPen(kAxisText);
    painter.drawText(QRect(x - 60, plot.bottom() + 4, 120, metrics.height()), Qt::AlignHCenter,
                     label);
  }

  // Bands first, the median line over them, the loss marks last.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TColumn& column = columns[i];
    const int x = plot.left() + static_cast<int>(i);
    // A column where every probe was lost gets a translucent red line over its full height above
    // the loss strip, and nothing else.
    if (column.Sent > 0 && !column.Answered()) {
      painter.setPen(kAllLost);
      painter.drawLine(x, plot.top(), x, plot.bottom() - kLossStrip);
      continue;
    }
    if (!column.Answered()) continue;
    painter.setPen(kBand);
    painter.drawLine(QPointF(x, yOf(column.Min)), QPointF(x, yOf(column.Max)));
    if (column.P95) {
      painter.setPen(kUpperBand);
      painter.drawLine(QPointF(x, yOf(column.Median)), QPointF(x, yOf(*column.P95)));
    }
  }
  painter.setRenderHint(QPainter::Antialiasing);
  // joinGap allows a few missing records before the median line breaks.
  const int64_t joinGap = 3 * RecordGap();
  int previous = -1;  // the last column the line reached
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TColumn& column = columns[i];
    if (column.Sent > 0 && !column.Answered()) previous = -1;  // an outage breaks the line
    if (!column.Answered()) continue;
    QPen pen(LossColour(column.Lost, column.Sent), 2);
    painter.setPen(pen);
    const QPointF here(plot.left() + static_cast<double>(i) + 0.5, yOf(column.Median));
    // Adjacent columns are always joined. Farther ones are joined only if the previous column's
    // last record and this column's first are at most joinGap apart; otherwise a lone point starts
    // a new stretch.
    if (previous >= 0 &&
        (static_cast<int>(i) - previous == 1 || column.First - columns[previous].Last <= joinGap)) {
      const QPointF there(plot.left() + previous + 0.5, yOf(columns[previous].Median));
      painter.drawLine(there, here);
    } else {
      painter.drawPoint(here);
    }
    previous = static_cast<int>(i);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TColumn& column = columns[i];
    // Every column with any loss gets a mark in the bottom strip, coloured by its loss share.
    if (column.Lost == 0) continue;
    painter.setPen(LossColour(column.Lost, column.Sent));
    const int x = plot.left() + static_cast<int>(i);
    painter.drawLine(x, plot.bottom() - kLossStrip + 1, x, plot.bottom());
  }

  if (FSamples.empty() && FRollups.empty()) {
    painter.setPen(kAxisText);
    painter.drawText(plot, Qt::AlignCenter, WindowTexts::NoRecords());
  }
  painter.setPen(QColor(160, 160, 160));
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  if (FHoverX >= plot.left() && FHoverX <= plot.right()) {
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1, Qt::DashLine));
    painter.drawLine(FHoverX, plot.top(), FHoverX, plot.bottom());
  }
}

QString THistoryChart::HoverTextAt(int x) const {
  const QRect plot = PlotRect();
  if (x < plot.left() || x > plot.right()) return {};
  std::vector<TColumn> columns;
  BuildColumns(plot.width(), columns);
  const int at = x - plot.left();
  int found = -1;
  // At distance 0 both candidates are the same column; after that, the left column is tried before
  // the right one.
  for (int distance = 0; distance <= kHoverSnap && found < 0; ++distance) {
    for (int index : {at - distance, at + distance}) {
      if (index >= 0 && index < plot.width() && columns[index].Sent > 0) {
        found = index;
        break;
      }
    }
  }
  if (found < 0) return {};
  const TColumn& column = columns[found];
  // A single raw probe is shown exactly, looked up by its time in the sorted samples.
  if (FResolution == THistoryResolution::Raw && column.Sent == 1) {
    const auto sample =
        std::lower_bound(FSamples.begin(), FSamples.end(), column.First,
                         [](const THistorySample& s, int64_t time) { return s.UtcMicros < time; });
    const QString time = LocalTimeText(column.First);
    if (sample->RoundTripMicros) {
      return WindowTexts::HoverRoundTrip(time, RttText(*sample->RoundTripMicros));
    }
    return WindowTexts::HoverLost(time, sample->Status);
  }
  const QString times =
      WindowTexts::HoverTimes(LocalTimeText(column.First), LocalTimeText(column.Last));
  const QString loss = WindowTexts::HoverLoss(column.Lost, column.Sent);
  if (!column.Answered()) return WindowTexts::HoverAllLost(times, loss);
  return WindowTexts::HoverFigures(times, RttText(column.Median), RttText(column.Min),
                                   RttText(column.Max), loss);
}

void THistoryChart::SetHover(int x) {
  FHoverX = x;
  // The widget always repaints, because the dashed line moves even when the text stays the same;
  // the signal is sent only when the text changes.
  const QString text = x >= 0 ? HoverTextAt(x) : QString();
  update();
  if (text == FHoverText) return;
  FHoverText = text;
  emit HoverTextChanged(FHoverText);
}

void THistoryChart::ChangeView(int64_t from, int64_t to) {
  SetView(from, to);
  // The signal carries the range after SetView's clamping, not the one requested.
  emit ViewChanged(FViewFrom, FViewTo);
}

void THistoryChart::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // One notch shows 80 % of the range, centred so that the time under the pointer stays put.
  const double factor = std::pow(0.8, delta / 120.0);
  const double span = static_cast<double>(FViewTo - FViewFrom);
  const double newSpan = std::clamp(span * factor, static_cast<double>(kMinViewSpan),
                                    static_cast<double>(kMaxViewSpan));
  const int64_t anchor = TimeAt(event->position().x());
  const double share = (anchor - FViewFrom) / span;
  const int64_t from = anchor - static_cast<int64_t>(share * newSpan);
  ChangeView(from, from + static_cast<int64_t>(newSpan));
  event->accept();
}

void THistoryChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FDragFrom = event->position().toPoint();
  // Each move shifts from the view at the press, so rounding does not build up over many moves.
  FDragViewFrom = FViewFrom;
  setCursor(Qt::ClosedHandCursor);
}

void THistoryChart::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (FDragFrom && (event->buttons() & Qt::LeftButton)) {
    const int64_t span = FViewTo - FViewFrom;
    // Dragging right gives a positive shift and moves the view earlier in time.
    const int64_t shift = static_cast<int64_t>(static_cast<double>(at.x() - FDragFrom->x()) /
                                               PlotRect().width() * span);
    ChangeView(FDragViewFrom - shift, FDragViewFrom - shift + span);
  }
  SetHover(at.x());
}

void THistoryChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FDragFrom.reset();
  unsetCursor();
}

void THistoryChart::leaveEvent(QEvent*) {
  // -1 hides the dashed line and empties the hover text.
  SetHover(-1);
}
