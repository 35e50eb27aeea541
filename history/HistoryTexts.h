#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The history layer's user-visible texts: the captions of its CSV files.
namespace HistoryTexts {

inline constexpr const char* kTarget = "目标";
inline constexpr const char* kMemo = "名称";
inline constexpr const char* kGroup = "分组";
inline constexpr const char* kTimeUtc = "时间 (UTC)";
inline constexpr const char* kStartUtc = "开始时间 (UTC)";
inline constexpr const char* kResult = "结果";
inline constexpr const char* kAnswered = "接收";
inline constexpr const char* kLost = "丢失";
inline constexpr const char* kRoundTrip = "往返时间 (ms)";
inline constexpr const char* kStatus = "状态码";
inline constexpr const char* kSpanSeconds = "时长 (秒)";
inline constexpr const char* kSent = "发送";
inline constexpr const char* kReceived = "接收";
inline constexpr const char* kLossRate = "丢包率 (%)";
inline constexpr const char* kMin = "最低 (ms)";
inline constexpr const char* kAvg = "平均 (ms)";
inline constexpr const char* kMedian = "中位数 (ms)";
inline constexpr const char* kP95 = "P95 (ms)";
inline constexpr const char* kMax = "最高 (ms)";
inline constexpr const char* kStdDev = "标准差 (ms)";
inline constexpr const char* kOldState = "原状态";
inline constexpr const char* kNewState = "新状态";
inline constexpr const char* kDurationSeconds = "持续 (秒)";
inline constexpr const char* kDetail = "详情";

// A setting of [history] that cannot be used, told once at start-up.
inline std::string InvalidSetting(std::string_view key, const std::string& text, int32_t min,
                                  int32_t max, int32_t fallback) {
  return "历史设置 " + std::string(key) + " 的值无效: " + text + "，应为 " + std::to_string(min) +
         " 到 " + std::to_string(max) + " 的整数，使用默认值 " + std::to_string(fallback);
}

// Why the file is not a history file, or a stored block does not decode; the Detail of a paused
// history and of a failed query, for a diagnostic line.
inline constexpr const char* kAnotherProgramsDatabase = "the file is another program's database";
inline constexpr const char* kWrittenByNewerVersion = "the file was written by a newer version";
inline constexpr const char* kNoWalMode = "the history database cannot use WAL mode";
inline constexpr const char* kBlockCutShort = "history block cut short";
inline constexpr const char* kBlockOverlongNumber = "history block holds an overlong number";
inline constexpr const char* kBlockNumberOutOfRange = "history block holds a number out of range";
inline constexpr const char* kBlockRoundTripOutOfRange =
    "history block holds a round-trip time out of range";
inline constexpr const char* kBlockStatusOutOfRange = "history block holds a status out of range";
inline constexpr const char* kBlockMoreLostThanSent = "history block counts more lost than sent";

// A failed SQLite call as a failed query reports it.
inline std::string SqliteFailure(const std::string& what, int code) {
  return what + " (SQLite " + std::to_string(code) + ")";
}

}  // namespace HistoryTexts
