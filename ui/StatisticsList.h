#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeView>
#include <QVector>
#include <optional>
#include <vector>

#include "Images.h"
#include "PingStatistics.h"

// The columns of the statistics list, in display order; sub-item n is column n + 1.
enum class TColumn {
  Caption,
  Host,
  Address,
  Latest,
  Average,
  LossRate,
  Sent,
  Received,
  Lost,
  Minimum,
  Maximum,
  Delete,
};

// One row of the statistics list: the target it shows and its last figures. Its texts are made
// from these when they are painted.
struct TStatisticsRow {
  QString Host;  // the target key, as the target was added
  QString Caption;
  int GroupID = -1;
  // Empty until the target's first notification; then the figures of its latest one.
  std::optional<TPingStatistics> Stats;
  TListImage Image = TListImage::NoProbe;
};

struct TListGroup {
  int GroupID;
  QString Header;
};

// The rows in the list's own order (Items), which the commands and the status handler walk,
// kept apart from the display: with group view on, the groups that hold rows are shown in the
// order they were created, each under its header, with its rows in list order.
class TStatisticsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int ColumnCount = 12;
  static constexpr int SubItemCount = ColumnCount - 1;

  explicit TStatisticsModel(QObject* parent = nullptr);

  int Count() const { return static_cast<int>(FRows.size()); }
  const TStatisticsRow& Row(int index) const { return FRows[static_cast<std::size_t>(index)]; }
  // Appends a row and returns its index.
  int Append(TStatisticsRow row);
  void Insert(int index, TStatisticsRow row);
  void Delete(int index);
  // Puts the rows in a new order: row i is the one that was at order[i]. Rows keep their serials
  // and figures.
  void Reorder(const std::vector<int>& order);

  void SetCaption(int index, const QString& caption);
  void SetGroupID(int index, int groupId);
  // Keeps a notification's figures for the row; they are turned into text only when painted.
  // The view hears of the change at the next frame, once for any number of notifications.
  void SetStatistics(int index, const TPingStatistics& stats);
  // Tells the view now of the rows whose figures changed since the last frame.
  void FlushChangedRows();

  // What a row's cell shows, as the list paints it (not cut to the painted length).
  QString CellText(int index, TColumn column) const;
  // The image in front of a row's cell, if it has one.
  std::optional<TListImage> CellImage(int index, TColumn column) const;
  // The row's eleven sub-item texts, sub-item 0 (the host) first.
  QStringList SubItems(int index) const;

  // The rows whose host matches `host` (ASCII letters folded), in list order.
  const QVector<int>& RowsOfHost(const QString& host) const;

  // Groups live as long as the list; ids are handed out in order of creation.
  int AddGroup(const QString& header);
  const std::vector<TListGroup>& Groups() const { return FGroups; }

  bool GroupView() const { return FGroupView; }
  void SetGroupView(bool on);

  // Between these, changes of the list's structure are shown once, at the end.
  void BeginUpdate();
  void EndUpdate();

  // The display index of a row's cell, and the row behind a display index (-1: a group header).
  QModelIndex IndexOfItem(int item, int column = 0) const;
  int ItemOfIndex(const QModelIndex& index) const;
  bool IsGroupHeader(const QModelIndex& index) const;

  // A number that stays with a row while rows come and go around it; never 0.
  quint64 SerialOf(int item) const { return FSerials[static_cast<std::size_t>(item)]; }
  int ItemOfSerial(quint64 serial) const;  // -1 when the row is gone

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Rows dragged within the list: the model says where they were dropped, and whoever owns the
  // targets moves them (RowsDropped).
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 signals:
  // Dragged rows (by serial, in list order) dropped beside the row `anchorSerial` (before it, or
  // after it when `after`), into the group `groupId`; `anchorSerial` is 0 when the group shows
  // no row but the dragged ones.
  void RowsDropped(const QVector<quint64>& serials, int groupId, quint64 anchorSerial, bool after);

 private:
  // Where a drop at (row, parent) puts rows: the group, and the row they go before or after.
  struct TDropPlace {
    int GroupID = -1;
    int Anchor = -1;
    bool After = false;
  };
  std::optional<TDropPlace> DropPlace(int row, const QModelIndex& parent) const;
  static QVector<quint64> DraggedSerials(const QMimeData* data);

  // A group as displayed: its place in FGroups and its rows in list order.
  struct Shown {
    int group;
    std::vector<int> items;
  };
  static constexpr quintptr kTopLevel = ~quintptr{0};

  int GroupIndexOf(int groupId) const;
  // Rebuilds the display from the rows; cheap enough for the rare structural changes.
  void Rebuild();
  void BeginRestructure();
  void EndRestructure();
  int ShownOfGroup(int group) const;
  void EmitRowChanged(int item);
  void MarkRowChanged(int item);

  std::vector<TStatisticsRow> FRows;
  std::vector<quint64> FSerials;
  quint64 FLastSerial = 0;
  std::vector<TListGroup> FGroups;
  bool FGroupView = true;
  int FUpdateDepth = 0;
  bool FResetting = false;
  // The host index, rebuilt on the first look-up after rows came, went or moved.
  mutable QHash<QString, QVector<int>> FRowsByHost;
  mutable bool FRowsByHostStale = true;

  // Rows whose figures changed since the last frame, each once, and a flag per row.
  std::vector<int> FChangedRows;
  std::vector<char> FRowChanged;
  QTimer FFrame;

  std::vector<Shown> FShown;
  // For each row: where it is shown (the Shown entry, or -1 when not shown) and its row there.
  std::vector<std::pair<int, int>> FWhere;
};

// The text colour of a cell by column, as the list draws it; column 0 keeps the list's own font
// colour (an invalid colour here).
QColor lvStatisticsCustomDrawSubItem(int SubItem);

// The report view over the model: whole-row selection, read-only, fixed column order, group
// headers across the row. Pointer positions are in the viewport's coordinates.
class TStatisticsListView : public QTreeView {
  Q_OBJECT

 public:
  explicit TStatisticsListView(QWidget* parent = nullptr);

  TStatisticsModel& Items() { return FModel; }
  const TStatisticsModel& Items() const { return FModel; }

  // The row at a point, or -1 (empty area, a group header).
  int GetItemAt(QPoint point) const;
  // Whether the point lies on a row's cells.
  bool IsOnItem(QPoint point) const;
  // The column under x as the user sees it (the header's real, scrolled positions), if any.
  std::optional<TColumn> ColumnAt(int x) const;
  // The selected row (of several, the first in list order), or -1.
  int Selected() const;
  void SetSelected(int item);
  // Every selected row, in list order.
  QVector<int> SelectedItems() const;
  // Selects these rows and no other; the first becomes the current one.
  void SetSelectedItems(const QVector<int>& items);

 signals:
  // A button pressed over the list; not the second press of a double click, which is no press of
  // its own.
  void MouseDown(Qt::MouseButton button, int x, int y);
  void MouseMove(int x, int y);
  void MouseLeave();
  void ItemClick();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void SpanGroupHeaders();

  TStatisticsModel FModel;
  quint64 FSelectedSerial = 0;
  // The other selected rows of a multiple selection, kept like FSelectedSerial.
  QVector<quint64> FAlsoSelected;
  bool FInDoubleClick = false;
};
