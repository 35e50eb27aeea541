/*
 * Adds three whole-list commands to the row menu and runs them: bulk add from pasted lines, import
 * from a file, and export of every saved entry as CSV. Each item is also a shortcut of the main
 * window. Bulk add and import share one dialog, tracked by a QPointer; the dialog deletes itself
 * on close, which sets the pointer back to null. Import reads and parses the file first, then
 * hands the resulting batch to that dialog and reports the outcome once the dialog says what it
 * added.
 */
#include "ListMenu.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <stdexcept>

#include "BulkAddDialog.h"
#include "Desktop.h"
#include "HostConfigManager.h"
#include "ICMPMonitor.h"
#include "MainWindow.h"
#include "StatisticsList.h"
#include "TargetsCsv.h"
#include "WindowTexts.h"

namespace {

// Larger files are no target lists; reading them would only stall the window.
constexpr qint64 kMaxImportBytes = 16 * 1024 * 1024;

// The action is parented by the menu, so it is deleted with the menu.
QAction* Item(QMenu& menu, TForm1& form, const QString& caption, const QKeySequence& keys) {
  auto* action = new QAction(caption, &menu);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  menu.addAction(action);
  form.addAction(action);  // the shortcut works while the menu is closed
  return action;
}

}  // namespace

TListMenu::TListMenu(TForm1& form, TDesktop& desktop, TResolveFunction resolve)
    : FForm(form), FDesktop(desktop), FResolve(std::move(resolve)) {
  QMenu& menu = *FForm.PopupMenu1;
  menu.addSeparator();
  BulkAdd =
      Item(menu, FForm, WindowTexts::MenuBulkAdd(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
  ImportTargets = Item(menu, FForm, WindowTexts::MenuImportTargets(),
                       QKeySequence(QStringLiteral("Ctrl+Shift+I")));
  ExportTargets = Item(menu, FForm, WindowTexts::MenuExportTargets(),
                       QKeySequence(QStringLiteral("Ctrl+Shift+E")));
  connect(BulkAdd, &QAction::triggered, this, [this] { BulkAddClick(); });
  connect(ImportTargets, &QAction::triggered, this, [this] { ImportTargetsClick(); });
  connect(ExportTargets, &QAction::triggered, this, [this] { ExportTargetsClick(); });
}

// Deletes a dialog still open when the menu goes away; once the dialog has closed itself the
// QPointer is null and this does nothing.
TListMenu::~TListMenu() {
  delete FDialog.data();
}

TBulkAddDialog* TListMenu::Dialog() const {
  return FDialog.data();
}

// A host counts as existing if the monitor probes it, the manager holds its entry, or the list has
// a row for it. Any one of the three is enough.
bool TListMenu::Existing(const std::string& host) const {
  return FForm.Monitor().FindThread(host) != nullptr || FForm.Manager->Find(host) != nullptr ||
         !FForm.lvStatistics->Items().RowsOfHost(QString::fromStdString(host)).isEmpty();
}

// Returns null when a dialog is already open, after bringing that one forward, so every caller
// must check.
TBulkAddDialog* TListMenu::OpenDialog() {
  // One at a time: a second would add what the first is about to.
  if (FDialog) {
    FDialog->raise();
    FDialog->activateWindow();
    return nullptr;
  }
  FDialog = new TBulkAddDialog(FForm, FResolve);
  FDialog->setAttribute(Qt::WA_DeleteOnClose);
  return FDialog;
}

void TListMenu::BulkAddClick() {
  TBulkAddDialog* dialog = OpenDialog();
  if (!dialog) return;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void TListMenu::ImportTargetsClick() {
  // An open dialog takes precedence: no file is asked for or read, and the open dialog is raised
  // instead.
  if (FDialog) {
    OpenDialog();
    return;
  }
  const QString path =
      FDesktop.GetOpenFileName(&FForm, WindowTexts::ImportCaption(), WindowTexts::ImportFilter());
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    FDesktop.ShowMessage(&FForm, WindowTexts::CannotOpenFile(path, file.errorString()));
    return;
  }
  // The size is checked only after the file opens, so an open failure is reported first; a file
  // one byte over 16 MiB is refused.
  if (file.size() > kMaxImportBytes) {
    FDesktop.ShowMessage(&FForm, WindowTexts::ImportTooLarge(path));
    return;
  }
  const QByteArray bytes = file.readAll();
  TTargetFile read;
  try {
    // Lines without a group of their own presumably take the text typed in the group box;
    // duplicates are judged by Existing.
    read =
        ReadTargetFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                       FForm.ListGroup->currentText().toStdString(),
                       [this](std::string_view host) { return Existing(std::string(host)); });
  } catch (const std::exception& error) {
    FDesktop.ShowMessage(&FForm, WindowTexts::CannotImport(path, QString::fromUtf8(error.what())));
    return;
  }
  TBulkAddDialog* dialog = OpenDialog();
  const QString name = QFileInfo(path).fileName();
  // Counts both kinds of duplicate together; for example, 5 refusals with 2 Existing and 1
  // EarlierLine report 3 skipped duplicates and 2 not imported.
  connect(dialog, &TBulkAddDialog::Added, this, [this, name](int count, const TTargetBatch& batch) {
    const std::size_t duplicates = batch.CountRefused(TRefusalReason::Existing) +
                                   batch.CountRefused(TRefusalReason::EarlierLine);
    const std::size_t others = batch.Refusals.size() - duplicates;
    QString text = WindowTexts::Imported(name, count);
    if (duplicates > 0) text += WindowTexts::SkippedDuplicates(duplicates);
    if (others > 0) text += WindowTexts::NotImported(others);
    FDesktop.ShowMessage(&FForm, text);
  });
  dialog->SetImported(name, std::move(read.Batch));
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void TListMenu::ExportTargetsClick() {
  const QString suggested = WindowTexts::TargetsFileName(
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
  const QString path = FDesktop.GetSaveFileName(&FForm, WindowTexts::ExportTargetsCaption(),
                                                suggested, WindowTexts::CsvFilter());
  if (path.isEmpty()) return;
  // Only entries the manager holds are exported, in the manager's order, whatever the list shows.
  std::vector<const THostConfig*> targets;
  for (const THostConfig* entry : FForm.Manager->GetAll()) targets.push_back(entry);
  const std::string bytes = TargetsCsv(targets);
  SaveFileOrTell(FDesktop, &FForm, path, bytes);
}
