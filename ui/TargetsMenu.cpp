/*
 * Adds the target commands (settings, and moving rows within their group) to the statistics list's
 * popup menu. It also turns on drag-and-drop moves inside the list, whose drops reach the form's
 * `DropRows`. A key filter on the list fires the same actions from their shortcuts. Only one
 * settings dialog exists at a time: it is built from the selected rows, and when accepted it
 * passes the touched fields and the hosts it was opened for to `ChangeTargets`.
 */
#include "TargetsMenu.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <optional>
#include <vector>

#include "HostConfigManager.h"
#include "Images.h"
#include "MainWindow.h"
#include "StatisticsList.h"
#include "TargetSettingsDialog.h"
#include "WindowTexts.h"

TTargetsMenu::TTargetsMenu(TForm1& form, TDesktop& desktop) : FForm(form), FDesktop(desktop) {
  TStatisticsListView& list = *FForm.lvStatistics;
  // Extended selection lets several rows be edited or moved together.
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list.setDragEnabled(true);
  // Internal moves reach the model's drop handling, which reports them through `RowsDropped`,
  // connected below.
  list.setDragDropMode(QAbstractItemView::InternalMove);
  list.setDefaultDropAction(Qt::MoveAction);
  list.setDropIndicatorShown(true);

  QMenu& menu = *FForm.PopupMenu1;
  menu.addSeparator();
  const auto item = [&](const QString& caption, std::optional<TListImage> image,
                        const QKeySequence& keys) {
    auto* action = new QAction(caption, &menu);
    if (image) action->setIcon(ListIcon(*image));
    action->setShortcut(keys);
    // The menu shows the keys; the list's filter below acts on them.
    action->setShortcutContext(Qt::WidgetShortcut);
    menu.addAction(action);
    return action;
  };
  Settings = item(WindowTexts::MenuSettings(), std::nullopt, QKeySequence(Qt::Key_F2));
  MoveUp = item(WindowTexts::MenuMoveUpInGroup(), TListImage::UpArrow,
                QKeySequence(Qt::CTRL | Qt::Key_Up));
  MoveDown = item(WindowTexts::MenuMoveDownInGroup(), TListImage::DownArrow,
                  QKeySequence(Qt::CTRL | Qt::Key_Down));
  MoveToTop = item(WindowTexts::MenuMoveToTopOfGroup(), TListImage::UpArrow,
                   QKeySequence(Qt::CTRL | Qt::Key_Home));
  MoveToBottom = item(WindowTexts::MenuMoveToBottomOfGroup(), TListImage::DownArrow,
                      QKeySequence(Qt::CTRL | Qt::Key_End));

  connect(Settings, &QAction::triggered, this, [this] { SettingsClick(); });
  connect(MoveUp, &QAction::triggered, this, [this] { FForm.MoveSelectedRows(TRowMove::Up); });
  connect(MoveDown, &QAction::triggered, this, [this] { FForm.MoveSelectedRows(TRowMove::Down); });
  connect(MoveToTop, &QAction::triggered, this, [this] { FForm.MoveSelectedRows(TRowMove::Top); });
  connect(MoveToBottom, &QAction::triggered, this,
          [this] { FForm.MoveSelectedRows(TRowMove::Bottom); });
  connect(&list.Items(), &TStatisticsModel::RowsDropped, &FForm, &TForm1::DropRows);
  list.installEventFilter(this);
}

// Matches a key against each action's shortcut. On `ShortcutOverride` it only accepts the event,
// so the key arrives at the list as a `KeyPress`; the action fires once, on that press, and the
// event is consumed.
bool TTargetsMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FForm.lvStatistics ||
      (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
    return QObject::eventFilter(watched, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  const QKeySequence pressed(key->keyCombination());
  for (QAction* action : {Settings, MoveUp, MoveDown, MoveToTop, MoveToBottom}) {
    if (action->shortcut() != pressed) continue;
    // Ctrl+arrows and Ctrl+Home/End would move the list's current row instead.
    event->accept();
    if (event->type() == QEvent::KeyPress) action->trigger();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Deletes a dialog that is still alive, whether shown or merely closed.
TTargetsMenu::~TTargetsMenu() {
  delete FDialog;
}

// Gives out the dialog only while it is shown.
TTargetSettingsDialog* TTargetsMenu::Dialog() const {
  return FDialog && FDialog->isVisible() ? FDialog.data() : nullptr;
}

void TTargetsMenu::SettingsClick() {
  if (FDialog && FDialog->isVisible()) {
    FDialog->raise();
    FDialog->activateWindow();
    return;
  }
  // A finished dialog may still wait for its `deleteLater`; deleting it here frees it before a new
  // one takes its place.
  delete FDialog;  // closed, and not yet deleted
  const TStatisticsModel& items = FForm.lvStatistics->Items();
  std::vector<TTargetValues> targets;
  FDialogHosts.clear();
  // The row's caption is the memo's fallback; a host found in the manager supplies all saved
  // values instead.
  for (const int item : FForm.lvStatistics->SelectedItems()) {
    const TStatisticsRow& row = items.Row(item);
    TTargetValues values;
    values.Host = row.Host;
    values.Memo = row.Caption;
    if (const THostConfig* entry = FForm.Manager->Find(row.Host.toStdString())) {
      values.Memo = QString::fromStdString(entry->Memo());
      values.Group = QString::fromStdString(entry->GroupName());
      values.Interval = entry->SendFrequency();
      values.Timeout = entry->Delay();
      values.Notify = entry->Notify();
    }
    targets.push_back(values);
    // The hosts are kept by key, so `Apply` changes the targets that were selected when the dialog
    // opened, even if the selection or the row order changes in between.
    FDialogHosts << row.Host;
  }
  // With nothing selected, no dialog is opened.
  if (targets.empty()) return;
  QStringList groups;
  for (int i = 0; i < FForm.ListGroup->count(); ++i) groups << FForm.ListGroup->itemText(i);
  FDialog = new TTargetSettingsDialog(FDesktop, targets, groups, &FForm);
  // `accepted` fires before `finished`, so `Apply` reads the dialog before the deferred delete set
  // up on the next line runs.
  connect(FDialog, &QDialog::accepted, this, [this] { Apply(); });
  connect(FDialog, &QDialog::finished, FDialog, &QObject::deleteLater);
  FDialog->open();
}

void TTargetsMenu::Apply() {
  if (!FDialog) return;
  const TTargetChange change = FDialog->Change();
  // An empty change calls nothing on the form.
  if (!change.Empty()) FForm.ChangeTargets(FDialogHosts, change);
}
