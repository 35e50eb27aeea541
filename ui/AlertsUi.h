#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "DesktopNotifier.h"
#include "NotificationPlanner.h"
#include "OutageLogWindow.h"
#include "TrayIcon.h"

class TDesktop;
class TForm1;

// What the alerts show on the desktop beside the main window: the notifications for targets
// marked notify, the tray icon and the outage log, all fed by the window's changes of state. The
// window stays as it is; this only listens to it and, from the tray, shows, hides or closes it.
class TAlertsUi : public QObject {
  Q_OBJECT

 public:
  // The window must outlive this, and be the one whose services feed it.
  TAlertsUi(TForm1& form, TDesktop& desktop);
  ~TAlertsUi() override;

  TTrayIcon& Tray() { return FTray; }
  TDesktopNotifier& Notifier() { return FNotifier; }
  const TNotificationPlanner& Planner() const { return FPlanner; }
  TOutageLogWindow& OutageLog() { return *FLog; }

  // The tray's choices, public so that tests can make them as the user does.
  void ShowHideWindow();
  void Quit();

  // How often the tray's counts are brought up to date besides each change: removals and new
  // targets change the counts without a change of state.
  static constexpr int kRefreshMs = 2000;

 private:
  void Changed(const TAlertEvent& event);
  void Refresh();
  void ServicesClosing();

  TForm1& FForm;
  TNotificationPlanner FPlanner;
  TTrayIcon FTray;
  TDesktopNotifier FNotifier;
  std::unique_ptr<TOutageLogWindow> FLog;
  QTimer FRefresh;
  bool FServicesGone = false;
};
