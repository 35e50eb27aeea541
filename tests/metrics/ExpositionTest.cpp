// The exposition's text, byte for byte where a scraper is strict: names, HELP and TYPE per format,
// label escaping, buckets, "# EOF", and the choice of format by the Accept header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Exposition.h"

namespace {

// One label value and the text EscapeLabelValue must turn it into; Name also becomes the generated
// test's name.
struct TEscapeCase {
  const char* Name;
  std::string Value;
  std::string Escaped;
};

// gtest picks up this overload when it prints a parameter, so a failing case shows only its name
// and never the raw, possibly invalid, bytes of Value.
void PrintTo(const TEscapeCase& c, std::ostream* out) {
  *out << c.Name;
}

class LabelEscaping : public testing::TestWithParam<TEscapeCase> {};

TEST_P(LabelEscaping, AsBothFormatsRead) {
  EXPECT_EQ(EscapeLabelValue(GetParam().Value), GetParam().Escaped);
}

// Only backslash, double quote and line feed get a backslash; every other valid character passes
// through. Bytes that are not valid UTF-8 are replaced one for one: the cut sequence leaves two
// bytes and gets two U+FFFD, the overlong pair two, and the encoded surrogate three. In
// BackslashThenN the backslash is doubled and the n stays, so the value cannot read back as a line
// feed.
INSTANTIATE_TEST_SUITE_P(
    Memos, LabelEscaping,
    testing::Values(
        TEscapeCase{"Empty", "", ""}, TEscapeCase{"Plain", "office-1", "office-1"},
        TEscapeCase{"Chinese", "北京办公室", "北京办公室"},
        TEscapeCase{"Quotes", "机房 \"A\"", "机房 \\\"A\\\""},
        TEscapeCase{"Backslash", "C:\\路由器", "C:\\\\路由器"},
        TEscapeCase{"BackslashThenN", "a\\nb", "a\\\\nb"},
        TEscapeCase{"LineFeed", "第一行\n第二行", "第一行\\n第二行"},
        // Neither format escapes them, and both read them raw inside quotes.
        TEscapeCase{"CarriageReturnAndTab", "a\r\tb", "a\r\tb"},
        TEscapeCase{"Braces", "x{le=\"1\"},y", "x{le=\\\"1\\\"},y"},
        TEscapeCase{"FourByteCharacter", "\xF0\x9F\x93\xA1 天线", "\xF0\x9F\x93\xA1 天线"},
        // A scraper refuses the whole page over one bad byte: they become U+FFFD.
        TEscapeCase{"StrayByte",
                    "ab\xFF"
                    "c",
                    "ab\xEF\xBF\xBD"
                    "c"},
        TEscapeCase{"CutSequence", "办\xE5\x85", "办\xEF\xBF\xBD\xEF\xBF\xBD"},
        TEscapeCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TEscapeCase{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<TEscapeCase>& info) { return std::string(info.param.Name); });

// RenderLabels writes the four values as host, ip, memo and group in that order, each escaped, and
// keeps the unescaped TTargetLabels next to the rendered text.
TEST(RenderedLabels, NameEveryLabelInOrder) {
  const auto labels = RenderLabels({"gw.example", "192.0.2.1", "网关 \"主\"", "办公室\\一楼"});
  EXPECT_EQ(labels->Text,
            "host=\"gw.example\",ip=\"192.0.2.1\",memo=\"网关 \\\"主\\\"\","
            "group=\"办公室\\\\一楼\"");
  EXPECT_EQ(labels->Labels.Memo, "网关 \"主\"") << "the raw labels are kept beside the text";
}

// A round trip in microseconds and the index of the bucket it must land in.
struct TBucketCase {
  uint64_t Micros;
  std::size_t Bucket;
};

class RoundTripBuckets : public testing::TestWithParam<TBucketCase> {};

TEST_P(RoundTripBuckets, ABoundBelongsToItsOwnBucket) {
  EXPECT_EQ(RoundTripBucket(GetParam().Micros), GetParam().Bucket) << GetParam().Micros << " µs";
}

// Bounds start at 50 µs and double, so bucket i ends at 50·2^i µs: bucket 8 at 12800, bucket 9 at
// 25600, bucket 19 at 26214400. Each bound is inclusive, so 50 goes to 0 and 51 to 1. Anything
// above the last bound, up to UINT64_MAX, goes to index kRoundTripBucketCount, the overflow slot
// that is written as le="+Inf".
INSTANTIATE_TEST_SUITE_P(Bounds, RoundTripBuckets,
                         testing::Values(TBucketCase{0, 0}, TBucketCase{50, 0}, TBucketCase{51, 1},
                                         TBucketCase{100, 1}, TBucketCase{101, 2},
                                         TBucketCase{12800, 8}, TBucketCase{20000, 9},
                                         TBucketCase{25600, 9}, TBucketCase{25601, 10},
                                         TBucketCase{26214400, 19},
                                         TBucketCase{26214401, kRoundTripBucketCount},
                                         TBucketCase{UINT64_MAX, kRoundTripBucketCount}));

// A target with the given labels rendered and every count left at its default; the bucket test
// relies on such a target still getting every bucket line.
TTargetSample Sample(TTargetLabels labels) {
  TTargetSample sample;
  sample.Labels = RenderLabels(std::move(labels));
  return sample;
}

// Every line of the exposition that starts with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // On a last line without a line feed, find gives npos and substr then takes the rest of the
    // text, so that line is kept too.
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // rfind starting at position 0 can only match at the very start, which makes this a
    // starts-with test.
    if (line.rfind(prefix, 0) == 0) lines.push_back(std::move(line));
    // A trailing line feed moves start to the end and stops the loop, rather than adding an empty
    // line.
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The `le` values are the bounds, to the microsecond, in the spelling smokeping_prober's client
// library uses.
TEST(RoundTripBuckets, LeValuesAreTheBoundsInSeconds) {
  // One target with zero counts, rendered in the text format; its bucket family still lists every
  // bound.
  const std::string text =
      RenderExposition({Sample({"h", "192.0.2.1", "", ""})}, {}, TExpositionFormat::Text004);
  const auto buckets = LinesStartingWith(text, "smokeping_response_duration_seconds_bucket");
  // One line per bound, plus the +Inf line.
  ASSERT_EQ(buckets.size(), kRoundTripBucketCount + 1);
  for (std::size_t i = 0; i < kRoundTripBucketCount; ++i) {
    // Skip the four characters of le=" and cut at the closing quote.
    const std::size_t le = buckets[i].find("le=\"") + 4;
    const std::string value = buckets[i].substr(le, buckets[i].find('"', le) - le);
    // Comparing rounded microseconds instead of text accepts any spelling with the bound's value;
    // the three checks below then pin the exact spelling at both ends.
    EXPECT_EQ(std::llround(std::strtod(value.c_str(), nullptr) * 1e6),
              static_cast<long long>(RoundTripBucketBoundMicros(i)))
        << value;
  }
  // 50 µs is written in exponent form as 5e-05, while 26214400 µs is written plainly as 26.2144.
  EXPECT_NE(buckets.front().find("le=\"5e-05\""), std::string::npos);
  EXPECT_NE(buckets[19].find("le=\"26.2144\""), std::string::npos);
  EXPECT_NE(buckets.back().find("le=\"+Inf\""), std::string::npos);
}

// One target with an awkward memo, answered twice (30 µs and 20.5 ms), once above every bound,
// and lost once; down. And fixed process figures.
std::vector<TTargetSample> OneTarget() {
  // Upper case in the host, an IPv6 address, and a memo with a quote, a backslash and a line feed
  // exercise the escaping in every sample line.
  TTargetSample sample = Sample({"Gw.Example", "2001:db8::1", "机房 \"A\\B\"\n二", "总部"});
  // Four requests and three answers: 30 µs falls in bucket 0, 20500 µs in bucket 9 (above 12800
  // and at most 25600), and 30 s in the overflow slot. The lost probe sits in no bucket.
  sample.Requests = 4;
  sample.Buckets[0] = 1;
  sample.Buckets[9] = 1;
  sample.Buckets[kRoundTripBucketCount] = 1;
  // 30020530 µs in all, which the page writes as 30.02053 seconds.
  sample.RoundTripSumMicros = 30 + 20500 + 30000000;
  // Down is written as state 4.
  sample.State = TAlertState::Down;
  return {sample};
}

// Every process figure is set, so every process family appears; a default TProcessFigures leaves
// them all out.
TProcessFigures FixedProcess() {
  TProcessFigures process;
  process.CpuSeconds = 1.25;
  process.OpenFds = 17;
  process.MaxFds = 1024;
  process.VirtualBytes = 123456789;
  process.ResidentBytes = 4096000;
  process.StartTimeSeconds = 1714552200.5;
  return process;
}

// The label text as it appears inside braces, escapes included; the host keeps the case it was
// given.
const char* const kLabels =
    R"(host="Gw.Example",ip="2001:db8::1",memo="机房 \"A\\B\"\n二",group="总部")";

// OpenMetrics names the counter families without _total in HELP and TYPE, while their samples keep
// _total; the text format uses _total everywhere. Histogram buckets are cumulative: 1 up to bucket
// 8, 2 from bucket 9, and 3 at +Inf. _count is 3, the answered probes, not the 4 requests.
std::string ExpectedTargetLines(bool openMetrics) {
  const std::string l = kLabels;
  const std::string b = "smokeping_response_duration_seconds_bucket{" + l + ",le=\"";
  std::string text;
  text += openMetrics ? "# HELP smokeping_requests 已发送的回显请求数\n"
                        "# TYPE smokeping_requests counter\n"
                      : "# HELP smokeping_requests_total 已发送的回显请求数\n"
                        "# TYPE smokeping_requests_total counter\n";
  text += "smokeping_requests_total{" + l + "} 4\n";
  text += openMetrics ? "# HELP smokeping_responses 已收到的回显应答数\n"
                        "# TYPE smokeping_responses counter\n"
                      : "# HELP smokeping_responses_total 已收到的回显应答数\n"
                        "# TYPE smokeping_responses_total counter\n";
  text += "smokeping_responses_total{" + l + "} 3\n";
  text +=
      "# HELP smokeping_response_duration_seconds 回显应答的往返时间分布（秒）\n"
      "# TYPE smokeping_response_duration_seconds histogram\n";
  const char* const bounds[] = {"5e-05",  "0.0001", "0.0002", "0.0004",  "0.0008",
                                "0.0016", "0.0032", "0.0064", "0.0128",  "0.0256",
                                "0.0512", "0.1024", "0.2048", "0.4096",  "0.8192",
                                "1.6384", "3.2768", "6.5536", "13.1072", "26.2144"};
  for (int i = 0; i < 20; ++i) text += b + bounds[i] + "\"} " + (i < 9 ? "1" : "2") + "\n";
  text += b + "+Inf\"} 3\n";
  text += "smokeping_response_duration_seconds_sum{" + l + "} 30.02053\n";
  text += "smokeping_response_duration_seconds_count{" + l + "} 3\n";
  text +=
      "# HELP halvoro_target_state 目标状态：0 未知，1 正常，2 延迟高，3 丢包高，4 中断\n"
      "# TYPE halvoro_target_state gauge\n";
  text += "halvoro_target_state{" + l + "} 4\n";
  return text;
}

// The one counter, CPU seconds, follows the same suffix rule; the gauges have the same names in
// both formats and come in a fixed order.
std::string ExpectedProcessLines(bool openMetrics) {
  std::string text = openMetrics
                         ? "# HELP process_cpu_seconds 进程占用的用户态与内核态 CPU 时间（秒）\n"
                           "# TYPE process_cpu_seconds counter\n"
                         : "# HELP process_cpu_seconds_total 进程占用的用户态与内核态 CPU "
                           "时间（秒）\n"
                           "# TYPE process_cpu_seconds_total counter\n";
  text +=
      "process_cpu_seconds_total 1.25\n"
      "# HELP process_open_fds 打开的文件描述符数\n"
      "# TYPE process_open_fds gauge\n"
      "process_open_fds 17\n"
      "# HELP process_max_fds 文件描述符数的上限\n"
      "# TYPE process_max_fds gauge\n"
      "process_max_fds 1024\n"
      "# HELP process_virtual_memory_bytes 虚拟内存大小（字节）\n"
      "# TYPE process_virtual_memory_bytes gauge\n"
      "process_virtual_memory_bytes 123456789\n"
      "# HELP process_resident_memory_bytes 常驻内存大小（字节）\n"
      "# TYPE process_resident_memory_bytes gauge\n"
      "process_resident_memory_bytes 4096000\n"
      "# HELP process_start_time_seconds 进程启动时刻，自 Unix 纪元起的秒数\n"
      "# TYPE process_start_time_seconds gauge\n"
      "process_start_time_seconds 1714552200.5\n";
  return text;
}

// The format to render and whether to pass the one target and the fixed process figures.
struct TPageCase {
  const char* Name;
  TExpositionFormat Format;
  bool WithTarget;
  bool WithProcess;
};

void PrintTo(const TPageCase& c, std::ostream* out) {
  *out << c.Name;
}

class WholePage : public testing::TestWithParam<TPageCase> {};

TEST_P(WholePage, IsExactlyWhatTheFormatWants) {
  const TPageCase& c = GetParam();
  // The expected page is built in render order: targets, then process, then # EOF in OpenMetrics
  // only, even when nothing else is written.
  const bool openMetrics = c.Format == TExpositionFormat::OpenMetrics100;
  std::string expected;
  if (c.WithTarget) expected += ExpectedTargetLines(openMetrics);
  if (c.WithProcess) expected += ExpectedProcessLines(openMetrics);
  if (openMetrics) expected += "# EOF\n";
  const std::string page =
      RenderExposition(c.WithTarget ? OneTarget() : std::vector<TTargetSample>{},
                       c.WithProcess ? FixedProcess() : TProcessFigures{}, c.Format);
  EXPECT_EQ(page, expected);
}

// With nothing to show, the text page is empty and the OpenMetrics page is just # EOF.
INSTANTIATE_TEST_SUITE_P(
    Formats, WholePage,
    testing::Values(
        TPageCase{"Text", TExpositionFormat::Text004, true, true},
        TPageCase{"OpenMetrics", TExpositionFormat::OpenMetrics100, true, true},
        // No targets: their families are left out, not written empty.
        TPageCase{"TextWithoutTargets", TExpositionFormat::Text004, false, true},
        TPageCase{"OpenMetricsWithoutTargets", TExpositionFormat::OpenMetrics100, false, true},
        TPageCase{"TextWithNothing", TExpositionFormat::Text004, false, false},
        TPageCase{"OpenMetricsWithNothing", TExpositionFormat::OpenMetrics100, false, false}),
    [](const testing::TestParamInfo<TPageCase>& info) { return std::string(info.param.Name); });

// Each family's samples stay together, targets in the order given.
TEST(WholePage, FamiliesAreNotInterleaved) {
  // Two targets with zero counts and no process figures.
  std::vector<TTargetSample> targets = {Sample({"a", "192.0.2.1", "甲", "g"}),
                                        Sample({"b", "192.0.2.2", "乙", "g"})};
  const std::string page = RenderExposition(targets, {}, TExpositionFormat::OpenMetrics100);
  const auto requests = LinesStartingWith(page, "smokeping_requests_total");
  ASSERT_EQ(requests.size(), 2u);
  // Offset 25 is just past smokeping_requests_total{, so host is the first label.
  EXPECT_EQ(requests[0].find("host=\"a\""), 25u);
  EXPECT_EQ(requests[1].find("host=\"b\""), 25u);
  // Both requests samples come before the responses family begins.
  EXPECT_LT(page.find("smokeping_requests_total{host=\"b\""),
            page.find("# TYPE smokeping_responses counter"));
  // Four families with one TYPE line each, however many targets there are: requests, responses,
  // the histogram and the state; empty process figures add none.
  EXPECT_EQ(LinesStartingWith(page, "# TYPE").size(), 4u);
}

struct TAcceptCase {
  const char* Name;
  const char* Accept;
  TExpositionFormat Format;
};

void PrintTo(const TAcceptCase& c, std::ostream* out) {
  *out << c.Name;
}

class Negotiation : public testing::TestWithParam<TAcceptCase> {};

TEST_P(Negotiation, PicksTheFormatAsked) {
  EXPECT_EQ(NegotiateFormat(GetParam().Accept), GetParam().Format) << GetParam().Accept;
}

constexpr auto kText = TExpositionFormat::Text004;
constexpr auto kOpenMetrics = TExpositionFormat::OpenMetrics100;

INSTANTIATE_TEST_SUITE_P(
    AcceptHeaders, Negotiation,
    testing::Values(
        // What a Prometheus 2.x server sends.
        TAcceptCase{"Prometheus",
                    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                    "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
                    kOpenMetrics},
        TAcceptCase{"Missing", "", kText}, TAcceptCase{"AnyType", "*/*", kText},
        TAcceptCase{"Curl", "text/plain", kText},
        TAcceptCase{"TextVersioned", "text/plain; version=0.0.4", kText},
        TAcceptCase{"OpenMetricsWithoutVersion", "application/openmetrics-text", kOpenMetrics},
        TAcceptCase{"CaseAndBlanks", " Application/OpenMetrics-Text ; Version=\"1.0.0\" ",
                    kOpenMetrics},
        TAcceptCase{"OnlyAnOlderOpenMetrics", "application/openmetrics-text;version=0.0.1", kText},
        TAcceptCase{"TextPreferred",
                    "application/openmetrics-text;version=1.0.0;q=0.4,text/plain;q=0.9", kText},
        TAcceptCase{"OpenMetricsPreferred",
                    "text/plain;q=0.3,application/openmetrics-text;version=1.0.0;q=0.8",
                    kOpenMetrics},
        TAcceptCase{"EqualWeightsGoToOpenMetrics", "text/plain,application/openmetrics-text",
                    kOpenMetrics},
        TAcceptCase{"RefusedOpenMetrics", "application/openmetrics-text;q=0", kText},
        TAcceptCase{"UnreadableWeight", "application/openmetrics-text;q=high", kText},
        TAcceptCase{"Foreign", "application/json", kText}),
    [](const testing::TestParamInfo<TAcceptCase>& info) { return std::string(info.param.Name); });

// Each content type names its format's version and UTF-8.
TEST(Negotiation, ContentTypesNameTheirVersion) {
  EXPECT_EQ(ContentType(kText), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ContentType(kOpenMetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

}  // namespace
