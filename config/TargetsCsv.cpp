/*
 * Writes targets as CSV and reads a target file in one of three shapes. TargetsCsv writes a
 * caption header and one record per target; ReadCsvRecords splits CSV text into records that carry
 * their starting line. ReadTargetFile looks at the first non-blank character: "[" means the JSON
 * list that THostConfigManager loads, a header naming a host column means CSV handled by
 * CsvTargets, and anything else goes to ParseTargetLines as pasted lines. Each shape ends in
 * FilterCandidates or ParseTargetLines, so the same host and duplicate checks apply.
 */
#include "TargetsCsv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "ConfigError.h"
#include "ConfigTexts.h"
#include "CsvWriter.h"
#include "HostConfigManager.h"
#include "Utf8.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Characters that make a spreadsheet read a cell as a formula, and the guard itself: the writer
// guards a text starting with one of them, and reading takes that guard off.
constexpr std::string_view kGuarded = "=+-@\t\r'";

// Takes off one leading apostrophe only when it guards a character of kGuarded: "'=1" gives "=1"
// and "''x" gives "'x", while "'abc" stays as it is.
std::string Unguarded(std::string_view text) {
  if (text.size() >= 2 && text.front() == '\'' &&
      kGuarded.find(text[1]) != std::string_view::npos) {
    text.remove_prefix(1);
  }
  return std::string(text);
}

// Drops every space as well as lowering ASCII letters, so the caption "Host Name" matches
// "hostname"; other bytes, Chinese captions included, pass unchanged.
std::string Lower(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// kColumns is the count of kinds and sizes the column table.
enum TColumn { kHost, kMemo, kGroup, kInterval, kTimeout, kNotify, kColumns };

std::optional<TColumn> ColumnOf(std::string_view caption) {
  const std::string name = Lower(caption);
  struct TName {
    const char* Text;
    TColumn Column;
  };
  static const TName kNames[] = {
      {"host", kHost},     {"hostname", kHost},     {"目标", kHost},
      {"主机", kHost},     {"memo", kMemo},         {"备注", kMemo},
      {"名称", kMemo},     {"group", kGroup},       {"groupname", kGroup},
      {"分组", kGroup},    {"interval", kInterval}, {"frequency", kInterval},
      {"间隔", kInterval}, {"timeout", kTimeout},   {"delay", kTimeout},
      {"超时", kTimeout},  {"notify", kNotify},     {"通知", kNotify},
  };
  for (const TName& known : kNames) {
    if (name == known.Text) return known.Column;
  }
  return std::nullopt;
}

// An empty cell or a missing column means 1000 ms, the default of TTargetCandidate; "abc", "10ms",
// "0", "-5" and values past int32_t give nothing, which refuses the record.
std::optional<int32_t> Milliseconds(std::string_view text) {
  if (text.empty()) return 1000;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Empty means true, as in TTargetCandidate; case and spaces are ignored, so " TRUE " is true, and
// any other text refuses the record.
std::optional<bool> Flag(std::string_view text) {
  const std::string value = Lower(text);
  if (value.empty() || value == "true" || value == "1" || value == "是") return true;
  if (value == "false" || value == "0" || value == "否") return false;
  return std::nullopt;
}

// A refused record as the line it was, for the list of refusals: without the file's mark.
std::string Joined(const std::vector<std::string>& fields) {
  TCsvWriter csv({.QuoteEdgeSpaces = true, .GuardApostrophe = true});
  for (const std::string& field : fields) csv.Plain(field);
  return csv.Bytes().substr(kBom.size());
}

// records[0] is the header and is skipped; columns holds, for each kind, the index of its first
// matching caption.
TTargetBatch CsvTargets(const std::vector<TCsvRecord>& records,
                        const std::array<std::optional<std::size_t>, kColumns>& columns,
                        std::string_view defaultGroup, const TExistingHost& existing) {
  std::vector<TTargetCandidate> candidates;
  TTargetBatch malformed;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const TCsvRecord& record = records[r];
    // Records whose fields are all empty, such as blank lines, are skipped without a refusal.
    if (std::all_of(record.Fields.begin(), record.Fields.end(),
                    [](const std::string& f) { return f.empty(); })) {
      continue;
    }
    // A missing column gives nullopt, so the memo falls back to the host and the group to
    // defaultGroup; a record shorter than the header gives an empty cell instead, which leaves the
    // memo empty.
    const auto cell = [&](TColumn column) -> std::optional<std::string> {
      if (!columns[column]) return std::nullopt;
      const std::size_t at = *columns[column];
      return at < record.Fields.size() ? record.Fields[at] : std::string();
    };
    TTargetCandidate candidate;
    candidate.Line = record.Line;
    // A missing host becomes empty, which FilterCandidates refuses as malformed.
    candidate.Host = Unguarded(cell(kHost).value_or(std::string()));
    const std::optional<std::string> memo = cell(kMemo);
    candidate.Memo = memo ? Unguarded(*memo) : candidate.Host;
    const std::optional<std::string> group = cell(kGroup);
    candidate.Group = group ? Unguarded(*group) : std::string(defaultGroup);
    const std::optional<int32_t> interval = Milliseconds(cell(kInterval).value_or(""));
    const std::optional<int32_t> timeout = Milliseconds(cell(kTimeout).value_or(""));
    const std::optional<bool> notify = Flag(cell(kNotify).value_or(""));
    // These refusals come before the duplicate check, so a refused record does not block a later
    // record with the same host.
    if (!interval || !timeout || !notify) {
      malformed.Refusals.push_back(
          {record.Line, Joined(record.Fields), TRefusalReason::Malformed, 0});
      continue;
    }
    candidate.Interval = *interval;
    candidate.Timeout = *timeout;
    candidate.Notify = *notify;
    candidates.push_back(std::move(candidate));
  }
  TTargetBatch batch = FilterCandidates(std::move(candidates), existing);
  batch.Refusals.insert(batch.Refusals.begin(), malformed.Refusals.begin(),
                        malformed.Refusals.end());
  // Value refusals were put first; the stable sort by Line puts all refusals back in file order.
  std::stable_sort(batch.Refusals.begin(), batch.Refusals.end(),
                   [](const auto& a, const auto& b) { return a.Line < b.Line; });
  return batch;
}

}  // namespace

// Null entries are skipped. Host, memo and group go through Text, whose guard Unguarded takes off
// again; numbers, flag and captions go through Plain.
std::string TargetsCsv(const std::vector<const THostConfig*>& targets) {
  // Read back by ReadTargetFile: a text's spaces and its own leading apostrophe survive.
  TCsvWriter csv({.QuoteEdgeSpaces = true, .GuardApostrophe = true});
  for (const char* caption : {"host", "memo", "group", "interval", "timeout", "notify"}) {
    csv.Plain(caption);
  }
  csv.EndRecord();
  for (const THostConfig* target : targets) {
    if (!target) continue;
    csv.Text(target->HostName());
    csv.Text(target->Memo());
    csv.Text(target->GroupName());
    csv.Plain(std::to_string(target->SendFrequency()));
    csv.Plain(std::to_string(target->Delay()));
    csv.Plain(target->Notify() ? "true" : "false");
    csv.EndRecord();
  }
  return csv.Bytes();
}

// Line counts physical lines, newlines inside quotes included, so each record carries the line it
// starts on. A quote opens a quoted field only as a field's first character; elsewhere it is kept
// as text, and "" inside quotes is one quote.
std::vector<TCsvRecord> ReadCsvRecords(std::string_view text, char separator) {
  std::vector<TCsvRecord> records;
  if (text.empty()) return records;
  int line = 1;
  TCsvRecord record;
  record.Line = line;
  std::string field;
  bool quoted = false;
  bool any = false;  // the record has begun
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    if (c == '"' && field.empty()) {
      quoted = true;
      any = true;
    } else if (c == separator) {
      record.Fields.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;  // the line feed ends the record
    } else if (c == '\n') {
      record.Fields.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record = TCsvRecord();
      record.Line = ++line;
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  // The last record is kept without a final newline, while a text ending in a newline adds no
  // empty record. An unclosed quote runs to the end and still makes a record.
  if (any || !field.empty()) {
    record.Fields.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

TTargetFile ReadTargetFile(std::string_view bytes, std::string_view defaultGroup,
                           const TExistingHost& existing) {
  std::string_view text = bytes;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Invalid UTF-8 throws before any shape is tried.
  if (!IsValidUtf8(text)) throw TConfigError(ConfigTexts::NoUnicodeMapping());
  TTargetFile file;

  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // The JSON is parsed by a local manager, so the caller's list is not touched and the load's own
  // TConfigError passes through.
  if (first != std::string_view::npos && text[first] == '[') {
    file.Kind = TTargetFile::TKind::HostConfig;
    THostConfigManager other;
    // A text that starts like JSON but is not JSON fails instead of importing nothing.
    if (other.LoadFromBytes(bytes) == TLoadOutcome::NotJson) {
      throw TConfigError(ConfigTexts::kNotATargetFile);
    }
    std::vector<TTargetCandidate> candidates;
    int number = 0;
    for (const THostConfig* entry : other.GetAll()) {
      ++number;
      TTargetCandidate candidate;
      candidate.Host = entry->HostName();
      candidate.Memo = entry->Memo();
      candidate.Group = entry->GroupName();
      candidate.Interval = entry->SendFrequency();
      candidate.Timeout = entry->Delay();
      candidate.Notify = entry->Notify();
      // Line numbers are positions in the JSON list, starting at 1.
      candidate.Line = number;
      candidates.push_back(std::move(candidate));
    }
    file.Batch = FilterCandidates(std::move(candidates), existing);
    return file;
  }

  const std::vector<TCsvRecord> records = ReadCsvRecords(text);
  std::array<std::optional<std::size_t>, kColumns> columns;
  if (!records.empty()) {
    const std::vector<std::string>& header = records.front().Fields;
    for (std::size_t i = 0; i < header.size(); ++i) {
      // The first caption of each kind wins; unknown captions are ignored.
      if (const std::optional<TColumn> column = ColumnOf(header[i]); column && !columns[*column]) {
        columns[*column] = i;
      }
    }
  }
  // Without a host caption the whole text, its first line included, is read as pasted lines, so a
  // plain list of hosts imports every line.
  if (columns[kHost]) {
    file.Kind = TTargetFile::TKind::Csv;
    file.Batch = CsvTargets(records, columns, defaultGroup, existing);
    return file;
  }
  file.Kind = TTargetFile::TKind::HostList;
  file.Batch = ParseTargetLines(text, defaultGroup, existing);
  return file;
}
