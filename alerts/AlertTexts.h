#pragma once

// Every text of the alerts in one place: what the user reads in a notification, what a command
// gets for its placeholders, and the diagnostic lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "AlertState.h"

struct TAlertEvent;

// "未知", "正常", "延迟高", "丢包高", "中断".
std::string_view AlertStateName(TAlertState state);

// A length as people say it, to the second, in at most two units: "不到 1 秒", "12 秒",
// "3 分 12 秒", "3 分钟", "2 小时 5 分", "1 天 3 小时".
std::string DurationText(TMicroseconds duration);
// Whole milliseconds, rounded: "812 ms".
std::string MillisecondsText(TMicroseconds duration);

// The figures of a change into a degraded state: "平均 812 ms", "丢包率 25%"; empty otherwise.
std::string DegradedDetailText(const TAlertEvent& event);

// A notification about one target: the title names it ("办公室 (10.0.0.1)", the host alone when
// there is no memo), the body says what happened: "中断", "恢复，中断了 3 分 12 秒",
// "延迟高：平均 812 ms", "丢包高：丢包率 25%", "恢复，延迟高持续了 4 分 10 秒".
std::string TargetTitle(const TAlertEvent& event);
std::string ChangeText(const TAlertEvent& event);
// Said after ChangeText when a target changed more often than it was told: "（期间共变化 3 次）".
std::string ChangeCountText(int changes);

// The kinds of change a summary counts, in the order it lists them.
enum class TChangeKind { Down, HighLoss, HighLatency, Recovered };
TChangeKind KindOf(const TAlertEvent& event);
// "中断", "丢包高", "延迟高", "恢复".
std::string_view ChangeKindName(TChangeKind kind);

// One notification for many targets. With one kind: title "12 个目标中断", body the names
// "办公室、机房 …". With several: title "12 个目标状态变化", one line per kind,
// "中断 8 个：办公室、机房 …". A name is the memo, or the host without one; at most `maxNames`
// names per list, then "…".
struct TSummaryEntry {
  TChangeKind Kind;
  std::string Name;
};
std::string SummaryTitle(const std::vector<TSummaryEntry>& entries);
std::string SummaryBody(const std::vector<TSummaryEntry>& entries, std::size_t maxNames);

// Diagnostic lines of the settings and of the command.
std::string BadSettingLine(std::string_view key, std::string_view value, int32_t fallback);
std::string BadSettingPairLine(std::string_view countKey, int32_t count, std::string_view windowKey,
                               int32_t window, int32_t countFallback, int32_t windowFallback);
std::string CommandNotStartedLine(std::string_view program, std::string_view reason);
// Reasons a command is not started, where the system gives none.
std::string NoProgramText();          // the command is empty
std::string ThroughCmdRefusedText();  // a .bat or .cmd file on Windows
std::string CommandExitedLine(std::string_view program, int64_t status);
std::string CommandEndedUnknownLine(std::string_view program);
std::string CommandSignalledLine(std::string_view program, int signal);
std::string CommandTimedOutLine(std::string_view program, int64_t seconds);
std::string CommandStoppedAtExitLine(std::string_view program);
std::string CommandNotRunAtExitLine(std::string_view program);
std::string CommandDroppedLine(std::string_view program, std::size_t waiting);
