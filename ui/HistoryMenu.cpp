/*
 * Adds a history item and a list-export item to the main window's row menu, and keeps the history
 * windows opened from it, one per target. The constructor places the items and connects them;
 * HistoryClick opens or raises a target's window, and Probe forwards each counted probe to the
 * window of its host. When the main window's services close, every window is destroyed before the
 * store they read goes away.
 */
#include "HistoryMenu.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <string_view>

#include "Desktop.h"
#include "HistoryWindow.h"
#include "HostMatch.h"
#include "ListCsv.h"
#include "MainWindow.h"
#include "StatisticsList.h"
#include "WindowTexts.h"

namespace {

// The view wraps the QString's UTF-16 units without copying them, so it is valid only while the
// string lives.
std::u16string_view Units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

THistoryMenu::THistoryMenu(TForm1& form, TDesktop& desktop, std::function<THistoryStore*()> store,
                           std::function<int64_t()> clock)
    : FForm(form), FDesktop(desktop), FStore(std::move(store)), FClock(std::move(clock)) {
  QMenu& menu = *FForm.PopupMenu1;
  // One separator between the designed items and every added one; the history's items come
  // first after it, before the items the window added itself.
  const QList<QAction*> actions = menu.actions();
  // If N9 is not in the menu, indexOf returns -1 and the search starts at the first action.
  const qsizetype designedEnd = actions.indexOf(FForm.N9) + 1;
  qsizetype separator = -1;
  for (qsizetype i = designedEnd; i < actions.size() && separator < 0; ++i) {
    if (actions[i]->isSeparator()) separator = i;
  }
  if (separator < 0) menu.addSeparator();
  // A null action makes insertAction append, which puts both items after a separator added at the
  // end.
  QAction* before = separator >= 0 ? actions.value(separator + 1, nullptr) : nullptr;
  History = new QAction(WindowTexts::MenuHistory(), &menu);
  ExportList = new QAction(WindowTexts::MenuExportList(), &menu);
  menu.insertAction(before, History);
  menu.insertAction(before, ExportList);
  connect(History, &QAction::triggered, this, [this] { HistoryClick(); });
  connect(ExportList, &QAction::triggered, this, [this] { ExportListClick(); });
  connect(&FForm, &TForm1::ProbeCounted, this, &THistoryMenu::Probe);
  // The windows read the store, which is about to go.
  connect(&FForm, &TForm1::ServicesClosing, this, [this] { FWindows.clear(); });
}

THistoryMenu::~THistoryMenu() = default;

THistoryWindow* THistoryMenu::WindowOf(const QString& host) const {
  for (const auto& window : FWindows) {
    if (SameHost(Units(window->Host()), Units(host))) return window.get();
  }
  return nullptr;
}

void THistoryMenu::HistoryClick() {
  const int selected = FForm.lvStatistics->Selected();
  if (selected < 0) return;
  const TStatisticsRow& row = FForm.lvStatistics->Items().Row(selected);
  const QString host = row.Host;
  // An open window gets the row's current caption and is brought to the front instead of a second
  // window being opened.
  if (THistoryWindow* open = WindowOf(host); open && open->isVisible()) {
    open->SetMemo(row.Caption);
    open->raise();
    open->activateWindow();
    return;
  }
  // A window the user closed starts afresh.
  if (THistoryWindow* closed = WindowOf(host)) {
    std::erase_if(FWindows, [closed](const auto& window) { return window.get() == closed; });
  }
  THistoryStore* store = FStore();
  // A null store means the history cannot be kept; the user gets a message and no window opens.
  if (!store) {
    FDesktop.ShowMessage(&FForm, WindowTexts::HistoryUnavailable());
    return;
  }
  auto window = std::make_unique<THistoryWindow>(*store, FDesktop, host, row.Caption, FClock);
  window->show();
  window->raise();
  window->activateWindow();
  FWindows.push_back(std::move(window));
}

void THistoryMenu::ExportListClick() {
  const QString suggested = WindowTexts::ListFileName(
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
  const QString path = FDesktop.GetSaveFileName(&FForm, WindowTexts::ExportListCaption(), suggested,
                                                WindowTexts::CsvFilter());
  // An empty path means the save dialog was cancelled.
  if (path.isEmpty()) return;
  const std::string bytes = StatisticsListCsv(FForm.lvStatistics->Items());
  SaveFileOrTell(FDesktop, &FForm, path, bytes);
}

void THistoryMenu::Probe(const QString& host, const TProbeResult& probe) {
  // Probes of targets without a window are dropped.
  if (THistoryWindow* window = WindowOf(host)) window->AddProbe(probe);
}
