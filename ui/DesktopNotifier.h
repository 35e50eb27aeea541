#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "NotificationPlanner.h"

class QSystemTrayIcon;
struct TAlertEvent;

// Shows what the planner decides to tell: through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) where one answers, else as the tray icon's
// message, which is also the balloon on Windows, where there is no session bus. The bus is asked
// anew for each notification, so a service that starts or stops while the program runs is used
// or left from then on.
//
// A timer wakes the planner when its next notification is due (the summary of a storm, a target's
// change held back by the per-target limit); nothing else polls.
class TDesktopNotifier : public QObject {
  Q_OBJECT

 public:
  // `tray` may be null (no tray: nothing shows without a service). The planner must outlive this.
  TDesktopNotifier(TNotificationPlanner& planner, QSystemTrayIcon* tray,
                   QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // One change of state; told now, later or never, as the planner decides.
  void Add(const TAlertEvent& event);

  void MuteForAnHour();
  void Unmute();
  bool Muted() const;

  static constexpr const char* kService = "org.freedesktop.Notifications";

 signals:
  // Each notification once it is shown: `viaBus` when the service took it, else it went to the
  // tray (where there is none, or the service failed the call).
  void Shown(const TNotification& notification, bool viaBus);

 private:
  void Deliver();
  void Show(const TNotification& notification);
  void ShowInTray(const TNotification& notification);
  bool ServiceAnswers() const;
  void SendToService(const TNotification& notification);
  void ScheduleNext();

  TNotificationPlanner& FPlanner;
  QSystemTrayIcon* FTray;
  QDBusConnection FBus;
  QTimer FTimer;
  // The service's id of each notification we sent, by the planner's id, so that a summary can
  // replace the notification that opened its storm. Only the latest few are needed.
  QHash<uint64_t, uint32_t> FServiceIds;
};
