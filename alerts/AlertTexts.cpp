/*
 * Builds every text of the alerts from events, durations, summary entries, settings values and
 * command outcomes. Durations are cut to whole seconds and shown in at most two units. ChangeText
 * puts together a state name, the figures from DegradedDetailText and, for a recovery, how long
 * the old state lasted. A summary either lists the names of a single kind or gives one line per
 * kind in the order of kKinds, each list capped at maxNames. The functions only format their
 * arguments and share no state.
 */
#include "AlertTexts.h"

#include <array>

#include "AlertTracker.h"

namespace {

using std::chrono::microseconds;

std::string Number(int64_t value) {
  return std::to_string(value);
}

// "3 分 12 秒": the larger unit, and the smaller one unless it is zero; a larger unit alone
// takes its long form ("3 分钟").
std::string TwoUnits(int64_t large, std::string_view largeUnit, std::string_view largeAlone,
                     int64_t small, std::string_view smallUnit) {
  // TwoUnits(3, "分", "分钟", 0, "秒") gives "3 分钟", while a small value of 12 gives "3 分 12 秒".
  if (small == 0) return Number(large) + " " + std::string(largeAlone);
  return Number(large) + " " + std::string(largeUnit) + " " + Number(small) + " " +
         std::string(smallUnit);
}

std::string JoinNames(const std::vector<const TSummaryEntry*>& entries, std::size_t maxNames) {
  std::string names;
  // When maxNames is 0 and there are entries, the result is " …" alone.
  for (std::size_t i = 0; i < entries.size() && i < maxNames; ++i) {
    if (i > 0) names += "、";
    names += entries[i]->Name;
  }
  if (entries.size() > maxNames) names += " …";
  return names;
}

std::vector<const TSummaryEntry*> OfKind(const std::vector<TSummaryEntry>& entries,
                                         TChangeKind kind) {
  // These pointers point into `entries` and are valid only while that vector lives unchanged.
  std::vector<const TSummaryEntry*> found;
  for (const TSummaryEntry& entry : entries) {
    if (entry.Kind == kind) found.push_back(&entry);
  }
  return found;
}

// Sets the order of the lines in a summary that mixes kinds.
constexpr std::array kKinds = {TChangeKind::Down, TChangeKind::HighLoss, TChangeKind::HighLatency,
                               TChangeKind::Recovered};

bool OneKind(const std::vector<TSummaryEntry>& entries) {
  for (const TSummaryEntry& entry : entries) {
    // An empty list returns true without touching front(), which is why callers check emptiness
    // themselves.
    if (entry.Kind != entries.front().Kind) return false;
  }
  return true;
}

}  // namespace

std::string_view AlertStateName(TAlertState state) {
  switch (state) {
    case TAlertState::Unknown:
      return "未知";
    case TAlertState::Normal:
      return "正常";
    case TAlertState::HighLatency:
      return "延迟高";
    case TAlertState::HighLoss:
      return "丢包高";
    case TAlertState::Down:
      return "中断";
  }
  // Reached only for a value outside the enum.
  return "未知";
}

std::string DurationText(TMicroseconds duration) {
  // Division truncates, so 59.9 s shows as "59 秒". A negative duration falls into "不到 1 秒".
  const int64_t seconds = duration.count() / 1000000;
  if (seconds < 1) return "不到 1 秒";
  if (seconds < 60) return Number(seconds) + " 秒";
  // For example, 192 s gives 3 and 12, so "3 分 12 秒".
  if (seconds < 3600) return TwoUnits(seconds / 60, "分", "分钟", seconds % 60, "秒");
  // Seconds are dropped at this level: 3661 s gives "1 小时 1 分", and 7500 s gives "2 小时 5 分".
  if (seconds < 86400) return TwoUnits(seconds / 3600, "小时", "小时", seconds % 3600 / 60, "分");
  // For example, 97200 s gives "1 天 3 小时".
  return TwoUnits(seconds / 86400, "天", "天", seconds % 86400 / 3600, "小时");
}

std::string MillisecondsText(TMicroseconds duration) {
  // Adding 500 rounds halves up: 812499 µs gives 812 ms, and 812500 µs gives 813 ms.
  return Number((duration.count() + 500) / 1000) + " ms";
}

std::string DegradedDetailText(const TAlertEvent& event) {
  // Needs both the state and its figure; when the figure is absent, the result is empty.
  if (event.NewState == TAlertState::HighLatency && event.SlowAverage) {
    return "平均 " + MillisecondsText(*event.SlowAverage);
  }
  if (event.NewState == TAlertState::HighLoss && event.LossPercent) {
    return "丢包率 " + Number(*event.LossPercent) + "%";
  }
  return "";
}

std::string TargetTitle(const TAlertEvent& event) {
  // A memo equal to the key would only repeat it, so the key is shown alone.
  if (event.Memo.empty() || event.Memo == event.Key) return event.Key;
  return event.Memo + " (" + event.Key + ")";
}

std::string ChangeText(const TAlertEvent& event) {
  if (event.NewState == TAlertState::Down) return "中断";
  std::string state(AlertStateName(event.NewState));
  const std::string detail = DegradedDetailText(event);
  if (!detail.empty()) state += "：" + detail;
  // A recovery is leaving 中断 for any state, or going from a degraded state to 正常. 丢包高 to 延迟高 is
  // only "延迟高：…". Out of 中断 after 90 s into 丢包高, the text is "恢复，中断了 1 分 30 秒；丢包高：丢包率 25%".
  const bool recovers = event.OldState == TAlertState::Down ||
                        (IsDegraded(event.OldState) && event.NewState == TAlertState::Normal);
  if (!recovers) return state;
  std::string text = "恢复";
  if (event.Duration) {
    text += event.OldState == TAlertState::Down
                ? "，中断了 "
                : "，" + std::string(AlertStateName(event.OldState)) + "持续了 ";
    text += DurationText(*event.Duration);
  }
  if (event.NewState != TAlertState::Normal) text += "；" + state;
  return text;
}

std::string ChangeCountText(int changes) {
  return "（期间共变化 " + Number(changes) + " 次）";
}

TChangeKind KindOf(const TAlertEvent& event) {
  // 正常 and 未知 both count as 恢复 here.
  switch (event.NewState) {
    case TAlertState::Down:
      return TChangeKind::Down;
    case TAlertState::HighLoss:
      return TChangeKind::HighLoss;
    case TAlertState::HighLatency:
      return TChangeKind::HighLatency;
    default:
      return TChangeKind::Recovered;
  }
}

std::string_view ChangeKindName(TChangeKind kind) {
  switch (kind) {
    case TChangeKind::Down:
      return "中断";
    case TChangeKind::HighLoss:
      return "丢包高";
    case TChangeKind::HighLatency:
      return "延迟高";
    case TChangeKind::Recovered:
      return "恢复";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string SummaryTitle(const std::vector<TSummaryEntry>& entries) {
  const std::string count = Number(static_cast<int64_t>(entries.size())) + " 个目标";
  // An empty list gives "0 个目标状态变化".
  if (!entries.empty() && OneKind(entries)) {
    return count + std::string(ChangeKindName(entries.front().Kind));
  }
  return count + "状态变化";
}

std::string SummaryBody(const std::vector<TSummaryEntry>& entries, std::size_t maxNames) {
  if (!entries.empty() && OneKind(entries)) {
    return JoinNames(OfKind(entries, entries.front().Kind), maxNames);
  }
  std::string body;
  // A mixed list gives lines such as "中断 2 个：A、B" then "恢复 1 个：C"; kinds with no entries are
  // skipped.
  for (const TChangeKind kind : kKinds) {
    const std::vector<const TSummaryEntry*> found = OfKind(entries, kind);
    if (found.empty()) continue;
    if (!body.empty()) body += "\n";
    body += std::string(ChangeKindName(kind)) + " " + Number(static_cast<int64_t>(found.size())) +
            " 个：" + JoinNames(found, maxNames);
  }
  return body;
}

std::string BadSettingLine(std::string_view key, std::string_view value, int32_t fallback) {
  return "告警设置 [alerts] " + std::string(key) + " 的值 \"" + std::string(value) +
         "\" 无效，改用默认值 " + Number(fallback);
}

std::string BadSettingPairLine(std::string_view countKey, int32_t count, std::string_view windowKey,
                               int32_t window, int32_t countFallback, int32_t windowFallback) {
  return "告警设置 [alerts] " + std::string(countKey) + " 的值 " + Number(count) + " 大于 " +
         std::string(windowKey) + " 的值 " + Number(window) + "，两者改用默认值 " +
         Number(countFallback) + " 和 " + Number(windowFallback);
}

std::string NoProgramText() {
  return "no program";
}

std::string ThroughCmdRefusedText() {
  return "a .bat or .cmd file runs through cmd.exe, which is not allowed";
}

std::string CommandNotStartedLine(std::string_view program, std::string_view reason) {
  return "告警命令无法启动: " + std::string(program) + " (" + std::string(reason) + ")";
}

std::string CommandExitedLine(std::string_view program, int64_t status) {
  return "告警命令已结束，退出码 " + Number(status) + ": " + std::string(program);
}

std::string CommandEndedUnknownLine(std::string_view program) {
  return "告警命令已结束，退出码不明: " + std::string(program);
}

std::string CommandSignalledLine(std::string_view program, int signal) {
  return "告警命令被信号 " + Number(signal) + " 终止: " + std::string(program);
}

std::string CommandTimedOutLine(std::string_view program, int64_t seconds) {
  return "告警命令 " + Number(seconds) + " 秒内未结束，已终止: " + std::string(program);
}

std::string CommandStoppedAtExitLine(std::string_view program) {
  return "程序退出时告警命令仍在运行，已终止: " + std::string(program);
}

std::string CommandNotRunAtExitLine(std::string_view program) {
  return "程序退出时告警命令还在排队，未执行: " + std::string(program);
}

std::string CommandDroppedLine(std::string_view program, std::size_t waiting) {
  return "告警命令已有 " + Number(static_cast<int64_t>(waiting)) +
         " 个在排队，本次不再执行: " + std::string(program);
}
