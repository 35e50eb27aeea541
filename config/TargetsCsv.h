#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TargetLines.h"

class THostConfig;

// The targets as CSV for a spreadsheet and for another installation: UTF-8 with a byte-order
// mark, CR LF, a header "host,memo,group,interval,timeout,notify", fields quoted where CSV needs
// it. A text that a spreadsheet would take for a formula gets a leading "'", which the reader
// takes off again.
std::string TargetsCsv(const std::vector<const THostConfig*>& targets);

// Splits CSV text into records of fields (quotes, doubled quotes, separators and line breaks
// inside quotes). Each record remembers the line it started on.
struct TCsvRecord {
  std::vector<std::string> Fields;
  int Line = 0;
};
std::vector<TCsvRecord> ReadCsvRecords(std::string_view text, char separator = ',');

// What a file to import holds, for the window to sort out against its list.
struct TTargetFile {
  enum class TKind { HostList, Csv, HostConfig };
  TKind Kind = TKind::HostList;
  TTargetBatch Batch;
};

// Reads a file to import: a hostconfig.json of another installation (by the configuration's own
// reader), a CSV with a header row (the one TargetsCsv writes, or its columns in any order, also
// with the captions 目标, 备注, 分组, 间隔, 超时, 通知), or else a plain list read as pasted lines
// (ParseTargetLines). Duplicates, of the list's targets and within the file, are refused.
// Throws TConfigError when the file is neither UTF-8 nor a readable configuration.
TTargetFile ReadTargetFile(std::string_view bytes, std::string_view defaultGroup,
                           const TExistingHost& existing);
