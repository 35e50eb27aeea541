#pragma once

#include <QIcon>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "AlertState.h"

class QAction;
class QColor;
class QMenu;
class QSystemTrayIcon;
struct TAlertEvent;

using TStateCounts = std::array<int32_t, kAlertStateCount>;

// The worst state among the targets counted: the greatest code among 1 to 4 (see TAlertState);
// 未知 when no target has a known state.
TAlertState WorstState(const TStateCounts& counts);
// One colour per state: grey 未知, green 正常, yellow 延迟高, orange 丢包高, red 中断.
QColor StateColour(TAlertState state);
// A disc of the state's colour, in the sizes panels ask for.
QIcon TrayImage(TAlertState state);
// "Halvoro", then the targets per state, worst first ("中断 2 个，正常 8 个"), then the down
// targets by name ("中断：办公室、机房"), at most `maxNames` of them and then "…".
QString TrayToolTip(const TStateCounts& counts, const QStringList& downNames, int maxNames = 10);

// The icon in the system tray: the worst state's colour, a tooltip of the states, and a menu to
// show or hide the window, open the outage log, mute the notifications for an hour and quit.
// The icon only signals what was chosen; the program decides what each choice does.
class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  // Every target's state counted, after a change or a target's removal.
  void ShowCounts(const TStateCounts& counts);
  // A change of state: keeps the names of the down targets for the tooltip.
  void Changed(const TAlertEvent& event, const TStateCounts& counts);
  // A removed target is no longer named.
  void Forget(std::string_view key, const TStateCounts& counts);
  // Names only the targets that `isDown` still says are down (removed ones are not), and shows
  // the counts.
  void Prune(const std::function<bool(std::string_view key)>& isDown, const TStateCounts& counts);
  // The caption of the mute item follows whether the notifications are muted.
  void SetMuted(bool muted);

  QSystemTrayIcon& Icon() { return *FIcon; }
  QMenu& Menu() { return *FMenu; }
  TAlertState Shown() const { return FShown; }
  QStringList DownNames() const { return FDown.values(); }

  QAction* ShowHideAction;
  QAction* OutageLogAction;
  QAction* MuteAction;
  QAction* QuitAction;

 signals:
  void ShowHideRequested();
  void OutageLogRequested();
  void MuteRequested(bool mute);
  void QuitRequested();
  // Before the menu opens, so that the mute caption can be brought up to date.
  void MenuAboutToShow();

 private:
  void Refresh(const TStateCounts& counts);

  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<QSystemTrayIcon> FIcon;
  TAlertState FShown = TAlertState::Unknown;
  bool FMuted = false;
  QMap<QString, QString> FDown;  // folded key → name, in key order for a stable tooltip
};
