/*
 * Builds the scrape page as one growing string. TWriter appends each family's HELP and TYPE lines
 * and then `name{labels} value` lines, and the families come in a fixed order: the per-target
 * requests, responses, round-trip histogram and state, then the process's optional figures.
 * OpenMetrics alone ends with "# EOF". Label text is escaped once by RenderLabels and then reused
 * in every series line. NegotiateFormat splits an Accept header into weighted media ranges to
 * choose the format, and RoundTripBucket gives the index that TTargetSample::Buckets counts a
 * round trip under.
 */
#include "Exposition.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>

#include "Utf8.h"

namespace {

// The bounds as smokeping_prober's client library writes them (Go's shortest 'g' form), so that
// the `le` values, and with them the series, are the same.
constexpr std::array<std::string_view, kRoundTripBucketCount> kBucketLabels = {
    "5e-05",  "0.0001", "0.0002", "0.0004", "0.0008",  "0.0016", "0.0032",
    "0.0064", "0.0128", "0.0256", "0.0512", "0.1024",  "0.2048", "0.4096",
    "0.8192", "1.6384", "3.2768", "6.5536", "13.1072", "26.2144"};

enum class TType { Counter, Gauge, Histogram };

// A family's fixed description: Name is both the TYPE/HELP name and the prefix of every sample
// line, and Type selects the TYPE word and the OpenMetrics renaming of counters.
struct TFamily {
  std::string_view Name;  // as the samples are named; a counter's ends in "_total"
  TType Type;
  std::string_view Help;
};

constexpr TFamily kRequests{"smokeping_requests_total", TType::Counter, "已发送的回显请求数"};
// The replies equal the histogram's count; a counter of their own is what older versions of
// smokeping_prober exported, and what dashboards made for them divide by.
constexpr TFamily kResponses{"smokeping_responses_total", TType::Counter, "已收到的回显应答数"};
constexpr TFamily kRoundTrip{"smokeping_response_duration_seconds", TType::Histogram,
                             "回显应答的往返时间分布（秒）"};
constexpr TFamily kState{"halvoro_target_state", TType::Gauge,
                         "目标状态：0 未知，1 正常，2 延迟高，3 丢包高，4 中断"};

constexpr TFamily kCpu{"process_cpu_seconds_total", TType::Counter,
                       "进程占用的用户态与内核态 CPU 时间（秒）"};
constexpr TFamily kOpenFds{"process_open_fds", TType::Gauge, "打开的文件描述符数"};
constexpr TFamily kMaxFds{"process_max_fds", TType::Gauge, "文件描述符数的上限"};
constexpr TFamily kVirtual{"process_virtual_memory_bytes", TType::Gauge, "虚拟内存大小（字节）"};
constexpr TFamily kResident{"process_resident_memory_bytes", TType::Gauge, "常驻内存大小（字节）"};
constexpr TFamily kStart{"process_start_time_seconds", TType::Gauge,
                         "进程启动时刻，自 Unix 纪元起的秒数"};

// Family removes this many characters from a counter's name without looking at them, so each
// counter family's Name must end in it.
constexpr std::string_view kTotalSuffix = "_total";

// The "untyped" fallback is reached only by a value outside the three enumerators.
std::string_view TypeName(TType type) {
  switch (type) {
    case TType::Counter:
      return "counter";
    case TType::Gauge:
      return "gauge";
    case TType::Histogram:
      return "histogram";
  }
  return "untyped";
}

// Appends the exposition's lines. Numbers are written with to_chars: exact, and without locale.
class TWriter {
 public:
  explicit TWriter(TExpositionFormat format) : FFormat(format) {}

  // HELP and TYPE. OpenMetrics names a counter's family without "_total" and escapes double
  // quotes in HELP too; the text format names it as its samples and leaves quotes alone.
  void Family(const TFamily& family) {
    std::string_view name = family.Name;
    // For example, "smokeping_requests_total" is headed "smokeping_requests" in OpenMetrics, while
    // its sample lines keep the full name, because Series is given family.Name.
    if (FFormat == TExpositionFormat::OpenMetrics100 && family.Type == TType::Counter) {
      name.remove_suffix(kTotalSuffix.size());
    }
    Append("# HELP ", name, " ");
    // Backslash and line feed are escaped in both formats, and a double quote only in OpenMetrics.
    // All other bytes, including multi-byte UTF-8, are copied unchanged.
    for (const char c : family.Help) {
      if (c == '\\') {
        FOut += "\\\\";
      } else if (c == '\n') {
        FOut += "\\n";
      } else if (c == '"' && FFormat == TExpositionFormat::OpenMetrics100) {
        FOut += "\\\"";
      } else {
        FOut += c;
      }
    }
    Append("\n# TYPE ", name, " ", TypeName(family.Type), "\n");
  }

  // `name{labels,extra} ` with either part possibly empty, or `name ` without any.
  void Series(std::string_view name, std::string_view suffix, std::string_view labels,
              std::string_view extra = {}) {
    // Series("x", "_bucket", "host=\"a\"", "le=\"5e-05\"") writes `x_bucket{host="a",le="5e-05"}
    // `. The trailing space separates the name from the number that the following Value call
    // appends.
    Append(name, suffix);
    if (labels.empty() && extra.empty()) {
      FOut += ' ';
      return;
    }
    Append("{", labels, !labels.empty() && !extra.empty() ? "," : "", extra, "} ");
  }

  void Value(uint64_t value) {
    // UINT64_MAX has 20 digits, so 24 chars always suffice and to_chars cannot fail here.
    char digits[24];
    FOut.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    FOut += '\n';
  }

  // The shortest text that reads back as the same double.
  void Value(double value) {
    // The longest shortest-form double, such as -1.7976931348623157e+308, is 24 chars, well within
    // 32.
    char digits[32];
    FOut.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    FOut += '\n';
  }

  // The fold appends the parts left to right, so each part must be a type that std::string::append
  // takes alone: a string, a string_view or a C string.
  template <typename... Parts>
  void Append(const Parts&... parts) {
    (FOut.append(parts), ...);
  }

  void Reserve(std::size_t bytes) { FOut.reserve(bytes); }
  std::string Take() { return std::move(FOut); }

 private:
  TExpositionFormat FFormat;
  std::string FOut;
};

// `value` maps a target to a uint64_t. Without targets even the HELP and TYPE lines are left out.
template <typename Value>
void WritePerTarget(TWriter& out, const TFamily& family, const std::vector<TTargetSample>& targets,
                    Value value) {
  if (targets.empty()) return;
  out.Family(family);
  for (const TTargetSample& target : targets) {
    out.Series(family.Name, {}, target.Labels->Text);
    out.Value(value(target));
  }
}

// Each target gets 20 cumulative buckets, then +Inf, _sum and _count. Buckets {2, 0, 3, …} give
// le="5e-05" 2, le="0.0001" 2 and le="0.0002" 5. +Inf and _count use Responses(), which also adds
// the bucket above every bound that the loop never reaches.
void WriteRoundTrips(TWriter& out, const std::vector<TTargetSample>& targets) {
  if (targets.empty()) return;
  out.Family(kRoundTrip);
  // Reused for every bucket line, so its buffer is allocated once per scrape.
  std::string le;
  for (const TTargetSample& target : targets) {
    const std::string_view labels = target.Labels->Text;
    uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kRoundTripBucketCount; ++i) {
      cumulative += target.Buckets[i];
      le.assign("le=\"").append(kBucketLabels[i]).append("\"");
      out.Series(kRoundTrip.Name, "_bucket", labels, le);
      out.Value(cumulative);
    }
    const uint64_t count = target.Responses();
    out.Series(kRoundTrip.Name, "_bucket", labels, "le=\"+Inf\"");
    out.Value(count);
    out.Series(kRoundTrip.Name, "_sum", labels);
    // Microseconds to seconds: a sum of 1500000 µs is written as 1.5.
    out.Value(static_cast<double>(target.RoundTripSumMicros) / 1e6);
    out.Series(kRoundTrip.Name, "_count", labels);
    out.Value(count);
  }
}

// Number picks the Value overload, double or uint64_t. An absent figure drops the whole family,
// header included.
template <typename Number>
void WriteProcessFigure(TWriter& out, const TFamily& family, const std::optional<Number>& value) {
  if (!value) return;
  out.Family(family);
  out.Series(family.Name, {}, {});
  out.Value(*value);
}

void WriteProcess(TWriter& out, const TProcessFigures& process) {
  WriteProcessFigure(out, kCpu, process.CpuSeconds);
  WriteProcessFigure(out, kOpenFds, process.OpenFds);
  WriteProcessFigure(out, kMaxFds, process.MaxFds);
  WriteProcessFigure(out, kVirtual, process.VirtualBytes);
  WriteProcessFigure(out, kResident, process.ResidentBytes);
  WriteProcessFigure(out, kStart, process.StartTimeSeconds);
}

// Only spaces and tabs count as blank here.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which it does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The next piece of `text` up to `separator`, which is consumed.
std::string_view TakeUntil(std::string_view& text, char separator) {
  // "a;b" returns "a" and leaves "b". Without a separator the whole text is returned and `text` is
  // left empty.
  const std::size_t at = text.find(separator);
  const std::string_view piece = text.substr(0, at);
  text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
  return piece;
}

struct TMediaRange {
  std::string Type;  // lower case
  std::string Version;
  // A range without a q parameter keeps the full weight of 1.
  double Weight = 1;
};

// "Application/OpenMetrics-Text; version=\"1.0.0\"; q=0.5" gives Type
// "application/openmetrics-text", Version "1.0.0" and Weight 0.5. Only the type is lower-cased,
// keys are matched case-blind, surrounding quotes are stripped, and unknown keys or ones without
// "=" are ignored.
TMediaRange ParseMediaRange(std::string_view range) {
  TMediaRange media;
  media.Type = Lower(Trim(TakeUntil(range, ';')));
  while (!range.empty()) {
    std::string_view value = Trim(TakeUntil(range, ';'));
    const std::string key = Lower(Trim(TakeUntil(value, '=')));
    value = Trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "version") media.Version = value;
    if (key == "q") {
      double weight = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
      // A q with trailing junk or no number counts as 0, and a readable one is clamped, so q=2
      // weighs 1.
      media.Weight = (error == std::errc() && end == value.data() + value.size())
                         ? std::clamp(weight, 0.0, 1.0)
                         : 0.0;
    }
  }
  return media;
}

}  // namespace

// A round trip equal to a bound stays in that bucket: 100 µs passes bound 50 but not bound 100,
// giving bucket 1. Anything above 26214400 µs gives 20.
std::size_t RoundTripBucket(uint64_t roundTripMicros) {
  std::size_t bucket = 0;
  while (bucket < kRoundTripBucketCount && roundTripMicros > RoundTripBucketBoundMicros(bucket)) {
    ++bucket;
  }
  return bucket;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size();) {
    // A length of 0 is taken to mean that no well-formed sequence starts at i. Only that byte is
    // skipped, so each bad byte gets its own U+FFFD.
    const std::size_t length = Utf8SequenceLength(value, i);
    if (length == 0) {
      AppendUtf8(out, kReplacementCharacter);
      ++i;
      continue;
    }
    // Escapes apply only to single-byte sequences, so bytes inside a multi-byte character are
    // never altered.
    if (length == 1 && value[i] == '\\') {
      out += "\\\\";
    } else if (length == 1 && value[i] == '"') {
      out += "\\\"";
    } else if (length == 1 && value[i] == '\n') {
      out += "\\n";
    } else {
      out.append(value.substr(i, length));
    }
    i += length;
  }
  return out;
}

// The label order is fixed as host, ip, memo, group. Labels is moved in only after Text has read
// every field.
std::shared_ptr<const TRenderedLabels> RenderLabels(TTargetLabels labels) {
  auto rendered = std::make_shared<TRenderedLabels>();
  rendered->Text = "host=\"" + EscapeLabelValue(labels.Host) + "\",ip=\"" +
                   EscapeLabelValue(labels.Ip) + "\",memo=\"" + EscapeLabelValue(labels.Memo) +
                   "\",group=\"" + EscapeLabelValue(labels.Group) + "\"";
  rendered->Labels = std::move(labels);
  return rendered;
}

uint64_t TTargetSample::Responses() const {
  // Sums all 21 buckets, including the one above every bound.
  return std::accumulate(Buckets.begin(), Buckets.end(), uint64_t{0});
}

// Each format keeps the highest weight any matching range gives it. Wildcards count only for text,
// and a tie goes to OpenMetrics as long as its weight is above 0. So
// "application/openmetrics-text;q=0.5,text/plain;q=0.9" gives Text004, and an empty header leaves
// both at 0 and also gives Text004.
TExpositionFormat NegotiateFormat(std::string_view accept) {
  double openMetrics = 0;
  double text = 0;
  while (!accept.empty()) {
    const TMediaRange media = ParseMediaRange(TakeUntil(accept, ','));
    if (media.Type == "application/openmetrics-text" &&
        (media.Version.empty() || media.Version == "1.0.0")) {
      openMetrics = std::max(openMetrics, media.Weight);
    }
    if ((media.Type == "text/plain" && (media.Version.empty() || media.Version == "0.0.4")) ||
        media.Type == "text/*" || media.Type == "*/*") {
      text = std::max(text, media.Weight);
    }
  }
  return openMetrics > 0 && openMetrics >= text ? TExpositionFormat::OpenMetrics100
                                                : TExpositionFormat::Text004;
}

std::string_view ContentType(TExpositionFormat format) {
  return format == TExpositionFormat::OpenMetrics100
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

std::string RenderExposition(const std::vector<TTargetSample>& targets,
                             const TProcessFigures& process, TExpositionFormat format) {
  TWriter out(format);
  // About 2.5 KB per target: 25 lines that each repeat its labels.
  std::size_t labelBytes = 0;
  for (const TTargetSample& target : targets) labelBytes += target.Labels->Text.size();
  // For 100 targets with 60-byte label texts: 6000·25 + 100·1200 + 2048 = 272048 bytes reserved.
  out.Reserve(labelBytes * 25 + targets.size() * 1200 + 2048);

  WritePerTarget(out, kRequests, targets, [](const TTargetSample& t) { return t.Requests; });
  WritePerTarget(out, kResponses, targets, [](const TTargetSample& t) { return t.Responses(); });
  WriteRoundTrips(out, targets);
  WritePerTarget(out, kState, targets, [](const TTargetSample& t) {
    return static_cast<uint64_t>(AlertStateCode(t.State));
  });
  WriteProcess(out, process);
  // The text format has no terminator line.
  if (format == TExpositionFormat::OpenMetrics100) out.Append("# EOF\n");
  return out.Take();
}
