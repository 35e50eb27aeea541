/*
 * Reads the three retention keys of the "history" section, each checked against its own range, and
 * turns them into durations: raw hours, minute days, and hour years of 365.25 days. It then raises
 * the minute retention to the raw one and the hour retention to the minute one, and adds a
 * complaint for every value it replaced.
 */
#include "HistorySettings.h"

#include <cstdint>
#include <string_view>

#include "HistoryTexts.h"
#include "IniFile.h"
#include "WindowSettings.h"

namespace {

constexpr std::string_view kSection = "history";

struct TKey {
  std::string_view Name;
  int32_t Default, Min, Max;
};

constexpr TKey kRawHours{"rawhours", 48, 2, 8760};
constexpr TKey kMinuteDays{"minutedays", 90, 1, 3650};
constexpr TKey kHourYears{"houryears", 5, 1, 100};

int32_t ReadKey(const TIniFile& ini, const TKey& key, std::vector<std::string>& complaints) {
  // A value no key could hold tells a missing key from an empty one.
  const std::string text = ini.ReadString(kSection, key.Name, "\n");
  if (text == "\n") return key.Default;
  int32_t value = 0;
  // A value that does not parse, or lies outside [Min, Max], adds a complaint and falls back to
  // the default: for example, rawhours=1 is below 2, so 48 hours are kept.
  if (ParseSettingsInteger(text, value) && value >= key.Min && value <= key.Max) return value;
  complaints.push_back(HistoryTexts::InvalidSetting(key.Name, text, key.Min, key.Max, key.Default));
  return key.Default;
}

std::chrono::seconds YearsAsDays(int32_t years) {
  // 365.25 days a year, rounded up: (years · 1461 + 3) / 4 whole days.
  return std::chrono::hours(24 * ((int64_t{years} * 1461 + 3) / 4));
}

}  // namespace

THistorySettings ReadHistorySettings(const TIniFile& ini) {
  THistorySettings settings;
  auto& complaints = settings.Complaints;
  THistoryRetention& retention = settings.Retention;
  retention.Raw = std::chrono::hours(ReadKey(ini, kRawHours, complaints));
  retention.Minutes = std::chrono::hours(24 * ReadKey(ini, kMinuteDays, complaints));
  retention.Hours = YearsAsDays(ReadKey(ini, kHourYears, complaints));
  // The minute check runs first, so its raise feeds the hour check. With rawhours=8760 and
  // minutedays=90, Minutes becomes 365 days; houryears=1 gives 366 days, so no second complaint
  // follows.
  if (retention.Minutes < retention.Raw) {
    complaints.push_back("历史设置 minutedays 短于 rawhours，分钟汇总改为与原始记录保留同样久");
    retention.Minutes = retention.Raw;
  }
  if (retention.Hours < retention.Minutes) {
    complaints.push_back("历史设置 houryears 短于 minutedays，小时汇总改为与分钟汇总保留同样久");
    retention.Hours = retention.Minutes;
  }
  return settings;
}
