#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "AlertState.h"

class TIniFile;

// Where the alerts' diagnostic lines go: DebugOutput in the programs, a list in the tests. It may
// be called from any thread.
using TLineWriter = std::function<void(std::string_view line)>;

// The command run for each change of a target marked notify: the program, then its arguments, each
// with placeholders (see ExpandCommand). No command when Argv is empty.
struct TAlertCommandSettings {
  std::vector<std::string> Argv;
  std::chrono::seconds Timeout{30};  // then it is killed
};

struct TAlertSettings {
  TAlertThresholds Thresholds;
  TAlertCommandSettings Command;
};

// Section "alerts" of the settings file, beside the window's section "config" (which the alerts
// never read or write). Keys and defaults:
//   down_after_lost   3    consecutive lost probes that make a target 中断          1 … 1000
//   up_after_answers  2    consecutive answers that end 中断                        1 … 1000
//   latency_ms        300  an answer slower than this is slow                       1 … 600000
//   latency_count     3    slow answers among the last latency_window answers ...  1 … window
//   latency_window    5    ... that make 延迟高                                     1 … 1000
//   loss_percent      20   lost share (a trailing '%' is allowed) of ...            1 … 100
//   loss_window       20   ... the last loss_window probes that makes 丢包高        1 … 1000
//   clear_after       5    probes in a row without its condition that end 延迟高/丢包高 1 … 1000
//   command                program of the command (searched in PATH); none when empty or missing
//   command_arg1, command_arg2, …   its arguments, up to the first missing key; an empty value
//                          is an empty argument
//   command_timeout   30   seconds before a command that has not ended is killed   1 … 86400
// Numbers are read as the window's settings are (ParseSettingsInteger). A key that is missing
// takes its default silently; a value that is not a number or out of range takes the default and
// writes one line to `report`, as does a latency_count above latency_window (both then take
// their defaults).
inline constexpr std::string_view kAlertSection = "alerts";
TAlertSettings ReadAlertSettings(const TIniFile& ini, const TLineWriter& report);
