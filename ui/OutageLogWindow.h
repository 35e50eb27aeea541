#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "HistoryTypes.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class TDesktop;
class THistoryStore;
struct TAlertEvent;

// The events of the outage log, newest first, one row each.
class TOutageLogModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum class TColumn { Time, Target, Memo, Group, Change, Duration, Lost, Detail, Count };

  void SetEvents(std::vector<TStoredEvent> events);
  // A new event goes on top.
  void Prepend(TStoredEvent event);
  const std::vector<TStoredEvent>& Events() const { return FEvents; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TStoredEvent> FEvents;
};

// The outage log: every change of a target's state from the history store, newest first,
// filtered by group and by target, exported as CSV, and new changes added as they happen.
// Without a store (the history cannot be kept) it shows the changes of this run only.
class TOutageLogWindow : public QWidget {
  Q_OBJECT

 public:
  // `store` may be null and must otherwise outlive the window.
  TOutageLogWindow(TDesktop& desktop, THistoryStore* store, QWidget* parent = nullptr);

  // Reads the events again for the filters as they are set.
  void Reload();
  // Shows the window with the filter set to one target (empty: all targets).
  void ShowTarget(const QString& key);
  // A change of state as it happens.
  void Add(const TAlertEvent& event);
  // Asks for a file and writes the events shown there.
  void ExportCsv();
  // The store is going away: from now on the log keeps what it shows and what comes live.
  void DetachStore();

  TOutageLogModel& Model() { return FModel; }

  QComboBox* GroupFilter;
  QComboBox* TargetFilter;
  QTableView* Table;
  QPushButton* ExportButton;
  QLabel* Status;

  // At most this many events are read; older ones stay in the store.
  static constexpr std::size_t kShownEvents = 10000;

 private:
  std::optional<std::string> Filter(const QComboBox& box) const;
  bool Matches(const THistoryEvent& event) const;
  void Learn(const THistoryEvent& event);
  void FillFilters();
  void SetFilter(QComboBox& box, const QString& value);

  TDesktop& FDesktop;
  THistoryStore* FStore;
  TOutageLogModel FModel;
  // Without a store: the changes of this run, newest first.
  std::vector<TStoredEvent> FRun;
  // The groups and targets that events have named, by folded name, for the filters.
  QMap<QString, QString> FGroups;
  QMap<QString, QString> FTargets;
  bool FFilling = false;
};
