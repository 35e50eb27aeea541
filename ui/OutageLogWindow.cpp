/*
 * Shows a table of recorded target state changes, newest first, filtered by group and by target,
 * and exports the shown rows to CSV. TOutageLogModel holds the rows, and TOutageLogWindow decides
 * what goes into it. With a history store, Reload asks the store for the filtered events. Without
 * one, the window keeps this run's events in FRun and filters them itself; Add prepends live
 * events in either case. Filter choices come from names gathered by Learn, keyed by their folded
 * form, and FFilling stops the rebuilding of the combo boxes from triggering a reload.
 */
#include "OutageLogWindow.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>

#include "AlertTexts.h"
#include "AlertTracker.h"
#include "AtomicFile.h"
#include "Desktop.h"
#include "Formatting.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "HostMatch.h"
#include "TargetFeeds.h"
#include "WindowTexts.h"

namespace {

// The explicit size means the view need not end in a null character.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A code that AlertStateFromCode does not recognise is shown as its decimal number.
QString StateText(uint8_t code) {
  const std::optional<TAlertState> state = AlertStateFromCode(code);
  return state ? Text(AlertStateName(*state)) : QString::number(code);
}

// Every character goes through FoldHostUnit, so names that differ only in what it folds share one
// key in the filter maps.
QString Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = FoldHostUnit(c);
  return QString::fromStdString(folded);
}

// Count is not a real column; it and any section past the last column get an empty caption.
QString Caption(TOutageLogModel::TColumn column) {
  using C = TOutageLogModel::TColumn;
  switch (column) {
    case C::Time:
      return WindowTexts::ColumnTime();
    case C::Target:
      return WindowTexts::ColumnTarget();
    case C::Memo:
      return WindowTexts::ColumnName();
    case C::Group:
      return WindowTexts::GroupLabel();
    case C::Change:
      return WindowTexts::ColumnChange();
    case C::Duration:
      return WindowTexts::ColumnDuration();
    case C::Lost:
      return WindowTexts::ColumnLost();
    case C::Detail:
      return WindowTexts::ColumnDetail();
    case C::Count:
      break;
  }
  return {};
}

// Optional fields that are absent give an empty cell rather than a zero.
QString CellText(const THistoryEvent& e, TOutageLogModel::TColumn column) {
  using C = TOutageLogModel::TColumn;
  switch (column) {
    case C::Time:
      return LocalTimeText(e.StartUtcMicros);
    case C::Target:
      return QString::fromStdString(e.Target);
    case C::Memo:
      return QString::fromStdString(e.Memo);
    case C::Group:
      return QString::fromStdString(e.Group);
    case C::Change:
      return WindowTexts::StateChange(StateText(e.OldState), StateText(e.NewState));
    case C::Duration:
      return e.DurationMicros
                 ? QString::fromStdString(DurationText(TMicroseconds(*e.DurationMicros)))
                 : QString();
    case C::Lost:
      return e.LostProbes ? QString::number(*e.LostProbes) : QString();
    case C::Detail:
      return e.Detail ? QString::fromStdString(*e.Detail) : QString();
    case C::Count:
      break;
  }
  return {};
}

}  // namespace

// A full reset is used because the whole list is replaced; views drop their old rows.
void TOutageLogModel::SetEvents(std::vector<TStoredEvent> events) {
  beginResetModel();
  FEvents = std::move(events);
  endResetModel();
}

// New events go to row 0, which keeps the list newest first as the store returns it.
void TOutageLogModel::Prepend(TStoredEvent event) {
  beginInsertRows({}, 0, 0);
  FEvents.insert(FEvents.begin(), std::move(event));
  endInsertRows();
}

// The table is flat, so a valid parent has no children.
int TOutageLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FEvents.size());
}

int TOutageLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(TColumn::Count);
}

// Only the Lost column is right-aligned; every other role is left to the view's defaults.
QVariant TOutageLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto column = static_cast<TColumn>(index.column());
  if (role == Qt::DisplayRole) return CellText(FEvents[index.row()].Event, column);
  if (role == Qt::TextAlignmentRole && column == TColumn::Lost) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

// Only horizontal display captions are given; the vertical header is hidden anyway.
QVariant TOutageLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return Caption(static_cast<TColumn>(section));
}

TOutageLogWindow::TOutageLogWindow(TDesktop& desktop, THistoryStore* store, QWidget* parent)
    : QWidget(parent, Qt::Window), FDesktop(desktop), FStore(store) {
  setWindowTitle(WindowTexts::OutageLogTitle());
  // Closing the log never ends the program, even while the main window is hidden in the tray.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(960, 520);

  GroupFilter = new QComboBox(this);
  TargetFilter = new QComboBox(this);
  GroupFilter->setMinimumContentsLength(12);
  TargetFilter->setMinimumContentsLength(16);
  ExportButton = new QPushButton(WindowTexts::ExportCsvButton(), this);
  Status = new QLabel(this);
  Table = new QTableView(this);
  Table->setModel(&FModel);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setAlternatingRowColors(true);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setStretchLastSection(true);
  Table->setColumnWidth(static_cast<int>(TOutageLogModel::TColumn::Time), 140);
  Table->setColumnWidth(static_cast<int>(TOutageLogModel::TColumn::Target), 140);
  Table->setColumnWidth(static_cast<int>(TOutageLogModel::TColumn::Change), 130);

  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(WindowTexts::GroupLabel(), this));
  bar->addWidget(GroupFilter);
  bar->addWidget(new QLabel(WindowTexts::ColumnTarget(), this));
  bar->addWidget(TargetFilter);
  bar->addStretch(1);
  bar->addWidget(ExportButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(Table, 1);
  layout->addWidget(Status);
  // Without a store, only events delivered through Add since the window was made can be listed.
  if (!FStore) Status->setText(WindowTexts::NoStoreEventsSinceStart());

  // The first fill runs before the combo boxes are connected, so it causes no reload.
  FillFilters();
  connect(GroupFilter, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Reload();
  });
  connect(TargetFilter, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Reload();
  });
  connect(ExportButton, &QPushButton::clicked, this, &TOutageLogWindow::ExportCsv);
}

// The "all" entry carries no data, which means no filter. Other entries carry the folded name.
std::optional<std::string> TOutageLogWindow::Filter(const QComboBox& box) const {
  const QVariant value = box.currentData();
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

// Both filters must pass; SameHost compares each filter's folded name with the event's own
// spelling.
bool TOutageLogWindow::Matches(const THistoryEvent& event) const {
  const std::optional<std::string> group = Filter(*GroupFilter);
  const std::optional<std::string> target = Filter(*TargetFilter);
  return (!group || SameHost(*group, event.Group)) && (!target || SameHost(*target, event.Target));
}

// Without a store, the rows come from FRun, which already holds newest first, so filtering keeps
// that order.
void TOutageLogWindow::Reload() {
  if (!FStore) {
    std::vector<TStoredEvent> shown;
    for (const TStoredEvent& stored : FRun) {
      if (Matches(stored.Event)) shown.push_back(stored);
    }
    FModel.SetEvents(std::move(shown));
    return;
  }
  THistoryEventQuery query;
  query.Group = Filter(*GroupFilter);
  query.Target = Filter(*TargetFilter);
  query.Limit = kShownEvents;
  try {
    // The changes of the last moments may still wait in the store's queue.
    FStore->Flush();
    std::vector<TStoredEvent> events = FStore->Events(query);
    // This runs only while no names are known yet. It fills both filters from the unfiltered log
    // so that choosing one filter does not hide the other filter's choices.
    if (FGroups.isEmpty() && FTargets.isEmpty() && (query.Group || query.Target)) {
      // The filters list what the unfiltered log names.
      THistoryEventQuery all;
      all.Limit = kShownEvents;
      for (const TStoredEvent& stored : FStore->Events(all)) Learn(stored.Event);
    }
    for (const TStoredEvent& stored : events) Learn(stored.Event);
    FillFilters();
    FModel.SetEvents(std::move(events));
    Status->clear();
  } catch (const std::exception& error) {
    Status->setText(WindowTexts::CannotReadHistory(QString::fromStdString(error.what())));
  }
}

// Learning the key first lets the target be chosen before any event has named it.
void TOutageLogWindow::ShowTarget(const QString& key) {
  if (!key.isEmpty()) {
    THistoryEvent named;
    named.Target = key.toStdString();
    Learn(named);
  }
  FillFilters();
  // Setting both indexes under FFilling avoids two reloads; the single Reload below applies them
  // together.
  FFilling = true;
  GroupFilter->setCurrentIndex(0);
  if (key.isEmpty()) {
    TargetFilter->setCurrentIndex(0);
  } else {
    SetFilter(*TargetFilter, key);
  }
  FFilling = false;
  Reload();
  show();
  raise();
  activateWindow();
}

// Filters learn the names of every incoming event, even one the current filter hides.
void TOutageLogWindow::Add(const TAlertEvent& event) {
  TStoredEvent stored;
  stored.Event = HistoryEventOf(event);
  Learn(stored.Event);
  FillFilters();
  // FRun keeps every event of the run, so changing a filter later can still show this one.
  if (!FStore) FRun.insert(FRun.begin(), stored);
  if (Matches(stored.Event)) FModel.Prepend(std::move(stored));
}

// Exports exactly what the model holds: the filtered rows, capped at kShownEvents when a store
// supplied them. An empty path means the dialog was cancelled.
void TOutageLogWindow::ExportCsv() {
  const QString path =
      FDesktop.GetSaveFileName(this, WindowTexts::OutageExportCaption(),
                               WindowTexts::OutageExportName(), WindowTexts::CsvFilter());
  if (path.isEmpty()) return;
  TCsvOptions options;
  options.TimeCaption = WindowTexts::TimeCaption();
  options.FormatTime = [](int64_t utcMicros) { return LocalTimeText(utcMicros).toStdString(); };
  options.StateName = [](uint8_t code) { return StateText(code).toStdString(); };
  try {
    // The file is written atomically, so a failed export does not leave a half-written file under
    // that name.
    WriteFileAtomically(path.toStdString(), EventsCsv(FModel.Events(), options));
  } catch (const std::exception& error) {
    FDesktop.ShowMessage(this, WindowTexts::ExportFailed(QString::fromStdString(error.what())));
  }
}

// A second call does nothing. FRun starts from the rows shown now, so events the filters hid at
// this moment are not in it.
void TOutageLogWindow::DetachStore() {
  if (!FStore) return;
  FStore = nullptr;
  FRun = FModel.Events();
}

// Empty names are skipped. QMap::insert replaces the value, so the spelling seen last is the one
// offered.
void TOutageLogWindow::Learn(const THistoryEvent& event) {
  if (!event.Group.empty())
    FGroups.insert(Folded(event.Group), QString::fromStdString(event.Group));
  if (!event.Target.empty()) {
    FTargets.insert(Folded(event.Target), QString::fromStdString(event.Target));
  }
}

// Each box is rebuilt, and its earlier choice is found again by folded name; it falls back to
// index 0, the "all" entry, when that name is gone.
void TOutageLogWindow::FillFilters() {
  FFilling = true;
  const auto fill = [](QComboBox& box, const QString& all, const QMap<QString, QString>& names) {
    const QVariant current = box.currentData();
    box.clear();
    box.addItem(all);
    // The data is the folded name, so that a name seen later in other letter case keeps the choice.
    for (auto it = names.begin(); it != names.end(); ++it) box.addItem(it.value(), it.key());
    const int index = current.isValid() ? box.findData(current) : 0;
    box.setCurrentIndex(index < 0 ? 0 : index);
  };
  fill(*GroupFilter, WindowTexts::AllGroups(), FGroups);
  fill(*TargetFilter, WindowTexts::AllTargets(), FTargets);
  FFilling = false;
}

// A value with no matching entry leaves the current choice as it is.
void TOutageLogWindow::SetFilter(QComboBox& box, const QString& value) {
  const int index = box.findData(Folded(value.toStdString()));
  if (index >= 0) box.setCurrentIndex(index);
}
