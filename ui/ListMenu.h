#pragma once

#include <QObject>
#include <QPointer>

#include "PendingTargets.h"

class QAction;
class TBulkAddDialog;
class TDesktop;
class TForm1;

// The row menu's items for the whole list, after the other added ones and a separator of their
// own, each with a keyboard shortcut of the main window: "批量添加…" (pasted lines), "导入目标…"
// (a plain list, a CSV, another installation's hostconfig.json) and "导出目标…" (CSV).
class TListMenu : public QObject {
  Q_OBJECT

 public:
  // `resolve` is handed to the bulk add dialog (the add command's resolver when empty).
  TListMenu(TForm1& form, TDesktop& desktop, TResolveFunction resolve = nullptr);
  ~TListMenu() override;

  QAction* BulkAdd;
  QAction* ImportTargets;
  QAction* ExportTargets;

  void BulkAddClick();
  void ImportTargetsClick();
  void ExportTargetsClick();
  // The open dialog, or null.
  TBulkAddDialog* Dialog() const;

 private:
  TBulkAddDialog* OpenDialog();
  bool Existing(const std::string& host) const;

  TForm1& FForm;
  TDesktop& FDesktop;
  const TResolveFunction FResolve;
  QPointer<TBulkAddDialog> FDialog;
};
