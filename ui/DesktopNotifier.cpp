#include "DesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <algorithm>
#include <chrono>

#include "AlertTracker.h"
#include "WindowTexts.h"

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The name the installed menu entry and icon carry; servers show the icon and group by it.
const QString kDesktopEntry = QStringLiteral("example.halvoro.Halvoro");
constexpr int kTrayMessageMs = 10000;
// Summaries replace the first notification of their storm within seconds; older ids are of no use.
constexpr int kIdsKept = 64;

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

TDesktopNotifier::TDesktopNotifier(TNotificationPlanner& planner, QSystemTrayIcon* tray,
                                   QDBusConnection bus, QObject* parent)
    : QObject(parent), FPlanner(planner), FTray(tray), FBus(std::move(bus)) {
  FTimer.setSingleShot(true);
  FTimer.setTimerType(Qt::PreciseTimer);
  connect(&FTimer, &QTimer::timeout, this, &TDesktopNotifier::Deliver);
}

void TDesktopNotifier::Add(const TAlertEvent& event) {
  FPlanner.Add(event);
  Deliver();
}

void TDesktopNotifier::MuteForAnHour() {
  FPlanner.MuteUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
  Deliver();
}

void TDesktopNotifier::Unmute() {
  FPlanner.Unmute();
  Deliver();
}

bool TDesktopNotifier::Muted() const {
  return FPlanner.Muted();
}

void TDesktopNotifier::Deliver() {
  for (const TNotification& notification : FPlanner.Take()) Show(notification);
  ScheduleNext();
}

void TDesktopNotifier::ScheduleNext() {
  const std::optional<TSteadyTime> due = FPlanner.NextDue();
  if (!due) {
    FTimer.stop();
    return;
  }
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
  FTimer.start(static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

void TDesktopNotifier::Show(const TNotification& notification) {
  if (ServiceAnswers()) {
    SendToService(notification);
  } else {
    ShowInTray(notification);
  }
}

void TDesktopNotifier::ShowInTray(const TNotification& notification) {
  if (FTray && FTray->isVisible() && QSystemTrayIcon::supportsMessages()) {
    FTray->showMessage(Text(notification.Title), Text(notification.Body), FTray->icon(),
                       kTrayMessageMs);
  }
  emit Shown(notification, false);
}

bool TDesktopNotifier::ServiceAnswers() const {
  if (!FBus.isConnected() || !FBus.interface()) return false;
  const QDBusConnectionInterface& bus = *FBus.interface();
  if (bus.isServiceRegistered(QString::fromLatin1(kService)).value()) return true;
  // A service the bus starts on the first call counts as answering.
  return bus.activatableServiceNames().value().contains(QString::fromLatin1(kService));
}

void TDesktopNotifier::SendToService(const TNotification& notification) {
  uint32_t replaces = 0;
  if (notification.Replaces) replaces = FServiceIds.value(*notification.Replaces, 0);
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
  // Servers that take markup read the body as such; a memo holding "<" or "&" must stay text.
  call << WindowTexts::NotificationAppName() << replaces << kDesktopEntry
       << Text(notification.Title) << Text(notification.Body).toHtmlEscaped() << QStringList()
       << hints << -1;
  // Asynchronous, so that a server that hangs never holds up the window.
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, notification](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint32_t> reply = *finished;
            if (!reply.isValid()) {
              // A service that could not be started, or that failed the call: the user is
              // still told.
              ShowInTray(notification);
              return;
            }
            if (FServiceIds.size() >= kIdsKept) FServiceIds.clear();
            FServiceIds.insert(notification.Id, reply.value());
            emit Shown(notification, true);
          });
}
