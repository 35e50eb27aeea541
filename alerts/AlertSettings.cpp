/*
 * Reads the alert section of the settings into TAlertSettings. Each threshold comes from a table
 * of keys with its range. The command is read as a program followed by command_arg1, command_arg2
 * and so on. A missing key takes its default silently, while a present but bad one takes the
 * default and is reported through the line writer.
 */
#include "AlertSettings.h"

#include <array>
#include <optional>

#include "AlertTexts.h"
#include "IniFile.h"
#include "WindowSettings.h"

namespace {

// Values are trimmed and hold no line break, so this never is one: it marks a missing key.
constexpr std::string_view kMissing = "\n";

// Field points to a TAlertThresholds member, so one loop in ReadThresholds fills every threshold
// from this table.
struct TNumberKey {
  std::string_view Key;
  int32_t TAlertThresholds::*Field;
  int32_t Min, Max;
  bool Share = false;  // "20%" reads as 20
};

constexpr std::array kThresholdKeys = {
    TNumberKey{"down_after_lost", &TAlertThresholds::DownAfterLost, 1, 1000},
    TNumberKey{"up_after_answers", &TAlertThresholds::UpAfterAnswers, 1, 1000},
    TNumberKey{"latency_ms", &TAlertThresholds::LatencyMs, 1, 600000},
    TNumberKey{"latency_count", &TAlertThresholds::SlowAnswers, 1, 1000},
    TNumberKey{"latency_window", &TAlertThresholds::LatencyWindow, 1, 1000},
    TNumberKey{"loss_percent", &TAlertThresholds::LossPercent, 1, 100, true},
    TNumberKey{"loss_window", &TAlertThresholds::LossWindow, 1, 1000},
    TNumberKey{"clear_after", &TAlertThresholds::ClearAfter, 1, 1000},
};

// The sentinel default lets an empty value count as present: "command=" yields an empty string,
// not nullopt.
std::optional<std::string> ReadValue(const TIniFile& ini, std::string_view key) {
  std::string value = ini.ReadString(kAlertSection, key, kMissing);
  if (value == kMissing) return std::nullopt;
  return value;
}

void Report(const TLineWriter& report, const std::string& line) {
  if (report) report(line);
}

// The value of `key` in [min, max], or `fallback` (reported when the key is there but bad).
int32_t ReadNumber(const TIniFile& ini, std::string_view key, int32_t min, int32_t max, bool share,
                   int32_t fallback, const TLineWriter& report) {
  const std::optional<std::string> text = ReadValue(ini, key);
  if (!text) return fallback;
  std::string_view digits = *text;
  // Only share keys drop a trailing '%': "20%" for loss_percent is parsed as 20, while for other
  // keys the '%' is passed on to the parse.
  if (share && digits.ends_with('%')) digits.remove_suffix(1);
  int32_t value = 0;
  // A value out of range is treated as bad: loss_percent=150 is reported and the default is kept.
  if (ParseSettingsInteger(digits, value) && value >= min && value <= max) return value;
  Report(report, BadSettingLine(key, *text, fallback));
  return fallback;
}

TAlertThresholds ReadThresholds(const TIniFile& ini, const TLineWriter& report) {
  const TAlertThresholds defaults;
  TAlertThresholds thresholds;
  for (const TNumberKey& key : kThresholdKeys) {
    thresholds.*key.Field =
        ReadNumber(ini, key.Key, key.Min, key.Max, key.Share, defaults.*key.Field, report);
  }
  // Each value is first checked on its own; then a count above its window is refused as a pair.
  // With latency_count=10 and latency_window=5, both return to their defaults.
  if (thresholds.SlowAnswers > thresholds.LatencyWindow) {
    Report(report, BadSettingPairLine("latency_count", thresholds.SlowAnswers, "latency_window",
                                      thresholds.LatencyWindow, defaults.SlowAnswers,
                                      defaults.LatencyWindow));
    thresholds.SlowAnswers = defaults.SlowAnswers;
    thresholds.LatencyWindow = defaults.LatencyWindow;
  }
  return thresholds;
}

TAlertCommandSettings ReadCommand(const TIniFile& ini, const TLineWriter& report) {
  TAlertCommandSettings command;
  // The default is the seconds TAlertCommandSettings starts with; the file may set from 1 to 86400
  // seconds.
  const auto defaultTimeout = static_cast<int32_t>(command.Timeout.count());
  command.Timeout = std::chrono::seconds(
      ReadNumber(ini, "command_timeout", 1, 86400, false, defaultTimeout, report));
  const std::optional<std::string> program = ReadValue(ini, "command");
  // A missing or empty command leaves Argv empty, which TAlertCommandRunner::Run takes as no
  // command to run.
  if (!program || program->empty()) return command;
  command.Argv.push_back(*program);
  // Arguments are read up to the first missing number: with command_arg1 and command_arg3 set,
  // only command_arg1 is used.
  for (int i = 1;; ++i) {
    std::optional<std::string> argument = ReadValue(ini, "command_arg" + std::to_string(i));
    if (!argument) break;
    command.Argv.push_back(std::move(*argument));
  }
  return command;
}

}  // namespace

TAlertSettings ReadAlertSettings(const TIniFile& ini, const TLineWriter& report) {
  return {ReadThresholds(ini, report), ReadCommand(ini, report)};
}
