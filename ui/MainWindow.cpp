#include "MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

#include "AtomicFile.h"
#include "Desktop.h"
#include "Diagnostics.h"
#include "EchoService.h"
#include "FeedServices.h"
#include "FilesLocation.h"
#include "FloatChart.h"
#include "HistoryStore.h"
#include "HostConfigLoad.h"
#include "HostConfigManager.h"
#include "HostMatch.h"
#include "ICMPMonitor.h"
#include "IcmpRemedy.h"
#include "Images.h"
#include "IniFile.h"
#include "PendingTargets.h"
#include "StatisticsList.h"
#include "Synchronizer.h"
#include "TargetLines.h"
#include "TargetSettingsDialog.h"
#include "WindowSettings.h"
#include "WindowTexts.h"

namespace {

const char* const kSiteHost = "halvoro.example";
const char* const kHomePage = "https://halvoro.example/";

// The settings file speaks of the window's outer size; the window is placed by its frame's
// corner but sized by its client area, with the frame of the window's original design.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 39;
constexpr int kStripHeight = 64;

std::string Std(const QString& text) {
  return text.toStdString();
}
QString Qt8(const std::string& text) {
  return QString::fromStdString(text);
}

std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}
bool SameText(const QString& a, const QString& b) {
  return SameHost(View(a), View(b));
}

// Only the remedy that works on this machine is offered, with the real path of the program.
QString IcmpRemedyText(const QString& program) {
  if (IcmpRemedyFor(Std(program)) == TIcmpRemedy::FileCapability) {
    return WindowTexts::IcmpCapabilityRemedy(program);
  }
  return WindowTexts::IcmpGroupRemedy();
}

}  // namespace

TForm1::TForm1(TDesktop& desktop, const QString& executablePath, std::shared_ptr<TEchoService> echo)
    : FDesktop(desktop), FExecutablePath(executablePath), FEcho(std::move(echo)) {
  CreateControls();
  CreatePopupMenu();
  WireEvents();
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
}

void TForm1::CreateControls() {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(12);
  setFont(font);
  resize(1090, 711);

  Label1 = new QLabel(WindowTexts::HostLabel(), this);
  Label1->setGeometry(8, 8, 84, 12);
  Label2 = new QLabel(WindowTexts::MemoLabel(), this);
  Label2->setGeometry(168, 8, 54, 12);
  Label3 = new QLabel(WindowTexts::GroupLabel(), this);
  Label3->setGeometry(328, 8, 24, 12);
  for (QLabel* label : {Label1, Label2, Label3}) label->adjustSize();

  edtHost = new QLineEdit(WindowTexts::DefaultHost(), this);
  edtHost->setGeometry(8, 24, 146, 20);
  edtMemo = new QLineEdit(WindowTexts::DefaultMemo(), this);
  edtMemo->setGeometry(168, 24, 145, 20);
  ListGroup = new QComboBox(this);
  ListGroup->setEditable(true);
  ListGroup->setInsertPolicy(QComboBox::NoInsert);
  ListGroup->setGeometry(328, 24, 145, 20);
  ListGroup->setEditText(WindowTexts::DefaultGroup());
  BtnAddEdit = new QPushButton(WindowTexts::AddEdit(), this);
  BtnAddEdit->setGeometry(535, 22, 98, 25);
  BtnAddEdit->setDefault(true);
  BtnResetAllStatics = new QPushButton(WindowTexts::ResetAllCounts(), this);
  BtnResetAllStatics->setGeometry(928, 22, 97, 25);
  lvStatistics = new TStatisticsListView(this);
  lvStatistics->setGeometry(0, kStripHeight, 1090, 647);
  CheckFloatChart = new QCheckBox(WindowTexts::ShowFloatChart(), this);
  CheckFloatChart->setGeometry(656, 26, 97, 17);
  Button2 = new QPushButton(WindowTexts::HomePage(), this);
  Button2->setGeometry(824, 22, 75, 25);

  setTabOrder(edtHost, edtMemo);
  setTabOrder(edtMemo, ListGroup);
  setTabOrder(ListGroup, BtnAddEdit);
  setTabOrder(BtnAddEdit, BtnResetAllStatics);
  setTabOrder(BtnResetAllStatics, lvStatistics);
  setTabOrder(lvStatistics, CheckFloatChart);
  setTabOrder(CheckFloatChart, Button2);
}

void TForm1::CreatePopupMenu() {
  PopupMenu1 = new QMenu(this);
  const auto item = [this](const QString& caption, std::optional<TListImage> image, bool enabled,
                           bool visible) {
    QAction* action = PopupMenu1->addAction(caption);
    if (image) action->setIcon(ListIcon(*image));
    action->setEnabled(enabled);
    action->setVisible(visible);
    return action;
  };
  N1 = item(WindowTexts::MenuName(), std::nullopt, false, true);
  N2 = item(WindowTexts::MenuResetCounts(), TListImage::Reset, true, true);
  N3 = PopupMenu1->addSeparator();
  N4 = item(WindowTexts::MenuDelete(), TListImage::Delete, true, true);
  N5 = item(WindowTexts::MenuEdit(), TListImage::Pencil, false, true);
  IP1 = item(WindowTexts::MenuCopyIp(), TListImage::Copy, true, true);
  N10 = PopupMenu1->addSeparator();
  N6 = item(WindowTexts::MenuMoveUp(), TListImage::UpArrow, true, false);
  N7 = item(WindowTexts::MenuMoveDown(), TListImage::DownArrow, true, false);
  N8 = item(WindowTexts::MenuMoveToTop(), TListImage::UpArrow, true, false);
  N9 = item(WindowTexts::MenuMoveToBottom(), TListImage::DownArrow, true, false);
  // Beyond the designed items, after a separator of their own.
  PopupMenu1->addSeparator();
  OutageLogItem = PopupMenu1->addAction(WindowTexts::MenuOutageLog());
}

void TForm1::WireEvents() {
  connect(BtnAddEdit, &QPushButton::clicked, this, [this] { BtnAddEditClick(); });
  connect(BtnResetAllStatics, &QPushButton::clicked, this, [this] { BtnResetAllStaticsClick(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(edtHost, &QLineEdit::textChanged, this, [this] { edtHostChange(); });
  // Enter in the input strip presses the default button.
  for (QLineEdit* box : {edtHost, edtMemo, ListGroup->lineEdit()}) {
    connect(box, &QLineEdit::returnPressed, BtnAddEdit, &QPushButton::click);
  }
  connect(lvStatistics, &TStatisticsListView::ItemClick, this, [this] { lvStatisticsClick(); });
  connect(lvStatistics, &QAbstractItemView::doubleClicked, this,
          [this] { lvStatisticsDblClick(); });
  connect(lvStatistics, &TStatisticsListView::MouseDown, this,
          [this](Qt::MouseButton button, int x, int y) { lvStatisticsMouseDown(button, x, y); });
  connect(lvStatistics, &TStatisticsListView::MouseMove, this,
          [this](int x, int y) { lvStatisticsMouseMove(x, y); });
  connect(lvStatistics, &TStatisticsListView::MouseLeave, this,
          [this] { lvStatisticsMouseLeave(); });
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(N2, &QAction::triggered, this, [this] { N2Click(); });
  connect(N4, &QAction::triggered, this, [this] { N4Click(); });
  connect(IP1, &QAction::triggered, this, [this] { IP1Click(); });
  connect(N6, &QAction::triggered, this, [this] { N6Click(); });
  connect(N7, &QAction::triggered, this, [this] { N7Click(); });
  connect(N8, &QAction::triggered, this, [this] { N8Click(); });
  connect(N9, &QAction::triggered, this, [this] { N9Click(); });
  connect(OutageLogItem, &QAction::triggered, this, [this] { OutageLogItemClick(); });
}

QString TForm1::HostConfigPath() const {
  return Qt8(HostConfigPathFor(Std(QFileInfo(FExecutablePath).absoluteFilePath())));
}

QString TForm1::SettingsPath() const {
  return Qt8(WindowSettingsPathFor(Std(QFileInfo(FExecutablePath).absoluteFilePath())));
}

QString TForm1::HistoryPath() const {
  return Qt8(HistoryPathFor(Std(QFileInfo(FExecutablePath).absoluteFilePath())));
}

THistoryStore* TForm1::HistoryStore() {
  return FServices ? FServices->History() : nullptr;
}

const TAlertTracker& TForm1::AlertStates() const {
  return FServices->Feeds().Alerts();
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void TForm1::FormCreate() {
  setWindowTitle(WindowTexts::MainTitle(QString::fromLatin1(kSiteHost)));
  // The worker's hand-off runs from this window's event loop. While notifications keep coming the
  // loop looks for them once a frame instead of being woken for each; the list repaints once a
  // frame anyway.
  FHandOffTimer = new QTimer(this);
  FHandOffTimer->setSingleShot(true);
  FHandOffTimer->setInterval(TSynchronizer::kOneFrame);
  connect(FHandOffTimer, &QTimer::timeout, this, [this] { RunHandOffs(); });
  FUi = std::make_unique<TSynchronizer>(
      [this] {
        QMetaObject::invokeMethod(
            this, [this] { RunHandOffs(); }, Qt::QueuedConnection);
      },
      TSynchronizer::kOneFrame);
  StartServices();
  FMonitor = std::make_unique<TICMPMonitor>(*FUi, FEcho);
  FMonitor->SetOnStatusUpdate(
      [this](TICMPMonitor*, const std::string& Host, const std::string& Note,
             const TPingStatistics& Stats) { StatusUpdate(Host, Note, Stats); });
  FMonitor->SetOnProbeResult([this](TICMPMonitor*, const std::string& host, const std::string&,
                                    const TPingStatistics&,
                                    const TProbeResult& probe) { ProbeResult(host, probe); });
  StartPendingTargets();
  Manager = std::make_unique<THostConfigManager>();
  RemoveLeftovers();
  LoadHostConfig();
  LoadSettings();
}

void TForm1::RunHandOffs() {
  // One timer, however many wake-ups came meanwhile.
  if (FUi->RunPending() > 0 && !FHandOffTimer->isActive()) FHandOffTimer->start();
}

// The history, the alert states and the metrics, with their settings from the settings file's
// own sections; the window's section is never touched here.
void TForm1::StartServices() {
  TFeedServicesOptions options;
  options.HistoryPath = Std(HistoryPath());
  options.Log = [](std::string_view line) { DebugOutput(std::string(line)); };
  options.OnChange = [this](const TAlertEvent& event) {
    FServices->RunCommand(event);
    emit AlertStateChanged(event);
  };
  // Called on the history's writer thread.
  options.OnHistoryStatus = [this](const THistoryStatus& status) {
    QMetaObject::invokeMethod(
        this, [this, status] { HistoryStatusChanged(status); }, Qt::QueuedConnection);
  };
  FServices = std::make_unique<TFeedServices>(TIniFile(ReadSettingsText(Std(SettingsPath()))),
                                              std::move(options));
}

namespace {
QString HistoryFaultText(const THistoryStatus& status) {
  switch (status.Fault) {
    case THistoryFault::DiskFull:
      return WindowTexts::HistoryDiskFull();
    case THistoryFault::ReadOnly:
      return WindowTexts::HistoryReadOnly();
    case THistoryFault::CannotOpen:
      return WindowTexts::HistoryCannotOpen();
    case THistoryFault::Locked:
      return WindowTexts::HistoryLocked();
    case THistoryFault::NotHistoryFile:
      return WindowTexts::HistoryNotOurs();
    default:
      return QString::fromStdString(status.Detail);
  }
}
}  // namespace

// A pause of the history is told once; probing goes on, and the history resumes by itself.
void TForm1::HistoryStatusChanged(const THistoryStatus& status) {
  if (!status.Paused) {
    DebugOutput(WindowTexts::DebugHistoryResumed(Std(HistoryPath())));
    FHistoryPauseShown = false;
    return;
  }
  DebugOutput(WindowTexts::DebugHistoryPaused(Std(HistoryPath()), status.Detail));
  if (std::exchange(FHistoryPauseShown, true)) return;
  FDesktop.ShowMessage(this, WindowTexts::HistoryPaused(HistoryPath(), HistoryFaultText(status)));
}

void TForm1::ProbeResult(const std::string& host, const TProbeResult& probe) {
  FServices->Feeds().Probe(host, probe);
  static const QMetaMethod probeCounted = QMetaMethod::fromSignal(&TForm1::ProbeCounted);
  if (isSignalConnected(probeCounted)) emit ProbeCounted(Qt8(host), probe);
}

void TForm1::FeedTarget(const std::string& host, bool isNew) {
  const TMonitorThread* thread = FMonitor->FindThread(host);
  const THostConfig* entry = Manager ? Manager->Find(host) : nullptr;
  TFeedTarget target;
  target.Key = thread ? thread->Host() : host;
  target.Ip = thread ? thread->IP() : std::string();
  target.Memo = thread ? thread->Note() : std::string();
  if (entry) {
    target.Group = entry->GroupName();
    target.Notify = entry->Notify();
  }
  if (isNew) {
    FServices->Feeds().AddTarget(target);
  } else {
    FServices->Feeds().UpdateTarget(target);
  }
}

// Saved targets reach the monitor through the pending list: numeric ones at once, names once
// resolved in the background, and any that fail are retried; the window never waits for them.
void TForm1::StartPendingTargets() {
  TPendingTargets::TEvents events;
  events.Started = [this](const TPendingTarget& target) {
    DebugOutput(WindowTexts::DebugTargetLoaded(target.Note, target.Host));
    FeedTarget(target.Host, true);
  };
  events.Failed = [](const TPendingTarget& target, const std::string& message) {
    DebugOutput(WindowTexts::DebugTargetAddFailed(target.Host, message));
  };
  // Said once the start-up is through, when the count is complete.
  events.OutOfThreads = [this] { QTimer::singleShot(0, this, [this] { WarnOfMissingThreads(); }); };
  // Called on the resolving thread; never after FPending is gone.
  auto wake = [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (FPending) FPending->DeliverResults();
        },
        Qt::QueuedConnection);
  };
  FPending = std::make_unique<TPendingTargets>(*FMonitor, wake, std::move(events));
}

void TForm1::WarnOfMissingThreads() {
  if (std::exchange(FWarnedOfThreads, true) || !FPending) return;
  FDesktop.ShowMessage(this, WindowTexts::OutOfThreads(FPending->CountWithoutThread()));
}

// A save that was killed leaves its temporary file beside the file; nothing else removes it.
void TForm1::RemoveLeftovers() {
  for (const QString& path : {HostConfigPath(), SettingsPath()}) {
    for (const std::string& removed : RemoveLeftoverTemporaryFiles(Std(path))) {
      DebugOutput(WindowTexts::DebugLeftoverRemoved(removed));
    }
  }
}

void TForm1::LoadHostConfig() {
  // A file that exists but cannot be used would be replaced by the next save: a copy of it is
  // kept first, under a name of its own that carries the time, never over an earlier copy.
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const THostConfigLoad load =
      LoadHostConfigKeepingCopy(*Manager, Std(HostConfigPath()), ".unreadable-" + Std(stamp));
  ReportConfigLoad(load);
  if (!load.Failure.empty()) return;  // no entry is visited, not even those read before
  for (THostConfig* entry : Manager->GetAll()) {
    if (!entry) continue;
    try {
      // Every saved target keeps its row, probed or not yet.
      AddTargetRow(Qt8(entry->Memo()), Qt8(entry->HostName()), Qt8(entry->GroupName()));
      FPending->Start({entry->HostName(), static_cast<uint32_t>(entry->SendFrequency()),
                       static_cast<uint32_t>(entry->Delay()), entry->Memo()});
    } catch (const std::exception& error) {
      DebugOutput(WindowTexts::DebugConfigEntryFailed(error.what()));
    }
  }
}

// Tells the user of a file that could not be used, and where it was kept; a file that could
// not even be kept is protected from every save of this run.
void TForm1::ReportConfigLoad(const THostConfigLoad& load) {
  const bool notJson = load.Failure.empty() && load.Outcome == TLoadOutcome::NotJson;
  if (!load.KeptCopy.empty()) DebugOutput(WindowTexts::DebugUnreadableConfigKept(load.KeptCopy));
  if (!load.CopyFailure.empty())
    DebugOutput(WindowTexts::DebugUnreadableConfigNotKept(load.CopyFailure));
  if (load.Failure.empty() && load.KeptCopy.empty() && load.CopyFailure.empty()) return;
  const std::string reason = notJson ? WindowTexts::NotJsonText() : load.Failure;
  QString message = WindowTexts::ConfigLoadError(Qt8(reason));
  if (!load.KeptCopy.empty()) {
    message += WindowTexts::ConfigKeptAs(Qt8(load.KeptCopy));
  } else if (!load.CopyFailure.empty()) {
    message += WindowTexts::ConfigNotCopied();
    if (load.CopyFailure != load.Failure)
      message += WindowTexts::ConfigCopyFailure(Qt8(load.CopyFailure));
    message += WindowTexts::ConfigWillNotBeSaved();
    FConfigSaveRefusal = WindowTexts::ConfigSaveRefused(Std(HostConfigPath()), reason);
  }
  FDesktop.ShowMessage(this, message);
}

void TForm1::SaveHostConfig() {
  if (!FConfigSaveRefusal.empty()) throw std::runtime_error(FConfigSaveRefusal);
  Manager->SaveToFile(Std(HostConfigPath()));
}

void TForm1::LoadSettings() {
  // A link of another user is neither read nor written; reading never fails, so say it here.
  const std::string refusal = SettingsFileRefusal(Std(SettingsPath()));
  if (!refusal.empty()) FDesktop.ShowMessage(this, WindowTexts::SettingsLoadError(Qt8(refusal)));
  const QSize screen = FDesktop.PrimaryScreenSize();
  const TWindowSettings settings =
      LoadWindowSettings(Std(SettingsPath()), screen.width(), screen.height());
  resize(settings.FormWidth - kFrameWidth, settings.FormHeight - kFrameHeight);
  move(settings.FormLeft, settings.FormTop);
  for (int i = 0; i < TStatisticsModel::ColumnCount; ++i) {
    lvStatistics->setColumnWidth(i, settings.ColumnWidths[static_cast<std::size_t>(i)]);
  }
  PlaceList();
}

void TForm1::StoreSettings() {
  TWindowSettings settings{};
  settings.FormWidth = width() + kFrameWidth;
  settings.FormHeight = height() + kFrameHeight;
  settings.FormLeft = pos().x();
  settings.FormTop = pos().y();
  for (int i = 0; i < TStatisticsModel::ColumnCount; ++i) {
    settings.ColumnWidths[static_cast<std::size_t>(i)] = lvStatistics->columnWidth(i);
  }
  StoreWindowSettings(Std(SettingsPath()), settings);
}

void TForm1::PlaceList() {
  lvStatistics->setGeometry(0, kStripHeight, width(), height() - kStripHeight);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceList();  // the list is anchored to all four edges
}

namespace {
// A failure's message, followed by the system's reason when it carries one of its own.
QString MessageOf(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& reason) {
    text += QLatin1Char('\n') + QString::fromUtf8(reason.what());
  }
  return text;
}
}  // namespace

// Closing never traps the user: a step that fails is reported and the next one still runs.
void TForm1::FormClose() {
  try {
    SaveHostConfig();
  } catch (const std::exception& error) {
    FDesktop.ShowMessage(this, MessageOf(error));
  }
  try {
    StoreSettings();
  } catch (const std::exception& error) {
    FDesktop.ShowMessage(this, MessageOf(error));
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (FCommandWaiting) {
    // The command is half done (its row is there, its entry not yet): close once it ends.
    FCloseWhenDone = true;
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TForm1::FormDestroy() {
  // Nothing pending is started any more; a name still resolving is dropped when it ends.
  FPending.reset();
  // Late notifications are still rendered meanwhile; the windows are all still there.
  FMonitor.reset();
  // The history writes what is queued, the endpoint stops.
  if (FServices) {
    emit ServicesClosing();
    FServices.reset();
  }
}

void TForm1::WarnIfProbesCannotRun() {
  uint32_t error = 0;
  if (!EchoRefusedForWantOfRights(error)) return;
  const std::shared_ptr<TEchoService> echo = PlatformEchoService();
  const QString program = QFileInfo(FExecutablePath).absoluteFilePath();
  FDesktop.ShowMessage(this, WindowTexts::IcmpUnavailable(error, Qt8(echo->ErrorText(error)),
                                                          IcmpRemedyText(program)));
}

// ---------------------------------------------------------------------------------------------
// Rows and groups

void TForm1::AddTargetRow(const QString& Caption, const QString& Host, const QString& Group) {
  EnsureGroupListed(Group);
  TStatisticsRow row;
  row.Host = Host;
  row.Caption = Caption;
  row.GroupID = GroupIDFor(Group);
  lvStatistics->Items().Append(std::move(row));  // a new row shows zeros until it reports
}

int TForm1::GroupIDFor(const QString& GroupName) {
  TStatisticsModel& items = lvStatistics->Items();
  for (const TListGroup& group : items.Groups()) {
    if (SameText(group.Header, GroupName)) return group.GroupID;
  }
  const int id = items.AddGroup(GroupName);
  items.SetGroupView(true);
  return id;
}

void TForm1::EnsureGroupListed(const QString& GroupName) {
  for (int i = 0; i < ListGroup->count(); ++i) {
    if (SameText(ListGroup->itemText(i), GroupName)) return;
  }
  // Kept in the combo box's ascending order; the typed text stays as it is.
  const QString text = ListGroup->currentText();
  int at = 0;
  while (at < ListGroup->count() &&
         QString::compare(ListGroup->itemText(at), GroupName, Qt::CaseInsensitive) <= 0) {
    ++at;
  }
  ListGroup->insertItem(at, GroupName);
  ListGroup->setCurrentIndex(-1);
  ListGroup->setEditText(text);
}

// ---------------------------------------------------------------------------------------------
// Status updates

void TForm1::StatusUpdate(const std::string& Host, const std::string& Note,
                          const TPingStatistics& Stats) {
  (void)Note;  // rows are found by their target, not by their memo
  const TPingStatistics stats = Stats;
  const QString host = Qt8(Host);
  UpdateRow(host, stats);
  if (CheckFloatChart->isChecked() && FormFloatChart && FormFloatChart->host == host &&
      FormFloatChart->SeriesCount() >= 1) {
    const TMonitorThread* thread = FMonitor ? FMonitor->FindThread(Host) : nullptr;
    FormFloatChart->AppendChartPoint(stats.LastLatency,
                                     thread ? thread->LatencyHistory() : std::vector<int32_t>{});
  }
}

// The figures are kept as they are; the list makes their texts when it paints the row.
void TForm1::UpdateRow(const QString& Host, const TPingStatistics& Stats) {
  TStatisticsModel& items = lvStatistics->Items();
  for (const int i : items.RowsOfHost(Host)) items.SetStatistics(i, Stats);
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {
// The application's default report of a failure a command does not handle itself.
void Guarded(TDesktop& desktop, QWidget* parent, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& error) {
    desktop.ShowMessage(parent, QString::fromUtf8(error.what()));
  }
}
}  // namespace

void TForm1::FocusHostBox() {
  edtHost->setFocus();
  edtHost->selectAll();
}

void TForm1::BtnAddEditClick() {
  const QString host = edtHost->text();
  const QString memo = edtMemo->text();
  const QString group = ListGroup->currentText();
  if (FMonitor->FindThread(Std(host))) {
    Guarded(FDesktop, this, [&] {
      EditTargetNotes(host, memo, group);
      SaveHostConfig();
      RelabelRows(host, memo, group);
    });
  } else {
    AddNewTarget(host, memo, group);
  }
  FocusHostBox();
  if (std::exchange(FCloseWhenDone, false)) {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

void TForm1::AddNewTarget(const QString& host, const QString& memo, const QString& group) {
  TStatisticsModel& items = lvStatistics->Items();
  const int rowsBefore = items.Count();
  bool registered = false;
  const THostConfig* appended = nullptr;
  try {
    AddTargetRow(memo, host, group);
    registered = FMonitor->AddResolvedTarget(Std(host), ResolveWhileWaiting(Std(host)), 1000, 1000,
                                             Std(memo));
    auto entry = std::make_unique<THostConfig>(Std(memo), Std(host), 1000, 1000, true, Std(group));
    appended = entry.get();
    Manager->Add(std::move(entry));
    SaveHostConfig();
    if (registered) FeedTarget(Std(host), true);
  } catch (const std::exception&) {
    FDesktop.ShowMessage(this, WindowTexts::AddFailed());
    // A failed add leaves nothing behind: a target probing without a row would be added twice
    // the next time, and an entry the file does not hold would be saved by the next command.
    if (appended) Manager->RemoveEntry(appended);
    if (registered) FMonitor->RemoveTarget(Std(host));
    if (items.Count() > rowsBefore) items.Delete(items.Count() - 1);
  }
}

std::vector<std::string> TForm1::ResolveWhileWaiting(const std::string& host) {
  // The finished resolution posts an empty call, which ends the wait below.
  const TBackgroundResolution resolution(host, [this] {
    QMetaObject::invokeMethod(
        this, [] {}, Qt::QueuedConnection);
  });
  FCommandWaiting = true;
  while (!resolution.Finished()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  }
  FCommandWaiting = false;
  return resolution.Addresses();
}

void TForm1::BtnResetAllStaticsClick() {
  FMonitor->ResetAllStatistics();
  if (FormFloatChart) FormFloatChart->ClearSeries();
}

void TForm1::Button2Click() {
  FDesktop.OpenUrl(QString::fromLatin1(kHomePage));
}

void TForm1::edtHostChange() {
  edtMemo->setText(edtHost->text());
}

void TForm1::lvStatisticsClick() {
  const int selected = lvStatistics->Selected();
  if (selected < 0) return;
  const TStatisticsRow row = lvStatistics->Items().Row(selected);
  edtHost->setText(row.Host);  // copies the host into the memo box, replaced next
  edtMemo->setText(row.Caption);
  if (const THostConfig* entry = Manager->Find(Std(row.Host))) {
    ListGroup->setEditText(Qt8(entry->GroupName()));
  }
}

void TForm1::lvStatisticsDblClick() {}

void TForm1::lvStatisticsMouseDown(Qt::MouseButton Button, int X, int Y) {
  const int row = lvStatistics->GetItemAt(QPoint(X, Y));
  if (row < 0) return;
  if (Button == Qt::RightButton) {
    N1->setText(lvStatistics->Items().Row(row).Caption);
    FDesktop.Popup(*PopupMenu1, FDesktop.CursorPos());
    return;
  }
  if (!lvStatistics->IsOnItem(QPoint(X, Y))) return;
  // The cell the user sees under the pointer, scrolled or not.
  if (lvStatistics->ColumnAt(X) != TColumn::Delete) return;
  DeleteTargetOfRow(row);
}

void TForm1::DeleteTargetOfRow(int item) {
  Guarded(FDesktop, this, [&] {
    const QString host = lvStatistics->Items().Row(item).Host;
    FMonitor->RemoveTarget(Std(host));
    FPending->Remove(Std(host));
    FServices->Feeds().RemoveTarget(Std(host));
    emit TargetRemoved(host);
    Manager->Remove(Std(host));
    SaveHostConfig();
    lvStatistics->Items().Delete(item);
  });
}

void TForm1::N1Click() {}

void TForm1::N2Click() {
  if (const QVector<int> selection = lvStatistics->SelectedItems(); selection.size() > 1) {
    ResetSelectedTargets(selection);
    return;
  }
  const int selected = lvStatistics->Selected();
  if (selected < 0) return;
  FMonitor->ResetStatistics(Std(lvStatistics->Items().Row(selected).Host));
}

void TForm1::N4Click() {
  if (const QVector<int> selection = lvStatistics->SelectedItems(); selection.size() > 1) {
    DeleteSelectedTargets(selection);
    return;
  }
  if (lvStatistics->Selected() < 0) return;
  Guarded(FDesktop, this, [&] {
    ForgetTarget(Std(lvStatistics->Items().Row(lvStatistics->Selected()).Host));
    SaveHostConfig();
    const int still = lvStatistics->Selected();
    if (still >= 0) lvStatistics->Items().Delete(still);
  });
}

void TForm1::ForgetTarget(const std::string& host) {
  FMonitor->RemoveTarget(host);
  FPending->Remove(host);
  FServices->Feeds().RemoveTarget(host);
  emit TargetRemoved(Qt8(host));
  Manager->Remove(host);
}

void TForm1::IP1Click() {
  const int selected = lvStatistics->Selected();
  if (selected < 0) return;
  FDesktop.SetClipboardText(lvStatistics->Items().CellText(selected, TColumn::Address));
}

void TForm1::N6Click() {
  const int idx = lvStatistics->Selected();
  if (idx <= 0) return;
  Guarded(FDesktop, this, [&] {
    TStatisticsModel& items = lvStatistics->Items();
    items.BeginUpdate();
    try {
      items.Insert(idx - 1, items.Row(idx));
      items.Delete(idx + 1);
    } catch (...) {
      items.EndUpdate();
      throw;
    }
    items.EndUpdate();
    lvStatistics->SetSelected(idx - 1);
    Manager->MoveUp(Std(items.Row(idx - 1).Host));
    SaveHostConfig();
    items.SetGroupView(false);
    items.SetGroupView(true);
  });
}

void TForm1::N7Click() {}
void TForm1::N8Click() {}
void TForm1::N9Click() {}

void TForm1::OutageLogItemClick() {
  const int row = lvStatistics->Selected();
  if (row < 0) return;
  emit OutageLogRequested(lvStatistics->Items().Row(row).Host);
}

// ---------------------------------------------------------------------------------------------
// Hover tracking

void TForm1::lvStatisticsMouseMove(int X, int Y) {
  if (!CheckFloatChart->isChecked() || !FormFloatChart) return;
  const int row = lvStatistics->GetItemAt(QPoint(X, Y));
  if (row < 0) {
    FormFloatChart->hide();
    FormFloatChart->host.clear();
    return;
  }
  const QString key = lvStatistics->Items().Row(row).Host;
  if (key == FormFloatChart->host) {
    if (FormFloatChart->isVisible()) PlaceFloatChart(X, Y);
    return;
  }
  FormFloatChart->host = key;
  const TMonitorThread* thread = FMonitor->FindThread(Std(key));
  if (!thread) {
    FormFloatChart->hide();
    return;
  }
  const std::vector<int32_t> history = thread->LatencyHistory();
  if (history.empty()) {
    FormFloatChart->ClearSeries();
    return;
  }
  FormFloatChart->ScaleLeftAxis(history);
  FormFloatChart->BindData(key, history);
  PlaceFloatChart(X, Y);
  // Shown or raised above everything, without taking the focus from this window.
  if (FormFloatChart->isVisible()) {
    FormFloatChart->raise();
  } else {
    FormFloatChart->show();
  }
}

void TForm1::lvStatisticsMouseLeave() {
  if (!CheckFloatChart->isChecked() || !FormFloatChart) return;
  FormFloatChart->hide();
  FormFloatChart->host.clear();
}

void TForm1::PlaceFloatChart(int X, int Y) {
  const QPoint pointer = lvStatistics->viewport()->mapToGlobal(QPoint(X, Y));
  TFormFloatChart& chart = *FormFloatChart;
  chart.move(pointer.x() + 15, pointer.y() + 15);
  const QRect work = FDesktop.PrimaryWorkArea();
  const int right = work.x() + work.width();  // the edges just outside the area
  const int bottom = work.y() + work.height();
  if (chart.x() + chart.width() > right) chart.move(pointer.x() - chart.width() - 5, chart.y());
  if (chart.y() + chart.height() > bottom) chart.move(chart.x(), pointer.y() - chart.height() - 5);
}

// ---------------------------------------------------------------------------------------------
// Many targets at once

int TForm1::AddTargets(const std::vector<TTargetCandidate>& targets) {
  TStatisticsModel& items = lvStatistics->Items();
  const int rowsBefore = items.Count();
  std::vector<std::string> registered;
  std::vector<const THostConfig*> appended;
  // One rebuild of the list for all the rows.
  items.BeginUpdate();
  for (const TTargetCandidate& target : targets) {
    // Every row has its entry; the rows' own index would be rebuilt after each new row.
    if (FMonitor->FindThread(target.Host) || Manager->Find(target.Host)) continue;
    const int rowsThen = items.Count();
    bool started = false;
    try {
      AddTargetRow(Qt8(target.Memo), Qt8(target.Host), Qt8(target.Group));
      started = FMonitor->AddResolvedTarget(target.Host, target.Addresses,
                                            static_cast<uint32_t>(target.Interval),
                                            static_cast<uint32_t>(target.Timeout), target.Memo);
      if (started) registered.push_back(target.Host);
      auto entry = std::make_unique<THostConfig>(target.Memo, target.Host, target.Interval,
                                                 target.Timeout, target.Notify, target.Group);
      appended.push_back(entry.get());
      Manager->Add(std::move(entry));
    } catch (const std::exception& error) {
      DebugOutput(WindowTexts::DebugTargetAddFailed(target.Host, error.what()));
      if (started) {
        registered.pop_back();
        FMonitor->RemoveTarget(target.Host);
      }
      if (items.Count() > rowsThen) items.Delete(items.Count() - 1);
    }
  }
  items.EndUpdate();
  try {
    SaveHostConfig();
  } catch (const std::exception& error) {
    // What the file does not hold is not kept: the next save would write it unasked.
    for (const THostConfig* entry : appended) Manager->RemoveEntry(entry);
    for (const std::string& host : registered) FMonitor->RemoveTarget(host);
    items.BeginUpdate();
    while (items.Count() > rowsBefore) items.Delete(items.Count() - 1);
    items.EndUpdate();
    FDesktop.ShowMessage(this, WindowTexts::AddNotSaved() + MessageOf(error));
    return 0;
  }
  for (const std::string& host : registered) FeedTarget(host, true);
  return static_cast<int>(appended.size());
}

// ---------------------------------------------------------------------------------------------
// Several targets at once, their own settings and their order

void TForm1::EditTargetNotes(const QString& host, const std::optional<QString>& memo,
                             const std::optional<QString>& group) {
  const std::string key = Std(host);
  const bool probed = FMonitor->FindThread(key) != nullptr;
  if (memo && probed) FMonitor->EditTarget(key, Std(*memo));
  THostConfig* entry = Manager->Find(key);
  if (entry && memo) entry->SetMemo(Std(*memo));
  if (group) EnsureGroupListed(*group);
  if (entry) {
    if (group) entry->SetGroupName(Std(*group));
    Manager->Update(key, *entry);
  }
  if (probed) FeedTarget(key, false);  // a target not probed yet is told when it starts
}

void TForm1::RelabelRows(const QString& host, const std::optional<QString>& memo,
                         const std::optional<QString>& group) {
  TStatisticsModel& items = lvStatistics->Items();
  // A copy: a row changing group rebuilds the index.
  const QVector<int> rows = items.RowsOfHost(host);
  for (const int i : rows) {
    if (memo) items.SetCaption(i, *memo);
    if (group) items.SetGroupID(i, GroupIDFor(*group));
  }
}

void TForm1::RestartTarget(const QString& host, uint32_t interval, uint32_t timeout,
                           const std::string& note) {
  const std::string key = Std(host);
  if (const TMonitorThread* thread = FMonitor->FindThread(key)) {
    // Its address is known: the new worker takes it at once, without asking the resolver.
    const std::string added = thread->Host();
    const std::string address = thread->IP();
    FMonitor->RemoveTarget(key);
    try {
      if (FMonitor->AddResolvedTarget(added, {address}, interval, timeout, note)) {
        FeedTarget(added, false);
        return;
      }
    } catch (const std::exception& error) {
      DebugOutput(WindowTexts::DebugTargetRestartFailed(added, error.what()));
    }
  }
  // Not probed (yet): the pending list starts it with the new values, and retries.
  FPending->Remove(key);
  FPending->Start({key, interval, timeout, note});
}

void TForm1::ChangeTargets(const QStringList& hosts, const TTargetChange& change) {
  Guarded(FDesktop, this, [&] {
    for (const QString& host : hosts) {
      if (lvStatistics->Items().RowsOfHost(host).isEmpty()) continue;  // deleted meanwhile
      const std::string key = Std(host);
      EditTargetNotes(host, change.Memo, change.Group);
      THostConfig* entry = Manager->Find(key);
      const TMonitorThread* thread = FMonitor->FindThread(key);
      const int32_t interval = change.Interval.value_or(entry ? entry->SendFrequency() : 1000);
      const int32_t timeout = change.Timeout.value_or(entry ? entry->Delay() : 1000);
      const bool timing = !entry || interval != entry->SendFrequency() || timeout != entry->Delay();
      if (entry) {
        entry->SetSendFrequency(interval);
        entry->SetDelay(timeout);
        if (change.Notify) entry->SetNotify(*change.Notify);
        Manager->Update(key, *entry);
      }
      if (change.Notify && thread) FeedTarget(key, false);
      const bool pendingRenamed = change.Memo && !thread && FPending->Contains(key);
      if (((change.Interval || change.Timeout) && timing) || pendingRenamed) {
        const std::string note = change.Memo ? Std(*change.Memo)
                                             : (thread  ? thread->Note()
                                                : entry ? entry->Memo()
                                                        : key);
        RestartTarget(host, static_cast<uint32_t>(interval), static_cast<uint32_t>(timeout), note);
      }
    }
    SaveHostConfig();
    for (const QString& host : hosts) RelabelRows(host, change.Memo, change.Group);
  });
}

void TForm1::ResetSelectedTargets(const QVector<int>& items) {
  for (const int item : items) FMonitor->ResetStatistics(Std(lvStatistics->Items().Row(item).Host));
}

void TForm1::DeleteSelectedTargets(const QVector<int>& items) {
  if (!FDesktop.Ask(this, WindowTexts::DeleteQuestion(items.size()))) {
    return;
  }
  TStatisticsModel& rows = lvStatistics->Items();
  QVector<quint64> serials;
  for (const int item : items) serials << rows.SerialOf(item);
  Guarded(FDesktop, this, [&] {
    for (const quint64 serial : serials) {
      const int item = rows.ItemOfSerial(serial);
      if (item < 0) continue;
      ForgetTarget(Std(rows.Row(item).Host));
    }
    SaveHostConfig();
    rows.BeginUpdate();
    for (const quint64 serial : serials) rows.Delete(rows.ItemOfSerial(serial));
    rows.EndUpdate();
  });
}

namespace {

// The rows as the list shows them: the groups in their order, each with its rows (serials) in
// list order; without group view, one group of every row.
struct TShownGroup {
  int GroupID;
  QVector<quint64> Rows;
};

std::vector<TShownGroup> ShownGroups(const TStatisticsModel& items) {
  std::vector<TShownGroup> groups;
  if (!items.GroupView()) {
    groups.push_back({-1, {}});
    for (int i = 0; i < items.Count(); ++i) groups[0].Rows << items.SerialOf(i);
    return groups;
  }
  for (const TListGroup& group : items.Groups()) groups.push_back({group.GroupID, {}});
  for (int i = 0; i < items.Count(); ++i) {
    for (TShownGroup& group : groups) {
      if (group.GroupID == items.Row(i).GroupID) group.Rows << items.SerialOf(i);
    }
  }
  return groups;
}

QVector<quint64> Concatenated(const std::vector<TShownGroup>& groups) {
  QVector<quint64> serials;
  for (const TShownGroup& group : groups) serials += group.Rows;
  return serials;
}

}  // namespace

bool TForm1::ApplyOrder(const QVector<quint64>& serials) {
  TStatisticsModel& items = lvStatistics->Items();
  std::vector<int> order;
  for (const quint64 serial : serials) {
    order.push_back(items.ItemOfSerial(serial));
    if (order.back() < 0) return false;
  }
  if (static_cast<int>(order.size()) != items.Count()) return false;
  bool moved = false;
  for (std::size_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != static_cast<int>(i);
  if (!moved) return false;
  items.Reorder(order);
  // The entries follow their rows; an entry without a row keeps its place behind them.
  std::size_t next = 0;
  for (int i = 0; i < items.Count(); ++i) {
    const std::string host = Std(items.Row(i).Host);
    const int32_t at = Manager->GetPosition(host);
    if (at < 0 || static_cast<std::size_t>(at) < next) continue;  // none, or a host seen before
    Manager->MoveTo(host, next++);
  }
  return true;
}

void TForm1::MoveSelectedRows(TRowMove move) {
  TStatisticsModel& items = lvStatistics->Items();
  QVector<quint64> selected;
  for (const int item : lvStatistics->SelectedItems()) selected << items.SerialOf(item);
  if (selected.isEmpty()) return;
  const auto isSelected = [&](quint64 serial) { return selected.contains(serial); };
  std::vector<TShownGroup> groups = ShownGroups(items);
  const QVector<quint64> shownBefore = Concatenated(groups);
  // Selected rows move as a block within their group and stop together at its ends.
  for (TShownGroup& group : groups) {
    QVector<quint64>& rows = group.Rows;
    const int count = static_cast<int>(rows.size());
    switch (move) {
      case TRowMove::Up:
        for (int i = 1; i < count; ++i) {
          if (isSelected(rows[i]) && !isSelected(rows[i - 1])) std::swap(rows[i], rows[i - 1]);
        }
        break;
      case TRowMove::Down:
        for (int i = count - 2; i >= 0; --i) {
          if (isSelected(rows[i]) && !isSelected(rows[i + 1])) std::swap(rows[i], rows[i + 1]);
        }
        break;
      case TRowMove::Top:
        std::stable_partition(rows.begin(), rows.end(), isSelected);
        break;
      case TRowMove::Bottom:
        std::stable_partition(rows.begin(), rows.end(),
                              [&](quint64 serial) { return !isSelected(serial); });
        break;
    }
  }
  // Nothing that shows moved: the list and the file keep their order.
  if (Concatenated(groups) == shownBefore) return;
  Guarded(FDesktop, this, [&] {
    if (!ApplyOrder(Concatenated(groups))) return;
    SaveHostConfig();
    const bool upwards = move == TRowMove::Up || move == TRowMove::Top;
    const int current = items.ItemOfSerial(upwards ? selected.front() : selected.back());
    lvStatistics->scrollTo(items.IndexOfItem(current));
  });
}

void TForm1::DropRows(const QVector<quint64>& dropped, int groupId, quint64 anchorSerial,
                      bool after) {
  TStatisticsModel& items = lvStatistics->Items();
  QVector<quint64> serials;  // rows deleted since the drag began are gone
  for (const quint64 serial : dropped) {
    if (items.ItemOfSerial(serial) >= 0) serials << serial;
  }
  if (serials.isEmpty()) return;
  std::vector<TShownGroup> groups = ShownGroups(items);
  const QVector<quint64> shownBefore = Concatenated(groups);
  TShownGroup* target = nullptr;
  for (TShownGroup& group : groups) {
    for (const quint64 serial : serials) group.Rows.removeAll(serial);
    if (group.GroupID == groupId) target = &group;
  }
  if (!target) return;
  const qsizetype anchor = target->Rows.indexOf(anchorSerial);
  const qsizetype at = anchor < 0 ? target->Rows.size() : anchor + (after ? 1 : 0);
  for (qsizetype i = 0; i < serials.size(); ++i) target->Rows.insert(at + i, serials[i]);
  QString groupName;
  for (const TListGroup& group : items.Groups()) {
    if (group.GroupID == groupId) groupName = group.Header;
  }
  Guarded(FDesktop, this, [&] {
    // A row dropped into another group joins it, as if its group had been edited.
    QStringList regrouped;
    for (const quint64 serial : serials) {
      const int item = items.ItemOfSerial(serial);
      if (item < 0 || groupId < 0 || items.Row(item).GroupID == groupId) continue;
      EditTargetNotes(items.Row(item).Host, std::nullopt, groupName);
      regrouped << items.Row(item).Host;
    }
    if (regrouped.isEmpty() && Concatenated(groups) == shownBefore) return;
    ApplyOrder(Concatenated(groups));
    SaveHostConfig();
    for (const QString& host : regrouped) RelabelRows(host, std::nullopt, groupName);
  });
}
