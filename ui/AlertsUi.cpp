#include "AlertsUi.h"

#include <QAction>
#include <QCoreApplication>
#include <QSystemTrayIcon>

#include "AlertTracker.h"
#include "MainWindow.h"

TAlertsUi::TAlertsUi(TForm1& form, TDesktop& desktop)
    : FForm(form),
      FNotifier(FPlanner, &FTray.Icon()),
      FLog(std::make_unique<TOutageLogWindow>(desktop, form.HistoryStore())) {
  connect(&form, &TForm1::AlertStateChanged, this, &TAlertsUi::Changed);
  connect(&form, &TForm1::ServicesClosing, this, &TAlertsUi::ServicesClosing);
  // A deleted target's news that waits for its turn is dropped with it.
  connect(&form, &TForm1::TargetRemoved, this, [this](const QString& host) {
    FPlanner.Forget(host.toStdString());
    Refresh();
  });
  connect(&form, &TForm1::OutageLogRequested, this,
          [this](const QString& host) { FLog->ShowTarget(host); });

  connect(&FTray, &TTrayIcon::ShowHideRequested, this, &TAlertsUi::ShowHideWindow);
  connect(&FTray, &TTrayIcon::OutageLogRequested, this, [this] { FLog->ShowTarget({}); });
  connect(&FTray, &TTrayIcon::MuteRequested, this, [this](bool mute) {
    if (mute) {
      FNotifier.MuteForAnHour();
    } else {
      FNotifier.Unmute();
    }
    FTray.SetMuted(FNotifier.Muted());
  });
  // The mute ends by itself after its hour; the caption says so when the menu opens next.
  connect(&FTray, &TTrayIcon::MenuAboutToShow, this, [this] { FTray.SetMuted(FNotifier.Muted()); });
  connect(&FTray, &TTrayIcon::QuitRequested, this, &TAlertsUi::Quit);

  connect(&FRefresh, &QTimer::timeout, this, &TAlertsUi::Refresh);
  FRefresh.start(kRefreshMs);
  Refresh();
  FTray.Icon().show();
}

TAlertsUi::~TAlertsUi() = default;

void TAlertsUi::Changed(const TAlertEvent& event) {
  FNotifier.Add(event);
  FTray.Changed(event, FForm.AlertStates().CountByState());
  FLog->Add(event);
}

void TAlertsUi::Refresh() {
  if (FServicesGone) return;
  const TAlertTracker& states = FForm.AlertStates();
  FTray.Prune([&](std::string_view key) { return states.State(key) == TAlertState::Down; },
              states.CountByState());
}

void TAlertsUi::ServicesClosing() {
  FServicesGone = true;
  FRefresh.stop();
  FLog->DetachStore();
}

void TAlertsUi::ShowHideWindow() {
  if (FForm.isVisible() && !FForm.isMinimized()) {
    FForm.hide();
    return;
  }
  FForm.showNormal();
  FForm.raise();
  FForm.activateWindow();
}

// As closing the window does: the targets and the window's settings are saved, and the program
// ends; a save that fails keeps the window, and the program, as closing does.
void TAlertsUi::Quit() {
  if (FForm.close()) QCoreApplication::quit();
}
