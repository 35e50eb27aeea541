/*
 * Shows one target's probe history as a chart, a row of figures and a CSV export. Preset buttons,
 * chart pans and zooms set a view. RequestIfNeeded checks whether the loaded records cover that
 * view at the wanted resolution; if not, StartQuery reads the store on a one-thread pool, padded
 * by half a view on each side. The answer comes back to the UI thread through a queued call to
 * TakeAnswer, which fills the chart and adds the live probes kept in FLive. AddSample slides a
 * following view and extends records that reach the present. After each change the figures are
 * computed again, 120 ms later.
 */
#include "HistoryWindow.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "AlertTexts.h"
#include "Desktop.h"
#include "HistoryChart.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "ICMPMonitor.h"
#include "Rollup.h"
#include "WindowTexts.h"

namespace {

// A preset button's caption, taken as a function so it is read when the button is built, and the
// view width it shows, in microseconds.
struct TPreset {
  QString (*Caption)();
  int64_t Span;
};
// The buttons are made in this order, so PresetButton(index) follows it too: 0 is ten minutes, 4
// is thirty days.
constexpr TPreset kPresets[] = {{WindowTexts::Span10Minutes, 10 * kMicrosPerMinute},
                                {WindowTexts::Span1Hour, kMicrosPerHour},
                                {WindowTexts::Span24Hours, kMicrosPerDay},
                                {WindowTexts::Span7Days, 7 * kMicrosPerDay},
                                {WindowTexts::Span30Days, 30 * kMicrosPerDay}};

// The figures, in the order they are laid out: four to a row.
QString (*const kFigureCaptions[])() = {
    WindowTexts::FigureSent,    WindowTexts::FigureLost,         WindowTexts::FigureLossRate,
    WindowTexts::FigureStdDev,  WindowTexts::FigureMin,          WindowTexts::FigureAverage,
    WindowTexts::FigureMax,     WindowTexts::FigureJitter,       WindowTexts::FigureMedian,
    WindowTexts::FigureP95,     WindowTexts::FigureP99,          WindowTexts::FigureRfc3550Jitter,
    WindowTexts::FigureOutages, WindowTexts::FigureLongestOutage};

// Live probes are kept this long for queries that have not seen their commit yet.
constexpr int64_t kLiveKept = 5 * kMicrosPerMinute;

// Milliseconds go to QDateTime for the seconds part, and the remainder supplies six fractional
// digits; 2000123 micros gives "…:02." followed by "000123".
QString LocalCsvTime(int64_t utcMicros) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMicros / 1000);
  return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")) +
         QStringLiteral("%1").arg(utcMicros % kMicrosPerSecond, 6, 10, QLatin1Char('0'));
}

// Adds the estimate marker to a figure's text only when its flag is set.
QString Estimated(bool estimated, const QString& text) {
  return estimated ? WindowTexts::Estimated(text) : text;
}

// An absent round-trip value shows as NotAvailable rather than as a number.
QString RttOrNone(const std::optional<double>& micros, bool estimated = false) {
  return micros ? Estimated(estimated, RttText(*micros)) : WindowTexts::NotAvailable();
}

}  // namespace

// Builds the widgets only; no query starts until the window shows or ShowLatest or ShowRange sets
// a view.
THistoryWindow::THistoryWindow(THistoryStore& store, TDesktop& desktop, const QString& host,
                               const QString& memo, std::function<int64_t()> clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      FStore(store),
      FDesktop(desktop),
      FHost(host),
      FTarget(host.toStdString()),
      FMemo(memo),
      FClock(std::move(clock)) {
  // Closing the main window ends the program even while histories are open.
  setAttribute(Qt::WA_QuitOnClose, false);
  // One thread runs the queries one after another; an expiry of -1 keeps that thread alive between
  // queries instead of starting a new one each time.
  FPool.setMaxThreadCount(1);
  FPool.setExpiryTimeout(-1);

  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  for (const TPreset& preset : kPresets) {
    auto* button = new QPushButton(preset.Caption(), this);
    // The span is captured by value, so each button keeps its own width.
    connect(button, &QPushButton::clicked, this, [this, span = preset.Span] { ShowLatest(span); });
    bar->addWidget(button);
    FPresets.push_back(button);
  }
  bar->addStretch(1);
  FStatus = new QLabel(this);
  bar->addWidget(FStatus);
  FExportButton = new QPushButton(WindowTexts::ExportCsvButton(), this);
  connect(FExportButton, &QPushButton::clicked, this, [this] { ExportCsv(); });
  bar->addWidget(FExportButton);
  layout->addLayout(bar);

  FChart = new THistoryChart(this);
  layout->addWidget(FChart, 1);
  FHover = new QLabel(this);
  // Reserves one text line, so an empty hover label does not shrink and make the layout jump when
  // text appears.
  FHover->setMinimumHeight(FHover->fontMetrics().height());
  layout->addWidget(FHover);
  connect(FChart, &THistoryChart::HoverTextChanged, FHover, &QLabel::setText);
  connect(FChart, &THistoryChart::ViewChanged, this,
          [this](int64_t from, int64_t to) { UserChangedView(from, to); });

  auto* figures = new QGridLayout;
  int index = 0;
  // The caption text is the key in FFigures that SetFigure and FigureText look up. Figure n goes
  // to row n/4, with its name in column n%4*2 and its value in the next column; Average (n=5)
  // lands in row 1, columns 2 and 3.
  for (const auto caption : kFigureCaptions) {
    const QString text = caption();
    auto* name = new QLabel(text + WindowTexts::FigureColon(), this);
    auto* value = new QLabel(WindowTexts::NotAvailable(), this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures->addWidget(name, index / 4, index % 4 * 2, Qt::AlignRight);
    figures->addWidget(value, index / 4, index % 4 * 2 + 1);
    FFigures.insert(text, value);
    ++index;
  }
  // Only the value columns 1, 3, 5 and 7 take extra width.
  for (int column = 1; column < 8; column += 2) figures->setColumnStretch(column, 1);
  layout->addLayout(figures);

  FStatisticsTimer = new QTimer(this);
  // ScheduleStatistics restarts this timer, so a burst of changes leads to one computation, 120 ms
  // after the last of them.
  FStatisticsTimer->setSingleShot(true);
  FStatisticsTimer->setInterval(120);  // figures follow a drag without holding up its frames
  connect(FStatisticsTimer, &QTimer::timeout, this, [this] { UpdateStatistics(); });

  resize(960, 600);
  UpdateTitle();
}

void THistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The last hour unless a range was asked for before the window first showed.
  if (!FViewChosen) ShowLatest(kMicrosPerHour);
}

THistoryWindow::~THistoryWindow() {
  // A running query posts its answer to this window; it must end first.
  FPool.waitForDone();
}

void THistoryWindow::SetMemo(const QString& memo) {
  FMemo = memo;
  UpdateTitle();
}

void THistoryWindow::UpdateTitle() {
  setWindowTitle(WindowTexts::HistoryTitle(FMemo, FHost));
}

// A clock given to the constructor wins; otherwise the system clock in microseconds since the
// epoch.
int64_t THistoryWindow::Now() const {
  if (FClock) return FClock();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// FFollow is set, so AddSample keeps sliding this view as probes come.
void THistoryWindow::ShowLatest(int64_t span) {
  const int64_t now = Now();
  FViewChosen = true;
  FChart->SetView(now - span, now);
  FFollow = true;
  RequestIfNeeded();
  ScheduleStatistics();
}

void THistoryWindow::ShowRange(int64_t fromMicros, int64_t toMicros) {
  FViewChosen = true;
  FChart->SetView(fromMicros, toMicros);
  // Passes the view as the chart holds it after SetView, so following is judged by the same
  // tolerance as for a pan.
  UserChangedView(FChart->ViewFrom(), FChart->ViewTo());
}

void THistoryWindow::UserChangedView(int64_t from, int64_t to) {
  // A view that still ends at the present keeps following it.
  const int64_t tolerance = std::max<int64_t>(kMicrosPerSecond, (to - from) / 50);
  // The tolerance is the larger of 1 s and 1/50 of the width: a one-hour view that ends within 72
  // s of now follows, a ten-minute view within 12 s.
  FFollow = to >= Now() - tolerance;
  RequestIfNeeded();
  ScheduleStatistics();
}

void THistoryWindow::RequestIfNeeded() {
  const int64_t from = FChart->ViewFrom();
  const int64_t to = FChart->ViewTo();
  const THistoryResolution wanted =
      THistoryStore::ChooseResolution(from, to, Now(), FStore.Retention());
  // No query when the loaded records span the view at the resolution it needs.
  if (FLoaded && wanted == FLoadedResolution && from >= FLoadedFrom && to <= FLoadedTo) return;
  // Only one query runs at a time. A later request is remembered once and checked again by
  // TakeAnswer against the view at that moment.
  if (FQueryRunning) {
    FQueryAgain = true;
    return;
  }
  StartQuery();
}

void THistoryWindow::StartQuery() {
  const int64_t from = FChart->ViewFrom();
  const int64_t to = FChart->ViewTo();
  const THistoryResolution resolution =
      THistoryStore::ChooseResolution(from, to, Now(), FStore.Retention());
  // Half a view to either side, so that a short pan or zoom out needs no query.
  const int64_t margin = (to - from) / 2;
  TAnswer request;
  request.Generation = ++FGeneration;
  request.Resolution = resolution;
  request.From = std::max<int64_t>(0, from - margin);
  request.To = std::min(kLatestMicros, to + margin);
  // Compared in TakeAnswer with the end of the answer to tell whether the records reach the
  // present.
  request.AskedAt = Now();
  FQueryRunning = true;
  FQueryAgain = false;
  FStatus->setText(WindowTexts::Reading());
  // The worker gets the store pointer and a copy of the target, and fills in its own copy of the
  // request.
  THistoryStore* store = &FStore;
  const std::string target = FTarget;
  // Errors thrown by the store become the answer's Error text. The answer is posted with a queued
  // call, so TakeAnswer runs on the UI thread.
  FPool.start([this, store, target, request]() mutable {
    try {
      if (request.Resolution == THistoryResolution::Raw) {
        request.Samples = store->Samples(target, request.From, request.To);
      } else {
        request.Rollups = store->Rollups(target, request.Resolution, request.From, request.To);
      }
    } catch (const std::exception& error) {
      request.Error = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this, [this, answer = std::move(request)]() mutable { TakeAnswer(std::move(answer)); },
        Qt::QueuedConnection);
  });
}

// On error, the chart keeps its previous records and loaded range and only the status shows the
// failure. On success, the loaded range becomes the padded request.
void THistoryWindow::TakeAnswer(TAnswer answer) {
  FQueryRunning = false;
  FError = answer.Error;
  if (answer.Error.isEmpty()) {
    FLoaded = true;
    FLoadedResolution = answer.Resolution;
    FLoadedFrom = answer.From;
    FLoadedTo = answer.To;
    // True when the request ended at or after the moment it was asked, as a view following now
    // does once the margin is added.
    FLoadedReachesNow = answer.To >= answer.AskedAt;
    FChart->SetRecords(answer.Resolution, std::move(answer.Samples), std::move(answer.Rollups));
    MergeLive();
  }
  FStatus->setText(StatusText());
  // A view change made while the query ran is checked now, against the records just loaded.
  if (FQueryAgain) {
    FQueryAgain = false;
    RequestIfNeeded();
  }
  ScheduleStatistics();
  emit RecordsLoaded();
}

QString THistoryWindow::StatusText() const {
  // An error comes first, then a running query, then the resolution of the loaded records.
  if (!FError.isEmpty()) return WindowTexts::HistoryReadFailed(FError);
  if (FQueryRunning) return WindowTexts::Reading();
  switch (FLoadedResolution) {
    case THistoryResolution::Raw:
      return WindowTexts::EveryProbe();
    case THistoryResolution::Minute:
      return WindowTexts::PerMinute();
    case THistoryResolution::Hour:
      return WindowTexts::PerHour();
  }
  return {};
}

void THistoryWindow::AddProbe(const TProbeResult& probe) {
  THistorySample sample;
  sample.UtcMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(probe.SentAt.time_since_epoch())
          .count();
  if (probe.Answered) {
    // Only answered probes carry a round trip; larger values are clamped to UINT32_MAX.
    sample.RoundTripMicros =
        static_cast<uint32_t>(std::min<uint64_t>(probe.RoundTripMicros, UINT32_MAX));
  }
  sample.Status = probe.Status;
  AddSample(sample);
}

void THistoryWindow::AddSample(const THistorySample& sample) {
  FLive.push_back(sample);
  // Keeps the probes within kLiveKept of this sample's own time, not the clock's, dropping older
  // ones from the front.
  while (!FLive.empty() && FLive.front().UtcMicros < sample.UtcMicros - kLiveKept) {
    FLive.pop_front();
  }
  // A view that ends at the present moves with it; any other view stays where the user put it.
  if (FFollow) {
    // At least one past the sample, so the sample falls inside the half-open view even when the
    // clock lags. The width stays the same.
    const int64_t now = std::max(Now(), sample.UtcMicros + 1);
    if (now > FChart->ViewTo()) {
      const int64_t shift = now - FChart->ViewTo();
      FChart->SetView(FChart->ViewFrom() + shift, now);
    }
  }
  // Before the first answer, the probe waits in FLive for MergeLive.
  if (!FLoaded) return;
  if (FLoadedResolution == THistoryResolution::Raw) {
    if (Continues(sample)) {
      FChart->AddSample(sample);
      // The loaded range grows with the probe, so RequestIfNeeded does not query again for it.
      FLoadedTo = std::max(FLoadedTo, sample.UtcMicros + 1);
    }
  } else {
    // Periods are built from the raw live probes, so they are rebuilt instead of adding the one
    // probe.
    MergeLive();
  }
  // A sliding view can pass FLoadedTo and so need a new query.
  if (FFollow) RequestIfNeeded();
  ScheduleStatistics();
}

void THistoryWindow::MergeLive() {
  if (FLive.empty()) return;
  if (FLoadedResolution == THistoryResolution::Raw) {
    // What the query returned ends at the last commit; the live probes after it complete it.
    const auto& samples = FChart->Samples();
    // Only probes after the chart's last sample are added, so probes already committed and
    // returned are not doubled. With no samples, everything from FLoadedFrom on counts.
    const int64_t last = samples.empty() ? FLoadedFrom - 1 : samples.back().UtcMicros;
    for (const THistorySample& sample : FLive) {
      if (sample.UtcMicros > last && Continues(sample)) {
        FChart->AddSample(sample);
        FLoadedTo = std::max(FLoadedTo, sample.UtcMicros + 1);
      }
    }
    return;
  }
  // The periods after the last one the query returned, made from the live probes.
  const int64_t span =
      FLoadedResolution == THistoryResolution::Minute ? kMicrosPerMinute : kMicrosPerHour;
  const auto& rollups = FChart->Rollups();
  // The periods start where the chart's last period ends: with minutes, a last rollup starting at
  // 12:05 lets probes from 12:06 on build new ones.
  const int64_t end = rollups.empty() ? FLoadedFrom : rollups.back().StartMicros + span;
  std::vector<THistorySample> fresh;
  for (const THistorySample& sample : FLive) {
    if (sample.UtcMicros >= end && Continues(sample)) fresh.push_back(sample);
  }
  for (const THistoryRollup& rollup : BuildRollups(fresh, span)) {
    FChart->PutRollup(rollup);
    // The loaded range grows to the end of each period added.
    FLoadedTo = std::max(FLoadedTo, rollup.StartMicros + span);
  }
}

bool THistoryWindow::Continues(const THistorySample& sample) const {
  // A probe continues the records only from FLoadedFrom on, and past FLoadedTo only when the
  // records reach the present.
  return sample.UtcMicros >= FLoadedFrom && (FLoadedReachesNow || sample.UtcMicros < FLoadedTo);
}

THistoryRange THistoryWindow::VisibleRange() const {
  THistoryRange range;
  range.Resolution = FChart->Resolution();
  range.FromMicros = FChart->ViewFrom();
  range.ToMicros = FChart->ViewTo();
  if (range.Resolution == THistoryResolution::Raw) {
    const auto& samples = FChart->Samples();
    const auto byTime = [](const THistorySample& sample, int64_t time) {
      return sample.UtcMicros < time;
    };
    // Binary searches need the chart's samples in time order; the result is the half-open range
    // [from, to).
    const auto first = std::lower_bound(samples.begin(), samples.end(), range.FromMicros, byTime);
    const auto last = std::lower_bound(first, samples.end(), range.ToMicros, byTime);
    range.Samples.assign(first, last);
  } else {
    for (const THistoryRollup& rollup : FChart->Rollups()) {
      // Keeps every period that overlaps the view, even partly.
      if (rollup.StartMicros + rollup.SpanMicros > range.FromMicros &&
          rollup.StartMicros < range.ToMicros) {
        range.Rollups.push_back(rollup);
      }
    }
  }
  return range;
}

void THistoryWindow::ScheduleStatistics() {
  FStatisticsTimer->start();
}

void THistoryWindow::SetFigure(const QString& caption, const QString& value) {
  // A caption not in the grid is ignored.
  if (QLabel* label = FFigures.value(caption)) label->setText(value);
}

QString THistoryWindow::FigureText(const QString& caption) const {
  const QLabel* label = FFigures.value(caption);
  // An empty string for a caption not in the grid.
  return label ? label->text() : QString();
}

QString THistoryWindow::HoverText() const {
  return FHover->text();
}

void THistoryWindow::UpdateStatistics() {
  FStatistics = ComputeStatistics(VisibleRange());
  const TRangeStatistics& s = FStatistics;
  SetFigure(WindowTexts::FigureSent(), QString::number(s.Sent));
  SetFigure(WindowTexts::FigureLost(), QString::number(s.Lost));
  // Two decimals with a percent sign, or NotAvailable when the rate is absent.
  SetFigure(WindowTexts::FigureLossRate(),
            s.LossPercent ? QString::number(*s.LossPercent, 'f', 2) + QLatin1Char('%')
                          : WindowTexts::NotAvailable());
  SetFigure(WindowTexts::FigureMin(), RttOrNone(s.MinMicros));
  SetFigure(WindowTexts::FigureAverage(), RttOrNone(s.AvgMicros));
  SetFigure(WindowTexts::FigureMax(), RttOrNone(s.MaxMicros));
  SetFigure(WindowTexts::FigureStdDev(), RttOrNone(s.StdDevMicros));
  SetFigure(WindowTexts::FigureMedian(), RttOrNone(s.MedianMicros, s.PercentilesEstimated));
  SetFigure(WindowTexts::FigureP95(), RttOrNone(s.P95Micros, s.PercentilesEstimated));
  SetFigure(WindowTexts::FigureP99(), RttOrNone(s.P99Micros, s.PercentilesEstimated));
  SetFigure(WindowTexts::FigureJitter(), RttOrNone(s.MeanJitterMicros, s.JitterEstimated));
  SetFigure(WindowTexts::FigureRfc3550Jitter(),
            RttOrNone(s.Rfc3550JitterMicros, s.JitterEstimated));
  SetFigure(WindowTexts::FigureOutages(),
            Estimated(s.OutageCountEstimated, QString::number(s.Outages)));
  // Zero lost probes in a row reads as no outage; otherwise the probe count and the duration,
  // which may be marked as an estimate.
  SetFigure(WindowTexts::FigureLongestOutage(),
            s.LongestOutageProbes == 0
                ? WindowTexts::NoOutage()
                : WindowTexts::OutageLength(s.LongestOutageProbes,
                                            Estimated(s.OutageDurationEstimated,
                                                      QString::fromStdString(DurationText(
                                                          TMicroseconds(s.LongestOutageMicros))))));
  emit StatisticsUpdated();
}

void THistoryWindow::ExportCsv() {
  const THistoryRange range = VisibleRange();
  // The file name uses the memo, or the host when there is none, and the local start of the view.
  const QString suggested = WindowTexts::HistoryFileName(
      FMemo.isEmpty() ? FHost : FMemo, QDateTime::fromMSecsSinceEpoch(range.FromMicros / 1000)
                                           .toString(QStringLiteral("yyyyMMdd-HHmm")));
  const QString path = FDesktop.GetSaveFileName(this, WindowTexts::ExportCsvCaption(), suggested,
                                                WindowTexts::CsvFilter());
  // An empty path is a cancelled dialog.
  if (path.isEmpty()) return;
  TCsvOptions options;
  // Times in the file are local, with microseconds.
  options.FormatTime = [](int64_t utcMicros) { return LocalCsvTime(utcMicros).toStdString(); };
  std::string bytes;
  if (range.Resolution == THistoryResolution::Raw) {
    options.TimeCaption = WindowTexts::LocalTimeCaption();
    bytes = ProbesCsv(FTarget, range.Samples, options);
  } else {
    options.TimeCaption = WindowTexts::LocalStartCaption();
    bytes = RollupsCsv(FTarget, range.Rollups, options);
  }
  SaveFileOrTell(FDesktop, this, path, bytes);
}
