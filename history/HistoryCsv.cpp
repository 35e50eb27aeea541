/*
 * Writes stored probes, roll-ups and state-change events as CSV text through TCsvWriter: one
 * header row of captions, then one record per item. The options supply the time formatter and the
 * state-name function. Completed fills in missing ones with a UTC formatter (replacing the time
 * caption along with it) and a decimal state code. Round trips are shown in milliseconds with
 * three decimals, and absent values become empty fields.
 */
#include "HistoryCsv.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "BlockCodec.h"
#include "HistoryTexts.h"

namespace T = HistoryTexts;

// Splits the time into a whole day and the microseconds within it. FloorTo keeps the remainder
// positive for times before 1970. Example: -1 µs gives 1969-12-31 23:59:59.999999.
std::string FormatUtcMicros(int64_t utcMicros) {
  using namespace std::chrono;
  const int64_t day = FloorTo(utcMicros, kMicrosPerDay);
  const year_month_day date{sys_days{days{day / kMicrosPerDay}}};
  const int64_t inDay = utcMicros - day;
  char text[48];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%06d", int{date.year()},
      unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(inDay / kMicrosPerHour),
      static_cast<int>(inDay / kMicrosPerMinute % 60),
      static_cast<int>(inDay / kMicrosPerSecond % 60), static_cast<int>(inDay % kMicrosPerSecond));
  return text;
}

namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The options with their defaults filled in.
TCsvOptions Completed(const TCsvOptions& options, const char* utcCaption) {
  TCsvOptions completed = options;
  // The caption is replaced only together with the formatter, so a caller's own formatter keeps
  // the caller's caption.
  if (!completed.FormatTime) {
    completed.FormatTime = FormatUtcMicros;
    completed.TimeCaption = utcCaption;
  }
  if (!completed.StateName) {
    completed.StateName = [](uint8_t state) { return std::to_string(state); };
  }
  return completed;
}

void Header(TCsvWriter& csv, std::initializer_list<std::string_view> captions) {
  for (std::string_view caption : captions) csv.Plain(caption);
  csv.EndRecord();
}

}  // namespace

// Example: 12345 µs becomes "12.345".
std::string FormatMillis(double micros) {
  return Fixed(micros / 1000.0, 3);
}

std::string ProbesCsv(std::string_view target, std::span<const THistorySample> samples,
                      const TCsvOptions& options) {
  const TCsvOptions o = Completed(options, T::kTimeUtc);
  TCsvWriter csv;
  Header(csv, {T::kTarget, o.TimeCaption, T::kResult, T::kRoundTrip, T::kStatus});
  for (const THistorySample& s : samples) {
    csv.Text(target);
    csv.Plain(o.FormatTime(s.UtcMicros));
    csv.Plain(s.Answered() ? T::kAnswered : T::kLost);
    if (s.RoundTripMicros) {
      csv.Plain(FormatMillis(*s.RoundTripMicros));
    } else {
      csv.Empty();
    }
    csv.Plain(std::to_string(s.Status));
    csv.EndRecord();
  }
  return csv.Bytes();
}

std::string RollupsCsv(std::string_view target, std::span<const THistoryRollup> rollups,
                       const TCsvOptions& options) {
  const TCsvOptions o = Completed(options, T::kStartUtc);
  TCsvWriter csv;
  Header(csv, {T::kTarget, o.TimeCaption, T::kSpanSeconds, T::kSent, T::kReceived, T::kLost,
               T::kLossRate, T::kMin, T::kAvg, T::kMedian, T::kP95, T::kMax, T::kStdDev});
  for (const THistoryRollup& r : rollups) {
    csv.Text(target);
    csv.Plain(o.FormatTime(r.StartMicros));
    csv.Plain(std::to_string(r.SpanMicros / kMicrosPerSecond));
    csv.Plain(std::to_string(r.Sent));
    csv.Plain(std::to_string(r.Answered()));
    csv.Plain(std::to_string(r.Lost));
    // Loss rate in percent; for example, 3 lost of 60 gives 5.00. A roll-up that sent nothing gets
    // an empty field instead of a division by zero.
    if (r.Sent > 0) {
      csv.Plain(Fixed(100.0 * r.Lost / r.Sent, 2));
    } else {
      csv.Empty();
    }
    const double n = r.Answered();
    // Six empty fields, for Min, Avg, Median, P95, Max and StdDev, keep the columns aligned.
    if (n == 0) {
      for (int column = 0; column < 6; ++column) csv.Empty();
    } else {
      const double mean = static_cast<double>(r.SumMicros) / n;
      // Population variance from the sums, as E[x²] - mean². Example: 10, 12 and 14 µs give 440/3
      // - 144 ≈ 2.667. Rounding can make the result slightly negative, hence the clamp at 0 before
      // the square root.
      const double variance = static_cast<double>(r.SumSquares) / n - mean * mean;
      csv.Plain(FormatMillis(r.MinMicros));
      csv.Plain(FormatMillis(mean));
      csv.Plain(FormatMillis(r.MedianMicros));
      csv.Plain(FormatMillis(r.P95Micros));
      csv.Plain(FormatMillis(r.MaxMicros));
      csv.Plain(FormatMillis(std::sqrt(std::max(0.0, variance))));
    }
    csv.EndRecord();
  }
  return csv.Bytes();
}

std::string EventsCsv(std::span<const TStoredEvent> events, const TCsvOptions& options) {
  const TCsvOptions o = Completed(options, T::kTimeUtc);
  TCsvWriter csv;
  Header(csv, {o.TimeCaption, T::kTarget, T::kMemo, T::kGroup, T::kOldState, T::kNewState,
               T::kDurationSeconds, T::kLost, T::kDetail});
  for (const TStoredEvent& stored : events) {
    const THistoryEvent& e = stored.Event;
    csv.Plain(o.FormatTime(e.StartUtcMicros));
    csv.Text(e.Target);
    csv.Text(e.Memo);
    csv.Text(e.Group);
    csv.Text(o.StateName(e.OldState));
    csv.Text(o.StateName(e.NewState));
    if (e.DurationMicros) {
      // Example: 90000000 µs prints "90.000".
      csv.Plain(Fixed(static_cast<double>(*e.DurationMicros) / kMicrosPerSecond, 3));
    } else {
      csv.Empty();
    }
    // Each optional field that is absent becomes an empty field, so every record keeps nine
    // columns.
    if (e.LostProbes) {
      csv.Plain(std::to_string(*e.LostProbes));
    } else {
      csv.Empty();
    }
    if (e.Detail) {
      csv.Text(*e.Detail);
    } else {
      csv.Empty();
    }
    csv.EndRecord();
  }
  return csv.Bytes();
}
