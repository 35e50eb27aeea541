#pragma once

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

}  // namespace HistoryTexts
