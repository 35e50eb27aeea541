#pragma once

#include <QHash>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "HistoryTypes.h"
#include "RangeStatistics.h"

class QLabel;
class QPushButton;
class QTimer;
class TDesktop;
class THistoryChart;
class THistoryStore;
struct TProbeResult;

// The history of one target: the chart of a time range from ten minutes to five years, the
// figures of what it shows, live probes as they come, and the visible range as CSV. The store is
// read on a thread of the window's own; the UI thread never waits for the disk, and the chart is
// drawn again when the answer comes.
class THistoryWindow : public QWidget {
  Q_OBJECT

 public:
  // `clock` gives UTC microseconds now (the system clock when empty); tests drive it.
  THistoryWindow(THistoryStore& store, TDesktop& desktop, const QString& host, const QString& memo,
                 std::function<int64_t()> clock = {}, QWidget* parent = nullptr);
  ~THistoryWindow() override;

  const QString& Host() const { return FHost; }
  void SetMemo(const QString& memo);

  // Shown first: the last hour, unless one of these chose a range before.
  // The last `span` up to now, following time as probes come.
  void ShowLatest(int64_t span);
  // A fixed range, as a zoom or pan leaves it.
  void ShowRange(int64_t fromMicros, int64_t toMicros);
  // A probe of this target as the monitor counted it, shown at once.
  void AddProbe(const TProbeResult& probe);
  void AddSample(const THistorySample& sample);
  // Asks for a file and writes the visible records into it.
  void ExportCsv();

  THistoryChart* Chart() { return FChart; }
  // Whether a query is running or waits to run.
  bool Loading() const { return FQueryRunning; }
  bool Following() const { return FFollow; }
  // The figures of the visible range, as computed last.
  const TRangeStatistics& Statistics() const { return FStatistics; }
  // The value shown beside a figure's caption ("发送", "P95", …).
  QString FigureText(const QString& caption) const;
  QString StatusText() const;
  QString HoverText() const;
  QPushButton* PresetButton(int index) { return FPresets.at(index); }
  QPushButton* ExportButton() { return FExportButton; }

 signals:
  // A query's records are in the chart.
  void RecordsLoaded();
  // The figures were computed again.
  void StatisticsUpdated();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct TAnswer {
    uint64_t Generation = 0;
    THistoryResolution Resolution = THistoryResolution::Raw;
    int64_t From = 0, To = 0;
    int64_t AskedAt = 0;  // the clock when the query was made
    std::vector<THistorySample> Samples;
    std::vector<THistoryRollup> Rollups;
    QString Error;
  };

  int64_t Now() const;
  void UserChangedView(int64_t from, int64_t to);
  void RequestIfNeeded();
  void StartQuery();
  void TakeAnswer(TAnswer answer);
  void MergeLive();
  bool Continues(const THistorySample& sample) const;
  void ScheduleStatistics();
  void UpdateStatistics();
  void SetFigure(const QString& caption, const QString& value);
  THistoryRange VisibleRange() const;
  void UpdateTitle();

  THistoryStore& FStore;
  TDesktop& FDesktop;
  const QString FHost;
  const std::string FTarget;
  QString FMemo;
  const std::function<int64_t()> FClock;

  THistoryChart* FChart;
  QLabel* FStatus;
  QLabel* FHover;
  QPushButton* FExportButton;
  std::vector<QPushButton*> FPresets;
  QHash<QString, QLabel*> FFigures;
  QTimer* FStatisticsTimer;
  TRangeStatistics FStatistics;

  // What the chart holds: records of one resolution over [FLoadedFrom, FLoadedTo).
  bool FLoaded = false;
  THistoryResolution FLoadedResolution = THistoryResolution::Raw;
  int64_t FLoadedFrom = 0;
  int64_t FLoadedTo = 0;
  // The records reach the present, so live probes continue them; otherwise a live probe lies
  // beyond a gap of what was not read and is left to the next query.
  bool FLoadedReachesNow = false;
  QString FError;
  // Live probes not older than a few minutes, so that a query that has not seen the latest
  // commit still shows them.
  std::deque<THistorySample> FLive;
  bool FFollow = true;
  bool FViewChosen = false;

  QThreadPool FPool;  // one thread: the store serves one query at a time anyway
  bool FQueryRunning = false;
  bool FQueryAgain = false;
  uint64_t FGeneration = 0;
};
