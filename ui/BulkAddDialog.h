#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "PendingTargets.h"
#include "TargetLines.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class TForm1;

// Adds many targets at once: pasted lines ("批量添加…") or the targets of a file ("导入目标…").
// It shows what it will add and what it refuses, line by line with the reason, resolves the
// names on threads of its own (the window keeps painting and probing, and the user can stop it),
// and adds the rest in one step with one save.
class TBulkAddDialog : public QDialog {
  Q_OBJECT

 public:
  // `resolve` turns a name into addresses, the add command's resolver when empty.
  TBulkAddDialog(TForm1& form, TResolveFunction resolve = nullptr);
  ~TBulkAddDialog() override;

  // Shows the targets read from a file instead of the pasted lines, and resolves them.
  void SetImported(const QString& fileName, TTargetBatch batch);

  // Reads the pasted lines and resolves their names.
  void Check();
  // Stops resolving; nothing is added.
  void Stop();
  // Adds what may be added and closes.
  void AddClick();

  bool Resolving() const;
  // What the last check found; the targets carry their addresses once resolved.
  const TTargetBatch& Batch() const { return FBatch; }
  // How many were added by AddClick, -1 before.
  int AddedCount() const { return FAdded; }

  QLabel* Hint;
  QPlainTextEdit* Lines;
  QComboBox* Group;
  QPushButton* CheckButton;
  QProgressBar* Progress;
  QPushButton* StopButton;
  QLabel* Summary;
  QLabel* AcceptedLabel;
  QTreeWidget* Accepted;
  QLabel* RefusedLabel;
  QTreeWidget* Refused;
  QPushButton* AddButton;
  QPushButton* CancelButton;

 signals:
  // After AddClick: how many were added, and what the check had found.
  void Added(int count, const TTargetBatch& batch);

 protected:
  void reject() override;

 private:
  struct TShared;

  void StartResolving();
  void Delivered();
  void Finish();
  void ShowBatch();
  void SetBusy(bool busy);
  void Invalidate();

  TForm1& FForm;
  const TResolveFunction FResolve;
  QLabel* FGroupLabel;
  TTargetBatch FBatch;
  bool FImported = false;
  bool FChecked = false;
  int FAdded = -1;
  std::vector<std::size_t> FNames;  // the targets whose names are being resolved
  std::shared_ptr<TShared> FShared;
};
