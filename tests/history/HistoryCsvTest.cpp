/*
 * Checks the CSV exports of probes, rollups and events. Each starts with the kBom prefix, ends
 * every record with CRLF and writes UTC times to the microsecond, and TCsvWriter quotes and
 * disarms its text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "HistoryCsv.h"
#include "HistoryTestSupport.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

TEST(HistoryCsv, ProbesWithByteOrderMarkAndCrLf) {
  const std::vector<THistorySample> samples = {
      {kMonday + 1'000'007, 20'123u, 0},
      {kMonday + kMicrosPerDay - 1, std::nullopt, 11010},
  };
  // kMonday + 1000007 µs prints as second 1 and 7 µs, and 20123 µs prints as 20.123 ms; the lost
  // probe leaves its time cell empty.
  EXPECT_EQ(ProbesCsv("gw.example", samples),
            kBom +
                "目标,时间 (UTC),结果,往返时间 (ms),状态码\r\n"
                "gw.example,2024-03-04 00:00:01.000007,接收,20.123,0\r\n"
                "gw.example,2024-03-04 23:59:59.999999,丢失,,11010\r\n");
}

TEST(HistoryCsv, QuotesAsRfc4180AndDisarmsFormulas) {
  TCsvWriter csv;
  csv.Text("a,b");
  csv.Text("say \"hi\"");
  csv.Text("two\r\nlines");
  csv.Text("=HYPERLINK(\"x\")");
  csv.Text("-1+1");
  csv.Text("@SUM(A1)");
  csv.Text("plain 文字");
  csv.Plain("-5");  // a number of our own stays a number
  csv.Empty();
  csv.EndRecord();
  // Fields holding a comma, quote or line break are quoted, with inner quotes doubled. Text
  // starting with =, - or @ gets a leading apostrophe, and the HYPERLINK field gets both.
  EXPECT_EQ(csv.Bytes(),
            kBom +
                "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"'=HYPERLINK(\"\"x\"\")\","
                "'-1+1,'@SUM(A1),plain 文字,-5,\r\n");
}

TEST(HistoryCsv, RollupsWithFiguresInMilliseconds) {
  THistoryRollup r;
  r.StartMicros = kMonday;
  r.SpanMicros = kMicrosPerMinute;
  r.Sent = 4;
  r.Lost = 1;
  r.MinMicros = 10'000;
  r.MaxMicros = 30'000;
  r.MedianMicros = 20'000;
  r.P95Micros = 29'000;
  r.SumMicros = 60'000;
  r.SumSquares = 1'400'000'000;  // 10000² + 20000² + 30000²
  THistoryRollup allLost;
  allLost.StartMicros = kMonday + kMicrosPerHour;
  allLost.SpanMicros = kMicrosPerHour;
  allLost.Sent = allLost.Lost = 3;
  const std::vector<THistoryRollup> rollups = {r, allLost};
  // Three replies (4 sent, 1 lost) give 25.00 % loss and a mean of 60000 / 3 = 20000 µs. The
  // standard deviation is sqrt(1.4e9 / 3 − 20000²) ≈ 8165 µs, printed as 8.165. The all-lost hour
  // leaves every time figure empty.
  EXPECT_EQ(RollupsCsv("h", rollups),
            kBom +
                "目标,开始时间 (UTC),时长 (秒),发送,接收,丢失,丢包率 (%),最低 (ms),平均 (ms),"
                "中位数 (ms),P95 (ms),最高 (ms),标准差 (ms)\r\n"
                "h,2024-03-04 00:00:00.000000,60,4,3,1,25.00,10.000,20.000,20.000,29.000,30.000,"
                "8.165\r\n"
                "h,2024-03-04 01:00:00.000000,3600,3,0,3,100.00,,,,,,\r\n");
}

TEST(HistoryCsv, EventsWithStateNamesAndLocalTime) {
  THistoryEvent down{
      "gw",        "办公室 \"主\" 网关,一楼", "机房", 1, 3, kMonday, std::nullopt, std::nullopt,
      std::nullopt};
  THistoryEvent up{"gw",        "=1+1", "机房",
                   3,           1,      kMonday + 192 * kMicrosPerSecond,
                   192'000'001, 64u,    std::string("first\nsecond")};
  const std::vector<TStoredEvent> events = {{2, up}, {1, down}};
  TCsvOptions options;
  options.TimeCaption = "时间";
  options.FormatTime = [](int64_t micros) { return std::to_string(micros / kMicrosPerSecond); };
  options.StateName = [](uint8_t state) { return state == 3 ? "中断" : "正常"; };
  // Events come out in the order given, not by number. Times and state names come from the
  // options, and the 192000001 µs duration prints as 192.000 s.
  EXPECT_EQ(EventsCsv(events, options),
            kBom +
                "时间,目标,名称,分组,原状态,新状态,持续 (秒),丢失,详情\r\n"
                "1709510592,gw,'=1+1,机房,中断,正常,192.000,64,\"first\nsecond\"\r\n"
                "1709510400,gw,\"办公室 \"\"主\"\" 网关,一楼\",机房,正常,中断,,,\r\n");
}

TEST(HistoryCsv, UtcTimesBeforeAndAfterTheEpochAndLeapDays) {
  EXPECT_EQ(FormatUtcMicros(0), "1970-01-01 00:00:00.000000");
  // One microsecond before zero falls on the previous second and day, so the formatter floors
  // negative values rather than truncating them.
  EXPECT_EQ(FormatUtcMicros(-1), "1969-12-31 23:59:59.999999");
  EXPECT_EQ(FormatUtcMicros(951'782'400 * kMicrosPerSecond), "2000-02-29 00:00:00.000000");
}

}  // namespace
