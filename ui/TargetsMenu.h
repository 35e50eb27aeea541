#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class QAction;
class TDesktop;
class TForm1;
class TTargetSettingsDialog;

// The row menu's items for managing the targets, after the other added ones and a separator of
// their own: "设置…" (one target's or several targets' settings) and the moves within a group,
// with their shortcuts on the list. Also lets the list select several rows (Ctrl and Shift) and
// drag rows within and between groups.
class TTargetsMenu : public QObject {
  Q_OBJECT

 public:
  TTargetsMenu(TForm1& form, TDesktop& desktop);
  ~TTargetsMenu() override;

  QAction* Settings;
  QAction* MoveUp;
  QAction* MoveDown;
  QAction* MoveToTop;
  QAction* MoveToBottom;

  // Opens the settings of the selected rows' targets; returns at once, and the dialog applies
  // its changes when it is accepted.
  void SettingsClick();
  // The open settings dialog, or null.
  TTargetSettingsDialog* Dialog() const;

 protected:
  // The moves' keys on the list, before the list's own use of them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply();

  TForm1& FForm;
  TDesktop& FDesktop;
  QPointer<TTargetSettingsDialog> FDialog;
  QStringList FDialogHosts;  // the targets the open dialog is about
};
