#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "CsvWriter.h"
#include "HistoryTypes.h"

struct TCsvOptions {
  // The time column's caption and text; by default UTC, "2024-05-01 13:04:05.123456". The
  // window gives local time here.
  std::string TimeCaption;
  std::function<std::string(int64_t utcMicros)> FormatTime;
  // The name of a state code in the events' columns; by default the number.
  std::function<std::string(uint8_t state)> StateName;
};

// UTC, with microseconds.
std::string FormatUtcMicros(int64_t utcMicros);
// Microseconds as milliseconds with three decimals: 20123 → "20.123".
std::string FormatMillis(double micros);

// Probes of one target: 目标, 时间, 结果 (接收 or 丢失), 往返时间 (ms), 状态码.
std::string ProbesCsv(std::string_view target, std::span<const THistorySample> samples,
                      const TCsvOptions& options = {});
// Roll-ups of one target: 目标, 开始时间, 时长 (秒), 发送, 接收, 丢失, 丢包率, 最低 (ms),
// 平均 (ms), 中位数 (ms), P95 (ms), 最高 (ms), 标准差 (ms); 丢包率 in per cent.
std::string RollupsCsv(std::string_view target, std::span<const THistoryRollup> rollups,
                       const TCsvOptions& options = {});
// Events, in the order given: 时间, 目标, 名称, 分组, 原状态, 新状态, 持续 (秒), 丢失, 详情.
std::string EventsCsv(std::span<const TStoredEvent> events, const TCsvOptions& options = {});
