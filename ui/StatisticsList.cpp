/*
 * Keeps a list of ping-statistics rows and shows it either as one flat list or as group headers
 * with their rows below them. FRows holds the rows in list order with a parallel serial per row,
 * and Rebuild derives FShown (what the view shows) and FWhere (where each list row sits in it).
 * Layout changes go through BeginRestructure/EndRestructure as one model reset, which
 * BeginUpdate/EndUpdate keep open across a batch; an Append or Delete that fits the current layout
 * sends row insert or remove signals instead. Statistics updates are gathered and announced at
 * most once per 16 ms frame. Drags carry serials, and a drop only emits RowsDropped; the view owns
 * the model and keeps its selection across resets by serial.
 */
#include "StatisticsList.h"

#include <QDataStream>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <tuple>
#include <utility>

#include "Formatting.h"
#include "HostMatch.h"
#include "Images.h"
#include "WindowTexts.h"

namespace {

// caption is called each time the header asks for its text; alignment serves both the header and
// every cell of the column.
struct ColumnSpec {
  QString (*caption)();
  int width;
  Qt::Alignment alignment;
};

// Indexed by column number, so the entries follow the column order that data() and headerData()
// read through index.column().
const ColumnSpec kColumns[TStatisticsModel::ColumnCount] = {
    {WindowTexts::ColumnName, 150, Qt::AlignLeft},
    {WindowTexts::ColumnTarget, 150, Qt::AlignLeft},
    {WindowTexts::ColumnIp, 150, Qt::AlignLeft},
    {WindowTexts::ColumnLatest, 65, Qt::AlignRight},
    {WindowTexts::ColumnAverage, 65, Qt::AlignRight},
    {WindowTexts::ColumnLossRate, 65, Qt::AlignRight},
    {WindowTexts::ColumnSent, 65, Qt::AlignRight},
    {WindowTexts::ColumnReceived, 65, Qt::AlignRight},
    {WindowTexts::ColumnLost, 65, Qt::AlignRight},
    {WindowTexts::ColumnMin, 65, Qt::AlignRight},
    {WindowTexts::ColumnMax, 65, Qt::AlignRight},
    {WindowTexts::ColumnDelete, 65, Qt::AlignRight},
};

// Rows dragged within the list carry their serials under this type.
const QString kRowsMimeType = QStringLiteral("application/x-halvoro-rows");

// Laying out a text costs time in its length on every repaint; no cell shows more than this.
constexpr int kShownCharacters = 512;

QString Displayed(const QString& text) {
  // A 600-character caption shows its first 512 characters and an ellipsis. Only DisplayRole is
  // cut; CellText and SubItems still give the whole text.
  return text.size() <= kShownCharacters ? text : text.left(kShownCharacters) + QChar(0x2026);
}

// Texts that match each other as hosts have one folded form.
QString FoldedHost(const QString& text) {
  QString folded = text;
  // Each UTF-16 unit folds on its own, so the folded form keeps the text's length; how a unit
  // folds is FoldHostUnit's rule.
  for (QChar& c : folded) c = QChar(FoldHostUnit(c.unicode()));
  return folded;
}

// A toolkit colour value ($00BBGGRR) as a QColor.
QColor FromBgr(unsigned bgr) {
  // The low byte is red, so 0x0000FF gives red 255, green 0, blue 0.
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// A cell's text keeps its column's colour in a selected row too: the colour belongs to the
// column alone. Cells without a colour of their own (column 0) are drawn as selected text.
class TColumnColourDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The base fills the option first; only then is the highlighted-text colour replaced, so the
  // row's selection background itself is unchanged.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant colour = index.data(Qt::ForegroundRole);
    // An invalid QVariant (the Caption column) fails this test and keeps the style's highlighted
    // text.
    if (colour.canConvert<QColor>() && colour.isValid()) {
      option->palette.setColor(QPalette::HighlightedText, colour.value<QColor>());
    }
  }
};

}  // namespace

// Maps a column number to its text colour. Caption gets an invalid QColor, which data() turns into
// no foreground at all; columns not named here (host, address, average, min, max) are black. The
// colours are built once, on the first call.
QColor lvStatisticsCustomDrawSubItem(int SubItem) {
  static const QColor kBrown = FromBgr(0x2A2AA5), kRed = FromBgr(0x0000FF),
                      kBlue = FromBgr(0xFF0000), kGreen = FromBgr(0x008000),
                      kBlack = FromBgr(0x000000);
  switch (static_cast<TColumn>(SubItem)) {
    case TColumn::Caption:
      return QColor();
    case TColumn::Latest:
      return kBrown;
    case TColumn::LossRate:
    case TColumn::Lost:
    case TColumn::Delete:
      return kRed;
    case TColumn::Sent:
      return kBlue;
    case TColumn::Received:
      return kGreen;
    default:
      return kBlack;
  }
}

// ---------------------------------------------------------------------------------------------
// TStatisticsModel

namespace {
// A thousand targets notify a thousand times a second; the screen shows some sixty frames. Each
// notification that told the view would have it repaint the rows in view again.
constexpr int kFrameMs = 16;
}  // namespace

// The single-shot timer makes one burst of changes end in one flush. Rebuild runs at once so
// FShown already has its flat entry before any view asks for rows.
TStatisticsModel::TStatisticsModel(QObject* parent) : QAbstractItemModel(parent) {
  FFrame.setSingleShot(true);
  FFrame.setInterval(kFrameMs);
  connect(&FFrame, &QTimer::timeout, this, &TStatisticsModel::FlushChangedRows);
  Rebuild();
}

// A linear search; -1 once the row with that serial has been deleted.
int TStatisticsModel::ItemOfSerial(quint64 serial) const {
  for (std::size_t i = 0; i < FSerials.size(); ++i) {
    if (FSerials[i] == serial) return static_cast<int>(i);
  }
  return -1;
}

// Returns the position in FGroups, or -1 for a GroupID that no group has.
int TStatisticsModel::GroupIndexOf(int groupId) const {
  for (std::size_t i = 0; i < FGroups.size(); ++i) {
    if (FGroups[i].GroupID == groupId) return static_cast<int>(i);
  }
  return -1;
}

// `group` is a position in FGroups; -1 means that group has no rows shown now.
int TStatisticsModel::ShownOfGroup(int group) const {
  for (std::size_t i = 0; i < FShown.size(); ++i) {
    if (FShown[i].group == group) return static_cast<int>(i);
  }
  return -1;
}

// In the flat view one entry (group -1) holds every row. Grouped, with groups A(0) and B(1) and
// rows r0 in B, r1 in A, r2 in B, FShown becomes [{0,[1]},{1,[0,2]}] and FWhere becomes r0={1,0},
// r1={0,0}, r2={1,1}. A row whose GroupID names no group stays {-1,-1} and is not shown.
void TStatisticsModel::Rebuild() {
  FShown.clear();
  FWhere.assign(FRows.size(), {-1, -1});
  if (!FGroupView) {
    Shown all{-1, {}};
    for (int i = 0; i < Count(); ++i) {
      FWhere[static_cast<std::size_t>(i)] = {0, i};
      all.items.push_back(i);
    }
    FShown.push_back(std::move(all));
    return;
  }
  // Groups in creation order, each with its rows in list order; empty groups are not shown.
  std::vector<std::vector<int>> byGroup(FGroups.size());
  for (int i = 0; i < Count(); ++i) {
    const int group = GroupIndexOf(FRows[static_cast<std::size_t>(i)].GroupID);
    if (group >= 0) byGroup[static_cast<std::size_t>(group)].push_back(i);
  }
  for (std::size_t g = 0; g < FGroups.size(); ++g) {
    // Skipping empty groups means a shown index and a group index can differ.
    if (byGroup[g].empty()) continue;
    const int shownIndex = static_cast<int>(FShown.size());
    for (std::size_t r = 0; r < byGroup[g].size(); ++r) {
      FWhere[static_cast<std::size_t>(byGroup[g][r])] = {shownIndex, static_cast<int>(r)};
    }
    FShown.push_back({static_cast<int>(g), std::move(byGroup[g])});
  }
}

// Views are told before the rows change; inside BeginUpdate/EndUpdate one reset covers every
// change until the end.
void TStatisticsModel::BeginRestructure() {
  // Any change to the rows' order or membership invalidates RowsOfHost's map.
  FRowsByHostStale = true;
  // Nested calls share the one reset that is already open.
  if (FResetting) return;
  beginResetModel();
  FResetting = true;
}

void TStatisticsModel::EndRestructure() {
  // Inside BeginUpdate the reset stays open until the outermost EndUpdate; with no reset open
  // there is nothing to end.
  if (FUpdateDepth > 0 || !FResetting) return;
  // The layout is rebuilt before endResetModel so the view reads the new one.
  Rebuild();
  FResetting = false;
  endResetModel();
}

// The new row is always last in the list, and its index is returned. It takes a full reset while a
// reset or batch is open, or when the grouped view knows no such group; otherwise it takes an
// insert signal.
int TStatisticsModel::Append(TStatisticsRow item) {
  const int index = Count();
  const int group = GroupIndexOf(item.GroupID);
  const int shownIndex = FGroupView ? ShownOfGroup(group) : 0;
  FRowsByHostStale = true;
  if (FResetting || FUpdateDepth > 0 || (FGroupView && group < 0)) {
    BeginRestructure();
    FRows.push_back(std::move(item));
    FSerials.push_back(++FLastSerial);
    EndRestructure();
  } else if (shownIndex < 0) {
    // The group's first row: its header appears in creation order among the shown groups.
    int position = 0;
    // Shown entries stay in FGroups order: with groups 0 and 2 shown and the row's group 1,
    // position becomes 1.
    while (position < static_cast<int>(FShown.size()) &&
           FShown[static_cast<std::size_t>(position)].group < group) {
      ++position;
    }
    beginInsertRows(QModelIndex(), position, position);
    FRows.push_back(std::move(item));
    FSerials.push_back(++FLastSerial);
    Rebuild();
    endInsertRows();
  } else {
    // The row goes last into its group, since it is last in the list.
    Shown& shown = FShown[static_cast<std::size_t>(shownIndex)];
    const int row = static_cast<int>(shown.items.size());
    // In the grouped view the parent is the group's header index; in the flat view it is the root.
    beginInsertRows(FGroupView ? createIndex(shownIndex, 0, kTopLevel) : QModelIndex(), row, row);
    FRows.push_back(std::move(item));
    FSerials.push_back(++FLastSerial);
    // FShown and FWhere are patched by hand instead of rebuilt; this holds only because a row
    // appended last shifts no other list index.
    shown.items.push_back(index);
    FWhere.push_back({shownIndex, row});
    endInsertRows();
  }
  return index;
}

// Always a full reset. `index` must lie in 0..Count(), since it is used without a check.
void TStatisticsModel::Insert(int index, TStatisticsRow item) {
  FlushChangedRows();  // their indexes are about to shift
  BeginRestructure();
  FRows.insert(FRows.begin() + index, std::move(item));
  FSerials.insert(FSerials.begin() + index, ++FLastSerial);
  EndRestructure();
}

// Out-of-range indexes are ignored. A row not shown, or one deleted inside a batch, goes through a
// reset.
void TStatisticsModel::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  FlushChangedRows();  // their indexes are about to shift
  const auto [shownIndex, row] = FWhere[static_cast<std::size_t>(index)];
  if (FResetting || FUpdateDepth > 0 || shownIndex < 0) {
    BeginRestructure();
    FRows.erase(FRows.begin() + index);
    FSerials.erase(FSerials.begin() + index);
    EndRestructure();
    return;
  }
  FRowsByHostStale = true;
  // Rebuild drops a group left with no rows, so the view must be told that the header row goes.
  if (FGroupView && FShown[static_cast<std::size_t>(shownIndex)].items.size() == 1) {
    beginRemoveRows(QModelIndex(), shownIndex, shownIndex);  // the group's header goes too
  } else {
    beginRemoveRows(FGroupView ? createIndex(shownIndex, 0, kTopLevel) : QModelIndex(), row, row);
  }
  FRows.erase(FRows.begin() + index);
  FSerials.erase(FSerials.begin() + index);
  Rebuild();  // list indexes after the removed row shift by one
  endRemoveRows();
}

// order[i] is the list index of the row that moves to position i: order {2,0,1} on rows a,b,c
// gives c,a,b. A size that differs from the row count is ignored.
void TStatisticsModel::Reorder(const std::vector<int>& order) {
  if (order.size() != FRows.size()) return;
  std::vector<TStatisticsRow> rows;
  std::vector<quint64> serials;
  rows.reserve(order.size());
  serials.reserve(order.size());
  for (const int from : order) {
    rows.push_back(FRows[static_cast<std::size_t>(from)]);
    // Serials travel with their rows, so the view can find the same rows again after the reset.
    serials.push_back(FSerials[static_cast<std::size_t>(from)]);
  }
  // Equal serials in the same order mean nothing moved, so no reset is sent and the view keeps its
  // state.
  if (serials == FSerials) return;
  BeginRestructure();
  FRows = std::move(rows);
  FSerials = std::move(serials);
  EndRestructure();
}

void TStatisticsModel::EmitRowChanged(int item) {
  // Rows are also not announced while an update batch has a reset open.
  if (FResetting) return;  // the reset at the end shows it
  const QModelIndex first = IndexOfItem(item, 0);
  // A row that is not shown has no index and no signal.
  if (!first.isValid()) return;
  emit dataChanged(first, IndexOfItem(item, ColumnCount - 1));
}

// Unlike statistics, a caption change is announced at once, not gathered for the frame.
void TStatisticsModel::SetCaption(int index, const QString& caption) {
  FRows[static_cast<std::size_t>(index)].Caption = caption;
  EmitRowChanged(index);
}

void TStatisticsModel::SetGroupID(int index, int groupId) {
  TStatisticsRow& item = FRows[static_cast<std::size_t>(index)];
  if (item.GroupID == groupId) return;
  // Grouped, a new group moves the row under another header, so the layout changes and a reset is
  // needed.
  if (FGroupView) {
    BeginRestructure();
    item.GroupID = groupId;
    EndRestructure();
  } else {
    item.GroupID = groupId;
    EmitRowChanged(index);
  }
}

void TStatisticsModel::SetStatistics(int index, const TPingStatistics& stats) {
  TStatisticsRow& item = FRows[static_cast<std::size_t>(index)];
  item.Stats = stats;
  // A last latency of -1 marks the row as lost; any other value marks it as answered.
  item.Image = stats.LastLatency == -1 ? TListImage::Lost : TListImage::Answered;
  MarkRowChanged(index);
}

void TStatisticsModel::MarkRowChanged(int item) {
  const auto at = static_cast<std::size_t>(item);
  // The flags grow as rows are appended; a resize up to the row count covers every row that
  // exists.
  if (FRowChanged.size() <= at) FRowChanged.resize(FRows.size());
  // A row already waiting for this frame is not listed twice.
  if (FRowChanged[at]) return;
  FRowChanged[at] = 1;
  FChangedRows.push_back(item);
  // The timer starts only if it is idle, so the first change of a burst sets the moment of the
  // flush, at most 16 ms later.
  if (!FFrame.isActive()) FFrame.start();
}

void TStatisticsModel::FlushChangedRows() {
  FFrame.stop();
  // The list is emptied before any signal goes out, so a change made from a slot starts a new
  // batch.
  const std::vector<int> rows = std::exchange(FChangedRows, {});
  for (const int item : rows) {
    FRowChanged[static_cast<std::size_t>(item)] = 0;
    EmitRowChanged(item);
  }
}

QString TStatisticsModel::CellText(int index, TColumn column) const {
  const TStatisticsRow& item = FRows[static_cast<std::size_t>(index)];
  switch (column) {
    case TColumn::Caption:
      return item.Caption;
    case TColumn::Host:
      return item.Host;
    case TColumn::Delete:
      return WindowTexts::DeleteCell();
    default:
      break;
  }
  // Without statistics every numeric column reads "0", the loss rate "0%" and the address nothing.
  if (!item.Stats) {
    // A row before its target's first notification.
    switch (column) {
      case TColumn::Address:
        return QString();
      case TColumn::LossRate:
        return QStringLiteral("0%");
      default:
        return QStringLiteral("0");
    }
  }
  const TPingStatistics& stats = *item.Stats;
  switch (column) {
    case TColumn::Address:
      return QString::fromStdString(stats.dstaddr);
    case TColumn::Latest:
      return MsText(stats.LastLatency);
    case TColumn::Average:
      return AverageText(stats);
    case TColumn::LossRate:
      return LossRateText(stats.Lost, stats.Sent);
    case TColumn::Sent:
      return QString::number(stats.Sent);
    case TColumn::Received:
      // The received count is derived: 10 sent with 3 lost shows "7".
      return QString::number(stats.Sent - stats.Lost);
    case TColumn::Lost:
      return QString::number(stats.Lost);
    case TColumn::Minimum:
      return MinimumText(stats);
    case TColumn::Maximum:
      return MaximumText(stats);
    default:
      return QString();
  }
}

std::optional<TListImage> TStatisticsModel::CellImage(int index, TColumn column) const {
  const TStatisticsRow& item = FRows[static_cast<std::size_t>(index)];
  switch (column) {
    case TColumn::Caption:
      return item.Image;
    case TColumn::Address:
      if (!item.Stats) return std::nullopt;  // the family is known once the target reports
      return item.Stats->IsV6 ? TListImage::IPv6Badge : TListImage::IPv4Badge;
    case TColumn::Delete:
      return TListImage::Delete;
    default:
      return std::nullopt;
  }
}

// These are the texts of every column from Host to the last, leaving out Caption, in column order.
QStringList TStatisticsModel::SubItems(int index) const {
  QStringList texts;
  texts.reserve(SubItemCount);
  for (int c = static_cast<int>(TColumn::Host); c < ColumnCount; ++c) {
    texts << CellText(index, static_cast<TColumn>(c));
  }
  return texts;
}

const QVector<int>& TStatisticsModel::RowsOfHost(const QString& host) const {
  // The map from folded host to list indexes is rebuilt only on the first lookup after a
  // structural change.
  if (FRowsByHostStale) {
    FRowsByHost.clear();
    for (int i = 0; i < Count(); ++i) FRowsByHost[FoldedHost(Row(i).Host)] << i;
    FRowsByHostStale = false;
  }
  static const QVector<int> kNone;
  // The reference stays valid until the next rebuild; an unknown host gets the shared empty list.
  const auto found = FRowsByHost.constFind(FoldedHost(host));
  return found == FRowsByHost.constEnd() ? kNone : *found;
}

int TStatisticsModel::AddGroup(const QString& header) {
  // The id is the group's position, so GroupID and FGroups index agree while groups are only
  // appended; an empty group is not shown, so no signal is needed.
  const int id = static_cast<int>(FGroups.size());
  FGroups.push_back({id, header});
  return id;  // not shown until a row joins it
}

void TStatisticsModel::SetGroupView(bool on) {
  if (FGroupView == on) return;
  BeginRestructure();
  FGroupView = on;
  EndRestructure();
}

void TStatisticsModel::BeginUpdate() {
  // Batches nest: Append and Delete inside them take the reset path, and the reset stays open
  // until the outermost EndUpdate.
  ++FUpdateDepth;
}

void TStatisticsModel::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored; a batch in which nothing changed
  // opened no reset and ends none.
  if (FUpdateDepth == 0 || --FUpdateDepth > 0) return;
  EndRestructure();
}

// A child's internal id is its header's shown index; flat rows and headers carry kTopLevel. The
// result is invalid during a reset, out of range, or for a row that is not shown.
QModelIndex TStatisticsModel::IndexOfItem(int item, int column) const {
  if (FResetting || item < 0 || static_cast<std::size_t>(item) >= FWhere.size()) return {};
  const auto [shownIndex, row] = FWhere[static_cast<std::size_t>(item)];
  if (shownIndex < 0) return {};
  return createIndex(row, column, FGroupView ? static_cast<quintptr>(shownIndex) : kTopLevel);
}

int TStatisticsModel::ItemOfIndex(const QModelIndex& index) const {
  // An index of another model, or a header, gives -1.
  if (!index.isValid() || index.model() != this) return -1;
  if (FGroupView) {
    if (index.internalId() == kTopLevel) return -1;  // a group header
    const Shown& shown = FShown[static_cast<std::size_t>(index.internalId())];
    return shown.items[static_cast<std::size_t>(index.row())];
  }
  return FShown.empty() ? -1 : FShown[0].items[static_cast<std::size_t>(index.row())];
}

bool TStatisticsModel::IsGroupHeader(const QModelIndex& index) const {
  return index.isValid() && FGroupView && index.internalId() == kTopLevel;
}

QModelIndex TStatisticsModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= ColumnCount) return {};
  if (!FGroupView) {
    // The flat view has a single level: any valid parent has no children.
    if (parent.isValid() || FShown.empty() || row >= static_cast<int>(FShown[0].items.size())) {
      return {};
    }
    return createIndex(row, column, kTopLevel);
  }
  if (!parent.isValid()) {
    if (row >= static_cast<int>(FShown.size())) return {};
    return createIndex(row, column, kTopLevel);
  }
  // Only a header (kTopLevel) can parent rows.
  if (parent.internalId() != kTopLevel) return {};
  const Shown& shown = FShown[static_cast<std::size_t>(parent.row())];
  if (row >= static_cast<int>(shown.items.size())) return {};
  return createIndex(row, column, static_cast<quintptr>(parent.row()));
}

QModelIndex TStatisticsModel::parent(const QModelIndex& child) const {
  // A child's internal id is its header's row, which rebuilds the parent index.
  if (!child.isValid() || !FGroupView || child.internalId() == kTopLevel) return {};
  return createIndex(static_cast<int>(child.internalId()), 0, kTopLevel);
}

int TStatisticsModel::rowCount(const QModelIndex& parent) const {
  if (!FGroupView) {
    if (parent.isValid()) return 0;
    return FShown.empty() ? 0 : static_cast<int>(FShown[0].items.size());
  }
  if (!parent.isValid()) return static_cast<int>(FShown.size());
  // Only column 0 of a header has children, so other columns draw no expander.
  if (parent.internalId() != kTopLevel || parent.column() != 0) return 0;
  return static_cast<int>(FShown[static_cast<std::size_t>(parent.row())].items.size());
}

int TStatisticsModel::columnCount(const QModelIndex&) const {
  return ColumnCount;
}

QVariant TStatisticsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (IsGroupHeader(index)) {
    if (index.column() != 0) return {};
    switch (role) {
      case Qt::DisplayRole:
        return FGroups[static_cast<std::size_t>(
                           FShown[static_cast<std::size_t>(index.row())].group)]
            .Header;
      case Qt::ForegroundRole:
        return QColor(0x1E, 0x39, 0x87);  // group headers stand out from the rows
      default:
        return {};
    }
  }
  const int itemIndex = ItemOfIndex(index);
  if (itemIndex < 0) return {};
  const TColumn column = static_cast<TColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      return Displayed(CellText(itemIndex, column));
    case Qt::DecorationRole: {
      const std::optional<TListImage> image = CellImage(itemIndex, column);
      return image ? QVariant(ListIcon(*image)) : QVariant();
    }
    case Qt::ForegroundRole: {
      // The colour comes from the column alone; an invalid one becomes no value, leaving the
      // default colour.
      const QColor colour = lvStatisticsCustomDrawSubItem(index.column());
      return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::TextAlignmentRole:
      // Cells are centred vertically with the column's horizontal alignment.
      return QVariant::fromValue(kColumns[index.column()].alignment | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole) return kColumns[section].caption();
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(kColumns[section].alignment | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags TStatisticsModel::flags(const QModelIndex& index) const {
  // Rows are dropped between rows, on a group's header (its end) or below the last group.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  // Headers take drops but cannot be selected or dragged.
  if (IsGroupHeader(index)) return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
  // read-only: never editable
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TStatisticsModel::mimeTypes() const {
  return {kRowsMimeType};
}

// A selected row gives one index per column, so sorting and removing duplicates leave each row
// once, in list order. Serials are sent rather than list indexes, which may shift before the drop
// lands.
QMimeData* TStatisticsModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> items;
  for (const QModelIndex& index : indexes) {
    const int item = ItemOfIndex(index);
    if (item >= 0) items.push_back(item);
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  for (const int item : items) out << SerialOf(item);
  auto* data = new QMimeData;
  data->setData(kRowsMimeType, bytes);
  return data;
}

Qt::DropActions TStatisticsModel::supportedDropActions() const {
  return Qt::MoveAction;
}

Qt::DropActions TStatisticsModel::supportedDragActions() const {
  return Qt::MoveAction;
}

QVector<quint64> TStatisticsModel::DraggedSerials(const QMimeData* data) {
  QVector<quint64> serials;
  if (!data || !data->hasFormat(kRowsMimeType)) return serials;
  const QByteArray bytes = data->data(kRowsMimeType);
  QDataStream in(bytes);
  // Reading stops at the end or at the first failed read, so a cut-off trailing value is dropped.
  while (!in.atEnd()) {
    quint64 serial = 0;
    in >> serial;
    if (in.status() != QDataStream::Ok) break;
    serials << serial;
  }
  return serials;
}

bool TStatisticsModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                       const QModelIndex&) const {
  // Only the action and the format are checked here; the place is checked when the drop lands.
  return action == Qt::MoveAction && data && data->hasFormat(kRowsMimeType);
}

// Turns Qt's (row, parent) drop position into an anchor row in the list, before or after it, and
// the target group (-1 in the flat view).
std::optional<TStatisticsModel::TDropPlace> TStatisticsModel::DropPlace(
    int row, const QModelIndex& parent) const {
  if (FShown.empty() || FResetting) return std::nullopt;
  // The shown group (or the whole list) and the position in it the rows go to.
  int shownIndex = 0;
  int position = row;
  // Dropped onto a row, Qt names that row as the parent; the rows go before it.
  if (parent.isValid() && !IsGroupHeader(parent)) {
    const int item = ItemOfIndex(parent);  // on a row: before it
    if (item < 0) return std::nullopt;
    std::tie(shownIndex, position) = FWhere[static_cast<std::size_t>(item)];
  } else if (!FGroupView || IsGroupHeader(parent)) {
    // The flat view reads `row` as a position in the list; on a header it is a position in that
    // group. A row of -1 later becomes the end.
    shownIndex = FGroupView ? parent.row() : 0;  // on the header itself: the group's end
  } else if (row <= 0) {
    // Above the first group's header: its start; below everything: the last group's end.
    shownIndex = row == 0 ? 0 : static_cast<int>(FShown.size()) - 1;
    position = row == 0 ? 0 : -1;
  } else {
    // Above a group's header: the end of the group shown before it.
    shownIndex = std::min(row, static_cast<int>(FShown.size())) - 1;
    position = -1;
  }
  if (shownIndex < 0 || shownIndex >= static_cast<int>(FShown.size())) return std::nullopt;
  const Shown& shown = FShown[static_cast<std::size_t>(shownIndex)];
  if (shown.items.empty()) return std::nullopt;
  TDropPlace place;
  place.GroupID = FGroupView ? FGroups[static_cast<std::size_t>(shown.group)].GroupID : -1;
  // Position -1, or one past the last row, means after the group's last row.
  if (position < 0 || position >= static_cast<int>(shown.items.size())) {
    place.Anchor = shown.items.back();
    place.After = true;
  } else {
    place.Anchor = shown.items[static_cast<std::size_t>(position)];
  }
  return place;
}

// Nothing is moved here: RowsDropped passes the serials, target group, anchor serial and side, and
// its receiver moves the rows.
bool TStatisticsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                    const QModelIndex& parent) {
  if (action != Qt::MoveAction) return false;
  const QVector<quint64> serials = DraggedSerials(data);
  std::optional<TDropPlace> place = DropPlace(row, parent);
  if (serials.isEmpty() || !place) return false;
  // The rows go beside the nearest row of that group that is not dragged itself: the first one
  // from the anchor on, else the last one before it.
  const std::vector<int>& shown =
      FShown[static_cast<std::size_t>(FWhere[static_cast<std::size_t>(place->Anchor)].first)].items;
  const auto dragged = [&](int item) { return serials.contains(SerialOf(item)); };
  const auto from = std::find(shown.begin(), shown.end(), place->Anchor);
  // If every row of the group is being dragged, the anchor stays 0 and after stays false.
  quint64 anchor = 0;
  bool after = false;
  // With group [a,b,c,d], dragging b and c before b, the forward search skips b and c and lands on
  // d, so the rows go before d.
  const auto forward = place->After ? shown.end() : std::find_if_not(from, shown.end(), dragged);
  if (forward != shown.end()) {
    anchor = SerialOf(*forward);
  } else {
    // When After is set, the anchor itself is the first row the backward search looks at;
    // otherwise the search begins just before it.
    const auto end = place->After ? from + 1 : from;
    const auto back = std::find_if_not(std::make_reverse_iterator(end), shown.rend(), dragged);
    if (back != shown.rend()) {
      anchor = SerialOf(*back);
      after = true;
    }
  }
  emit RowsDropped(serials, place->GroupID, anchor, after);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TStatisticsListView

TStatisticsListView::TStatisticsListView(QWidget* parent) : QTreeView(parent) {
  // The view owns its model as a member.
  setModel(&FModel);
  setItemDelegate(new TColumnColourDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setIconSize(QSize(24, 24));
  setMouseTracking(true);
  setAllColumnsShowFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  header()->setSectionsMovable(false);
  header()->setMinimumSectionSize(0);  // widths from the settings file apply as they are
  header()->setStretchLastSection(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Default widths, which the settings file may replace.
  for (int c = 0; c < TStatisticsModel::ColumnCount; ++c) setColumnWidth(c, kColumns[c].width);

  QFont font(QStringLiteral("Arial Narrow"));
  font.setPixelSize(16);
  setFont(font);

  // A row keeps its selection while the display is rebuilt around it.
  connect(&FModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // The reset can change every list index, so the selection is kept by serial: the primary row
    // apart, the rest in FAlsoSelected.
    const int selected = Selected();
    FSelectedSerial = selected >= 0 ? FModel.SerialOf(selected) : 0;
    FAlsoSelected.clear();
    for (const int item : SelectedItems()) {
      if (item != selected) FAlsoSelected << FModel.SerialOf(item);
    }
  });
  // Group headers span the row and every group stays open.
  connect(&FModel, &QAbstractItemModel::modelReset, this, [this] {
    // The primary row is restored first, since SetSelected clears the selection; the others are
    // then added to it.
    SpanGroupHeaders();
    if (FSelectedSerial != 0) SetSelected(FModel.ItemOfSerial(FSelectedSerial));
    for (const quint64 serial : std::exchange(FAlsoSelected, {})) {
      const QModelIndex at = FModel.IndexOfItem(FModel.ItemOfSerial(serial));
      if (at.isValid()) {
        selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    }
  });
  connect(&FModel, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent, int, int) {
            // Only a new top-level row, a new group header, needs spanning; rows added under
            // existing headers do not.
            if (!parent.isValid()) SpanGroupHeaders();
          });
}

void TStatisticsListView::SpanGroupHeaders() {
  if (!FModel.GroupView()) return;
  for (int row = 0; row < FModel.rowCount(); ++row) {
    // Each header spans every column and is opened by code, since the user cannot expand or
    // collapse items.
    setFirstColumnSpanned(row, QModelIndex(), true);
    expand(FModel.index(row, 0));
  }
}

// Gives -1 on a header or on empty space.
int TStatisticsListView::GetItemAt(QPoint point) const {
  return FModel.ItemOfIndex(indexAt(point));
}

bool TStatisticsListView::IsOnItem(QPoint point) const {
  const QModelIndex at = indexAt(point);
  return at.isValid() && !FModel.IsGroupHeader(at);
}

std::optional<TColumn> TStatisticsListView::ColumnAt(int x) const {
  const int column = header()->logicalIndexAt(x);
  // Past the last column the header gives -1, which becomes no column.
  if (column < 0) return std::nullopt;
  return static_cast<TColumn>(column);
}

int TStatisticsListView::Selected() const {
  // Of several, the first in the list's order, as a report list answers.
  const QVector<int> items = SelectedItems();
  return items.isEmpty() ? -1 : items.front();
}

void TStatisticsListView::SetSelected(int item) {
  const QModelIndex at = FModel.IndexOfItem(item);
  // An item of -1, or one not shown, clears the selection.
  if (!at.isValid()) {
    clearSelection();
    return;
  }
  selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Not setCurrentIndex(): with several rows selectable, it would read the keys held down (a
  // held Ctrl toggles the row off again).
  selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
}

QVector<int> TStatisticsListView::SelectedItems() const {
  QVector<int> items;
  // Headers are left out; the sort is by list index, not by screen position.
  for (const QModelIndex& row : selectionModel()->selectedRows()) {
    const int item = FModel.ItemOfIndex(row);
    if (item >= 0) items << item;
  }
  std::sort(items.begin(), items.end());
  return items;
}

void TStatisticsListView::SetSelectedItems(const QVector<int>& items) {
  if (items.isEmpty()) {
    clearSelection();
    return;
  }
  // The first item becomes the current one; the rest are then added to the selection.
  SetSelected(items.front());
  for (const int item : items) {
    const QModelIndex at = FModel.IndexOfItem(item);
    if (at.isValid()) {
      selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
}

void TStatisticsListView::mousePressEvent(QMouseEvent* event) {
  QTreeView::mousePressEvent(event);  // the press selects its row first, as in a report list
  // Presses during a double click are swallowed here.
  if (FInDoubleClick) return;
  const QPoint at = event->position().toPoint();
  emit MouseDown(event->button(), at.x(), at.y());
}

// The base class turns a double click whose first press changed the rows into a press of its
// own. That press must not act: the first one may have deleted its row, and the row that slid
// under the pointer would go too.
void TStatisticsListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The flag is set only while the base class handles the double click, so its synthetic press
  // emits nothing.
  FInDoubleClick = true;
  QTreeView::mouseDoubleClickEvent(event);
  FInDoubleClick = false;
}

void TStatisticsListView::mouseMoveEvent(QMouseEvent* event) {
  QTreeView::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  emit MouseMove(at.x(), at.y());
}

bool TStatisticsListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) emit MouseLeave();
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* release = static_cast<QMouseEvent*>(event);
    // The base handles the release first, so the selection already reflects the click when
    // ItemClick is emitted, whether or not the click was on a row.
    if (release->button() == Qt::LeftButton) {
      const bool handled = QTreeView::viewportEvent(event);
      emit ItemClick();
      return handled;
    }
  }
  return QTreeView::viewportEvent(event);
}
