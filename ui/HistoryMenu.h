#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class TDesktop;
class TForm1;
class THistoryStore;
class THistoryWindow;
struct TProbeResult;

// The row menu's items beside the designed ones: after a separator, "历史…" opens the history
// window of the pressed row's target (one window per target: opening it again raises it), and
// "导出列表…" saves the whole list as CSV. Feeds each open window its target's counted probes,
// and closes the windows when the main window lets go of the store.
class THistoryMenu : public QObject {
  Q_OBJECT

 public:
  // `store` gives the history store, null while the history cannot be kept (the main window's
  // HistoryStore). `clock` gives UTC
  // microseconds now for the windows (the system clock when empty).
  THistoryMenu(TForm1& form, TDesktop& desktop, std::function<THistoryStore*()> store,
               std::function<int64_t()> clock = {});
  ~THistoryMenu() override;

  QAction* History;
  QAction* ExportList;

  void HistoryClick();
  void ExportListClick();
  // A counted probe of a target, for its open window.
  void Probe(const QString& host, const TProbeResult& probe);
  // The open window of a target (host match), or null.
  THistoryWindow* WindowOf(const QString& host) const;

 private:
  TForm1& FForm;
  TDesktop& FDesktop;
  const std::function<THistoryStore*()> FStore;
  const std::function<int64_t()> FClock;
  std::vector<std::unique_ptr<THistoryWindow>> FWindows;
};
