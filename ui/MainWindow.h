#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlertTracker.h"
#include "ICMPMonitor.h"
#include "PingStatistics.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class TDesktop;
class TEchoService;
class TFeedServices;
class THistoryStore;
struct THistoryStatus;
class THostConfigManager;
struct THostConfigLoad;
class TFormFloatChart;
class TICMPMonitor;
class TPendingTargets;
struct TTargetCandidate;
class QTimer;
class TSynchronizer;
class TStatisticsListView;
struct TTargetChange;

// Where the targets' menu moves rows: within each row's group.
enum class TRowMove { Up, Down, Top, Bottom };

// The main window: the input strip, the statistics list, the monitor and the saved targets.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `executablePath` decides where hostconfig.json and the settings file live (its directory,
  // and its name with ".ini"); the program passes its own path, tests a path in a directory of
  // their own. The monitor probes through `echo`, or the system's echo service when it is null
  // (the program); tests hand in a fake that needs no privilege.
  TForm1(TDesktop& desktop, const QString& executablePath,
         std::shared_ptr<TEchoService> echo = nullptr);
  ~TForm1() override;

  // The chart window, created after this one; it may be absent in tests.
  void SetFloatChart(TFormFloatChart* chart) { FormFloatChart = chart; }
  // Tells the user once when no ICMP socket of either kind can be opened.
  void WarnIfProbesCannotRun();
  // Stops the monitor: every worker is joined. Runs before any window is destroyed.
  void FormDestroy();

  QPushButton* BtnAddEdit;
  QLineEdit* edtHost;
  TStatisticsListView* lvStatistics;
  QPushButton* BtnResetAllStatics;
  QMenu* PopupMenu1;
  QAction* N1;
  QAction* N2;
  QAction* N3;
  QAction* N4;
  QAction* N5;
  QAction* IP1;
  QAction* N6;
  QAction* N7;
  QAction* N8;
  QAction* N9;
  QAction* N10;
  QAction* OutageLogItem;  // "中断日志…", after the designed items
  QLineEdit* edtMemo;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QComboBox* ListGroup;
  QCheckBox* CheckFloatChart;
  QPushButton* Button2;

  std::unique_ptr<THostConfigManager> Manager;

  TICMPMonitor& Monitor() { return *FMonitor; }
  // What is kept beside the rows' figures: every probe's history (null while it cannot be
  // kept), the targets' alert states and the metrics.
  TFeedServices& Services() { return *FServices; }
  THistoryStore* HistoryStore();
  const TAlertTracker& AlertStates() const;
  QString HistoryPath() const;
  // The saved targets that are not probed yet: names still resolving, or retried.
  TPendingTargets& PendingTargets() { return *FPending; }
  TFormFloatChart* FloatChart() { return FormFloatChart; }
  QString HostConfigPath() const;
  QString SettingsPath() const;

  // Event handlers, public so that tests can drive them as the toolkit would.
  void FormClose();
  void BtnAddEditClick();
  void BtnResetAllStaticsClick();
  void Button2Click();
  void edtHostChange();
  void lvStatisticsClick();
  void lvStatisticsDblClick();
  void lvStatisticsMouseDown(Qt::MouseButton Button, int X, int Y);
  void lvStatisticsMouseMove(int X, int Y);
  void lvStatisticsMouseLeave();
  void N1Click();
  void N2Click();
  void N4Click();
  void IP1Click();
  void N6Click();
  void N7Click();
  void N8Click();
  void N9Click();
  void OutageLogItemClick();

  void StatusUpdate(const std::string& Host, const std::string& Note, const TPingStatistics& Stats);

 signals:
  // Each counted probe of a target, after its row was written.
  void ProbeCounted(const QString& host, const TProbeResult& probe);
  // Each change of a target's state, once the history and the metrics have it.
  void AlertStateChanged(const TAlertEvent& event);
  // The history, the states and the metrics are about to go (the window is being destroyed);
  // whoever holds on to them lets go now.
  void ServicesClosing();
  // A target the user deleted: nothing more is to be told of it.
  void TargetRemoved(const QString& host);
  // The row menu's "中断日志…" on the row of this target.
  void OutageLogRequested(const QString& host);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateControls();
  void CreatePopupMenu();
  void WireEvents();
  void FormCreate();
  void LoadHostConfig();
  void ReportConfigLoad(const THostConfigLoad& load);
  void StartServices();
  // Runs the workers' notifications; looks again a frame later while they keep coming.
  void RunHandOffs();
  void StartPendingTargets();
  void ProbeResult(const std::string& host, const TProbeResult& probe);
  // The feeds learn of a target once it is probed, and of its new names after an edit.
  void FeedTarget(const std::string& host, bool isNew);
  void HistoryStatusChanged(const THistoryStatus& status);
  void RemoveLeftovers();
  void SaveHostConfig();
  void LoadSettings();
  void StoreSettings();
  void AddTargetRow(const QString& Caption, const QString& Host, const QString& Group);
  int GroupIDFor(const QString& GroupName);
  void EnsureGroupListed(const QString& GroupName);
  void PlaceFloatChart(int X, int Y);
  // Shows the figures in every row of the host.
  void UpdateRow(const QString& Host, const TPingStatistics& Stats);
  void DeleteTargetOfRow(int item);
  void AddNewTarget(const QString& host, const QString& memo, const QString& group);
  // The host's addresses, resolved on another thread while this one keeps painting and
  // delivering notifications; user input waits meanwhile.
  std::vector<std::string> ResolveWhileWaiting(const std::string& host);
  void WarnOfMissingThreads();
  void FocusHostBox();
  void PlaceList();

  TDesktop& FDesktop;
  const QString FExecutablePath;
  std::shared_ptr<TEchoService> FEcho;
  std::unique_ptr<TSynchronizer> FUi;
  QTimer* FHandOffTimer = nullptr;  // looks for notifications again a frame after a round ran some
  // Made before the monitor and gone after it: the monitor's last notifications still feed it.
  std::unique_ptr<TFeedServices> FServices;
  bool FHistoryPauseShown = false;
  std::unique_ptr<TICMPMonitor> FMonitor;
  std::unique_ptr<TPendingTargets> FPending;
  // Why no save may replace hostconfig.json in this run (it could neither be read nor kept
  // aside at start); empty when saves may.
  std::string FConfigSaveRefusal;
  bool FCommandWaiting = false;  // a command waits for the resolver
  bool FCloseWhenDone = false;   // a close came meanwhile
  bool FWarnedOfThreads = false;
  TFormFloatChart* FormFloatChart = nullptr;

  // Many targets at once (bulk add, import).
 public:
  // Adds the targets whose addresses are resolved already, as the add command adds one (row,
  // monitor, list, feeds), with one save of hostconfig.json for all. Targets that the list has
  // meanwhile are skipped; one whose worker cannot start is left out. When the save fails
  // nothing stays added and the user is told. Returns how many were added.
  int AddTargets(const std::vector<TTargetCandidate>& targets);

  // -------------------------------------------------------------------------------------------
  // Several targets at once, their own settings and their order (TTargetsMenu).
 public:
  // Gives these targets what the settings dialog changed, then saves once. A new interval or
  // timeout restarts the target's worker, so its figures start afresh.
  void ChangeTargets(const QStringList& hosts, const TTargetChange& change);
  // Moves the selected rows within their groups, their entries with them, and saves.
  void MoveSelectedRows(TRowMove move);
  // Dragged rows (by serial, in list order) dropped beside the row `anchorSerial` (none: 0) in
  // the group `groupId` (-1: their own); a row dropped into another group joins it.
  void DropRows(const QVector<quint64>& serials, int groupId, quint64 anchorSerial, bool after);

 private:
  // The edit command's change of a target's memo and group (either may be left as it is): the
  // monitor's note, the entry and the feeds; the rows follow with RelabelRows once it is saved.
  void EditTargetNotes(const QString& host, const std::optional<QString>& memo,
                       const std::optional<QString>& group);
  void RelabelRows(const QString& host, const std::optional<QString>& memo,
                   const std::optional<QString>& group);
  // Starts the target's worker again with these values.
  void RestartTarget(const QString& host, uint32_t interval, uint32_t timeout,
                     const std::string& note);
  // Puts the rows, and the entries with them, in this order (serials): the shown order, so that
  // the next start shows the groups and their rows as they are now. False when nothing moved.
  bool ApplyOrder(const QVector<quint64>& serials);
  void ResetSelectedTargets(const QVector<int>& items);
  void DeleteSelectedTargets(const QVector<int>& items);
  // A deleted target leaves the monitor, the pending names, the feeds and the list of entries;
  // the caller saves and takes its rows away.
  void ForgetTarget(const std::string& host);
};
