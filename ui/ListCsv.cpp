#include "ListCsv.h"

#include "HistoryCsv.h"
#include "StatisticsList.h"

namespace {

constexpr int kExportedColumns = TStatisticsModel::ColumnCount - 1;  // without "删除"
constexpr int kUserTextColumns = 2;                                  // 名称 and 目标

void Row(TCsvWriter& csv, const TStatisticsModel& model, const QModelIndex& shown) {
  // The row's whole texts: the list shortens very long ones on screen, a file need not.
  const int item = model.ItemOfIndex(shown);
  const QStringList subItems = model.SubItems(item);
  for (int column = 0; column < kExportedColumns; ++column) {
    const std::string text =
        (column == 0 ? model.Row(item).Caption : subItems.value(column - 1)).toStdString();
    // What the user typed may look like a formula; the figures are the program's own.
    if (column < kUserTextColumns) {
      csv.Text(text);
    } else {
      csv.Plain(text);
    }
  }
  csv.EndRecord();
}

}  // namespace

std::string StatisticsListCsv(const TStatisticsModel& model) {
  TCsvWriter csv;
  for (int column = 0; column < kExportedColumns; ++column) {
    csv.Plain(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  }
  csv.EndRecord();
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex top = model.index(row, 0);
    if (!model.IsGroupHeader(top)) {
      Row(csv, model, top);
      continue;
    }
    for (int child = 0; child < model.rowCount(top); ++child)
      Row(csv, model, model.index(child, 0, top));
  }
  return csv.Bytes();
}
