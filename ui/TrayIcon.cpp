/*
 * Draws the tray icon and its tooltip from per-state target counts, and keeps the names of the
 * down targets. WorstState, StateColour, TrayImage and TrayToolTip turn counts and names into a
 * coloured disc and a text. TTrayIcon builds its menu once in the constructor and only re-emits
 * the menu's choices as signals. Changed, Forget and Prune first update FDown, then, like
 * ShowCounts, end in Refresh, which redraws the icon only when the worst state moves. The mute
 * item emits the opposite of FMuted, which only SetMuted changes.
 */
#include "TrayIcon.h"

#include <QAction>
#include <QColor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "AlertTexts.h"
#include "AlertTracker.h"
#include "HostMatch.h"
#include "WindowTexts.h"

namespace {

// Worst first, as the user reads the tooltip.
constexpr std::array kTooltipOrder{TAlertState::Down, TAlertState::HighLoss,
                                   TAlertState::HighLatency, TAlertState::Normal,
                                   TAlertState::Unknown};

// Keys that the host match takes for one target are one entry.
QString Folded(std::string_view key) {
  // Every char goes through FoldHostUnit, so two keys that the host match treats as one target
  // land on the same FDown entry, and a later non-down event removes the entry the down event
  // made.
  std::string folded(key);
  for (char& c : folded) c = FoldHostUnit(c);
  return QString::fromStdString(folded);
}

// A target without a memo is named by its key.
QString NameOf(const TAlertEvent& event) {
  return QString::fromStdString(event.Memo.empty() ? event.Key : event.Memo);
}

}  // namespace

TAlertState WorstState(const TStateCounts& counts) {
  // Scans from the highest code down to 1 and returns the first code with a non-zero count; code 0
  // is never looked at. For example, counts of 0 at code 4 and 2 at code 3 give code 3.
  for (int code = kAlertStateCount - 1; code >= 1; --code) {
    if (counts[static_cast<std::size_t>(code)] > 0) return static_cast<TAlertState>(code);
  }
  return TAlertState::Unknown;
}

// Unknown, and any value the switch does not name, falls through to grey.
QColor StateColour(TAlertState state) {
  switch (state) {
    case TAlertState::Normal:
      return QColor(46, 160, 67);
    case TAlertState::HighLatency:
      return QColor(230, 190, 20);
    case TAlertState::HighLoss:
      return QColor(240, 120, 20);
    case TAlertState::Down:
      return QColor(218, 40, 40);
    case TAlertState::Unknown:
      break;
  }
  return QColor(150, 150, 150);
}

QIcon TrayImage(TAlertState state) {
  QIcon icon;
  const QColor fill = StateColour(state);
  // One pixmap per size, so the panel can pick the closest.
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline grows with the size: 1 px at 16, 4 px at 64. The disc is inset by that width so
    // the stroke stays inside the pixmap. At 32 the pen is 2 px and the rectangle is (2, 2, 28,
    // 28).
    const double edge = size / 16.0;
    p.setPen(QPen(fill.darker(150), edge));
    p.setBrush(fill);
    p.drawEllipse(QRectF(edge, edge, size - 2 * edge, size - 2 * edge));
    icon.addPixmap(pixmap);
  }
  return icon;
}

QString TrayToolTip(const TStateCounts& counts, const QStringList& downNames, int maxNames) {
  QStringList parts;
  // States whose count is zero or below are left out, so the tooltip lists only the states that
  // have targets.
  for (const TAlertState state : kTooltipOrder) {
    const int32_t count = counts[static_cast<std::size_t>(AlertStateCode(state))];
    if (count <= 0) continue;
    const std::string_view name = AlertStateName(state);
    parts << WindowTexts::TrayStateCount(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), count);
  }
  QString tip = WindowTexts::TrayTipTitle() + (parts.isEmpty()
                                                   ? WindowTexts::TrayNoTargets()
                                                   : parts.join(WindowTexts::TrayStateSeparator()));
  if (!downNames.isEmpty()) {
    // Takes at most maxNames names. With 12 names and the default 10, ten names are shown and the
    // ellipsis is added as an eleventh item.
    QStringList shown = downNames.mid(0, maxNames);
    if (downNames.size() > maxNames) shown << WindowTexts::TrayMoreNames();
    tip += WindowTexts::TrayDownNames(shown.join(WindowTexts::TrayNameSeparator()));
  }
  return tip;
}

// The menu and the tray icon are owned through unique_ptr rather than by Qt parents, and both are
// deleted with this object.
TTrayIcon::TTrayIcon(QObject* parent)
    : QObject(parent),
      FMenu(std::make_unique<QMenu>()),
      FIcon(std::make_unique<QSystemTrayIcon>()) {
  ShowHideAction = FMenu->addAction(WindowTexts::TrayShowHide());
  OutageLogAction = FMenu->addAction(WindowTexts::MenuOutageLog());
  MuteAction = FMenu->addAction(WindowTexts::TrayMute());
  FMenu->addSeparator();
  QuitAction = FMenu->addAction(WindowTexts::TrayQuit());
  connect(ShowHideAction, &QAction::triggered, this, &TTrayIcon::ShowHideRequested);
  connect(OutageLogAction, &QAction::triggered, this, &TTrayIcon::OutageLogRequested);
  // Sends the opposite of FMuted. FMuted changes only in SetMuted, so clicks made before the
  // program calls SetMuted all send the same value.
  connect(MuteAction, &QAction::triggered, this, [this] { emit MuteRequested(!FMuted); });
  connect(QuitAction, &QAction::triggered, this, &TTrayIcon::QuitRequested);
  connect(FMenu.get(), &QMenu::aboutToShow, this, &TTrayIcon::MenuAboutToShow);
  // A left click shows or hides the window, as panels' users expect.
  connect(FIcon.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click toggles the window. Other activation reasons are ignored here;
            // the tray itself shows the context menu.
            if (reason == QSystemTrayIcon::Trigger) emit ShowHideRequested();
          });
  FIcon->setContextMenu(FMenu.get());
  // Empty counts give Unknown. FShown already holds Unknown, but the icon is still null, so
  // Refresh draws the first image.
  Refresh({});
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::ShowCounts(const TStateCounts& counts) {
  Refresh(counts);
}

void TTrayIcon::Changed(const TAlertEvent& event, const TStateCounts& counts) {
  if (event.NewState == TAlertState::Down) {
    // insert replaces the name when the folded key is already there, so a renamed memo shows at
    // the next down event.
    FDown.insert(Folded(event.Key), NameOf(event));
  } else {
    FDown.remove(Folded(event.Key));
  }
  Refresh(counts);
}

void TTrayIcon::Forget(std::string_view key, const TStateCounts& counts) {
  FDown.remove(Folded(key));
  Refresh(counts);
}

void TTrayIcon::Prune(const std::function<bool(std::string_view key)>& isDown,
                      const TStateCounts& counts) {
  for (auto it = FDown.begin(); it != FDown.end();) {
    // isDown gets the folded key, not the original one. erase returns the following entry, so the
    // loop never steps past the end.
    it = isDown(it.key().toStdString()) ? std::next(it) : FDown.erase(it);
  }
  Refresh(counts);
}

void TTrayIcon::SetMuted(bool muted) {
  FMuted = muted;
  MuteAction->setText(muted ? WindowTexts::TrayUnmute() : WindowTexts::TrayMute());
}

void TTrayIcon::Refresh(const TStateCounts& counts) {
  const TAlertState worst = WorstState(counts);
  // The image is rebuilt only when the worst state differs or no image has been set yet.
  if (worst != FShown || FIcon->icon().isNull()) {
    FShown = worst;
    FIcon->setIcon(TrayImage(worst));
  }
  // The tooltip is rebuilt on every call, because names and counts can change while the worst
  // state stays the same.
  FIcon->setToolTip(TrayToolTip(counts, FDown.values()));
}
