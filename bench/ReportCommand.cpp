// The table of a run: one row per case, in the order the run made them, and the goals of the
// 1000-target cases below it.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Analysis.h"
#include "Commands.h"
#include "Options.h"
#include "TargetPlan.h"

namespace {

// Shown in every cell whose figure is missing or does not apply to the case.
constexpr const char* kDash = "–";

// One case as listed in cases.txt, with the figures Analyse derived for it.
struct TRow {
  TCase C;
  TFigures F;
};

// Formats one number into a fixed buffer; snprintf cuts anything longer than 63 characters.
std::string Format(const char* pattern, double a) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a);
  return text;
}

std::string Format(const char* pattern, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Gives "median / max" of a spread, or the dash when the case has none.
std::string Pair(const std::optional<TSpread>& s, const char* pattern = "%.2f / %.2f") {
  return s ? Format(pattern, s->Median, s->Max) : kDash;
}

// Like Pair, with the p99 in the middle, for example "0.41 / 1.20 / 3.05".
std::string Triple(const std::optional<TSpread>& s) {
  if (!s) return kDash;
  char text[96];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", s->Median, s->P99, s->Max);
  return text;
}

// Returns the first row that matches all four keys. Because silent defaults to false, a plain call
// finds the answering case.
const TRow* Find(const std::vector<TRow>& rows, const std::string& program,
                 const std::string& sockets, int targets, bool silent = false) {
  for (const TRow& row : rows) {
    if (row.C.Program == program && row.C.Sockets == sockets && row.C.Targets == targets &&
        row.C.Silent == silent) {
      return &row;
    }
  }
  return nullptr;
}

// First column: the program, then markers for never-answering and empty cases.
std::string Label(const TCase& c, const TFigures& f) {
  std::string label = c.Program;
  if (c.Silent) label += ", never answering";
  if (c.Targets == 0) label += ", empty";
  // fping and ping end with 1 when a target did not answer; ours must end cleanly.
  const bool ours = c.Program == "engine" || c.Program == "window";
  if (ours && f.ExitStatus != 0) label += " (exit status " + std::to_string(f.ExitStatus) + ")";
  return label;
}

// Replies more than a millisecond late at the 99th percentile (a burst of requests queued up at
// the test host, or the measured program left it little CPU): the error against the configured
// delay includes that.
bool HostWasLate(const TFigures& f) {
  // HostDelay is in milliseconds, so this is true when the 99th percentile is above 1 ms.
  return f.HostDelay && f.HostDelay->P99 > 1;
}

// Prefers the measured close time. Otherwise it shows the limit after which the process was
// killed. The delay since the never-answering probes is appended in either case.
std::string Close(const TFigures& f) {
  std::string text;
  if (f.CloseSeconds) {
    text = Format("%.3f", *f.CloseSeconds);
  } else if (f.CloseLimit) {
    text = Format("> %.0f (killed)", *f.CloseLimit);
  } else {
    return kDash;
  }
  if (f.ClosePhaseMs) text += Format(" (+%.0f ms)", *f.ClosePhaseMs);
  return text;
}

// Builds one table row of 19 cells in the order of the header printed by RunReport.
std::string Cells(const TRow& row, const std::vector<TRow>& rows) {
  const TCase& c = row.C;
  const TFigures& f = row.F;
  const bool ours = c.Program == "engine" || c.Program == "window";
  std::string ratio = kDash;
  // The × fping ratio is shown only for answering engine and window rows that have an fping row
  // with the same sockets and targets and nonzero CPU. For example, 4.5 against 3.0 s/min gives
  // 1.50.
  if (const TRow* anchor = Find(rows, "fping", c.Sockets, c.Targets);
      ours && !c.Silent && anchor != nullptr && anchor->F.CpuPerMinute > 0) {
    ratio = Format("%.2f", f.CpuPerMinute / anchor->F.CpuPerMinute);
  }
  // One probe per target and second: what a probe costs, comparable across programs and sizes.
  std::string perProbe = kDash;
  // With 3 s of CPU per minute over 1000 targets, 3e6 / 60000 gives 50.0 µs per probe.
  if (c.Targets > 0) perProbe = Format("%.1f", f.CpuPerMinute * 1e6 / (60.0 * c.Targets));
  std::string perTarget = kDash;
  // Below a hundred targets the difference is within the page-sized noise of the process.
  if (const TRow* empty = Find(rows, c.Program, c.Sockets, 0);
      ours && c.Targets >= 100 && empty != nullptr) {
    // Subtracts the same program's empty case. At 1000 targets, 70 MiB against 10 MiB gives 60 ×
    // 1024 / 1000 = 61.4 KiB.
    perTarget = Format("%.1f", (f.SteadyMiB - empty->F.SteadyMiB) * 1024 / c.Targets);
  }
  std::string sent = kDash;
  // Only shown when Analyse counted probes that were due.
  if (f.Due > 0) sent = std::to_string(f.Sent) + " / " + std::to_string(f.Due);
  std::string clicks = Pair(f.ClickToPaint, "%.1f / %.1f");
  if (f.ClicksWithoutPaint > 0)
    clicks += " (" + std::to_string(f.ClicksWithoutPaint) + " none in 2 s)";
  // The † mark goes on the schedule and drift cells whose deadlines were counted from each
  // target's first probe, as the footnote explains.
  const char* mark = f.ScheduleFromFirstProbe ? " †" : "";
  std::ostringstream out;
  // The CPU cell shows seconds per minute and that share of one core: 6 s/min is 10.0 %.
  out << "| " << Label(c, f) << " | " << c.Sockets << " | " << c.Targets << " | "
      << Format("%.2f (%.1f %%)", f.CpuPerMinute, f.CpuPerMinute / 60 * 100) << " | " << perProbe
      << " | " << ratio << " | " << Format("%.1f / %.1f", f.PeakMiB, f.SteadyMiB) << " | "
      << perTarget << " | " << f.Threads << " | " << f.Fds << " | "
      << (f.Schedule ? Triple(f.Schedule) + mark : kDash) << " | "
      << (f.Drift ? Pair(f.Drift) + mark : kDash) << " | " << sent << " | " << Pair(f.RoundTrip)
      << (HostWasLate(f) ? " ‡" : "") << " | " << Pair(f.RoundTripAtDevice) << " | "
      << Format("%.1f", f.MainThreadShare * 100) << " | "
      << (c.Program == "window" ? clicks : kDash) << " | " << Close(f) << " | " << Pair(f.HostDelay)
      << " |";
  return out.str();
}

// Prints one goal as "- what: measured, met" or "**missed**".
void Goal(const std::string& what, bool met, const std::string& measured) {
  std::printf("- %s: %s, %s\n", what.c_str(), measured.c_str(), met ? "met" : "**missed**");
}

// " (answering targets: ...; never answering: ...)" when there are both.
std::string ByKind(const std::optional<TSpread>& answering, const std::optional<TSpread>& silent,
                   const char* pattern, bool p99) {
  // Empty unless both kinds of target were measured; p99 selects P99, otherwise Max is shown.
  if (!answering || !silent) return {};
  return " (answering targets: " + Format(pattern, p99 ? answering->P99 : answering->Max) +
         "; never answering: " + Format(pattern, p99 ? silent->P99 : silent->Max) + ")";
}

// Checks the goals at the largest answering target count, separately for datagram and raw sockets.
void Goals(const std::vector<TRow>& rows, int largest) {
  for (const std::string sockets : {"datagram", "raw"}) {
    const std::string n = std::to_string(largest);
    // Find's default picks the engine case with answering targets, not the never-answering one.
    if (const TRow* e = Find(rows, "engine", sockets, largest)) {
      if (const TRow* anchor = Find(rows, "fping", sockets, largest);
          anchor != nullptr && anchor->F.CpuPerMinute > 0) {
        const double ratio = e->F.CpuPerMinute / anchor->F.CpuPerMinute;
        Goal("engine, " + n + " targets, " + sockets + ": CPU at most 1.5 × fping's", ratio <= 1.5,
             Format("%.2f × fping", ratio));
      }
      if (const TRow* empty = Find(rows, "engine", sockets, 0)) {
        // Uses the same formula as the table's KiB-per-target column, here with a limit of 64 KiB.
        const double perTarget = (e->F.SteadyMiB - empty->F.SteadyMiB) * 1024 / largest;
        Goal("engine, " + n + " targets, " + sockets + ": at most 64 KiB per target",
             perTarget <= 64, Format("%.1f KiB per target", perTarget));
      }
      Goal("engine, " + n + " targets, " + sockets + ": every scheduled probe sent",
           e->F.Sent == e->F.Due,
           std::to_string(e->F.Due - e->F.Sent) + " of " + std::to_string(e->F.Due) + " not sent");
      if (e->F.Schedule) {
        std::string later;
        if (e->F.ScheduleAnsweringLater) {
          later = Format("; answering targets from their second probe on: p99 %.2f ms",
                         e->F.ScheduleAnsweringLater->P99);
        }
        Goal("engine, " + n + " targets, " + sockets + ": schedule error p99 ≤ 2 ms",
             e->F.Schedule->P99 <= 2,
             Format("p99 %.2f ms", e->F.Schedule->P99) +
                 ByKind(e->F.ScheduleAnswering, e->F.ScheduleSilent, "p99 %.2f ms", true) + later);
      }
      if (e->F.Drift) {
        Goal("engine, " + n + " targets, " + sockets + ": no drift (at most 1 ms over the run)",
             e->F.Drift->Max <= 1,
             Format("up to %.2f ms over the run", e->F.Drift->Max) +
                 ByKind(e->F.DriftAnswering, e->F.DriftSilent, "up to %.2f ms", false));
      }
      if (e->F.RoundTrip) {
        std::string measured = Format("up to %.0f ms", e->F.RoundTrip->Max);
        if (e->F.RoundTripAtDevice && e->F.HostDelay) {
          measured +=
              Format(" (against the device: up to %.2f ms; the test host up to %.2f ms late)",
                     e->F.RoundTripAtDevice->Max, e->F.HostDelay->Max);
        }
        Goal("engine, " + n + " targets, " + sockets +
                 ": round-trip error ≤ 1 ms beyond the truncation",
             e->F.RoundTrip->Max <= 1, measured);
      }
    }
    if (const TRow* w = Find(rows, "window", sockets, largest)) {
      // 6 s of CPU per minute is 10 % of one core.
      Goal("window, " + n + " targets, " + sockets + ": under 10 % of one core",
           w->F.CpuPerMinute < 6, Format("%.1f %%", w->F.CpuPerMinute / 60 * 100));
      // Checked only when at least one click was measured, whether it painted or not.
      if (w->F.ClickToPaint || w->F.ClicksWithoutPaint > 0) {
        const bool met = w->F.ClicksWithoutPaint == 0 && w->F.ClickToPaint->Max <= 100;
        Goal("window, " + n + " targets, " + sockets + ": answers input within 100 ms", met,
             w->F.ClickToPaint ? Format("up to %.1f ms", w->F.ClickToPaint->Max) : "no paint");
      }
    }
    // This goal covers every program and size, but only answering rows where replies were seen at
    // the device.
    for (const TRow& row : rows) {
      if (row.C.Sockets != sockets || row.C.Silent || row.F.RepliesAtDevice == 0) continue;
      Goal(row.C.Program + ", " + std::to_string(row.C.Targets) + " targets, " + sockets +
               ": every reply that came in time counted",
           row.F.RepliesMissed == 0,
           std::to_string(row.F.RepliesMissed) + " of " + std::to_string(row.F.RepliesAtDevice) +
               " missed");
    }
    // Close goals for each never-answering case, window before engine. A row with neither a close
    // time nor a limit gets no goal.
    for (const std::string program : {"window", "engine"}) {
      for (const TRow& row : rows) {
        if (row.C.Program != program || row.C.Sockets != sockets || !row.C.Silent) continue;
        const std::string what = program + ", close with " + std::to_string(row.C.Targets) +
                                 " never answering targets, " + sockets + ": under 1.5 s";
        if (row.F.CloseSeconds) {
          Goal(what, *row.F.CloseSeconds < 1.5, Format("%.3f s", *row.F.CloseSeconds));
        } else if (row.F.CloseLimit) {
          Goal(what, false, Format("not closed after %.0f s", *row.F.CloseLimit));
        }
      }
    }
  }
}

}  // namespace

int RunReport(int argc, char** argv) {
  // Here argv holds only the run directory.
  if (argc != 1) throw std::invalid_argument("report takes the run directory");
  const std::string run = argv[0];
  const auto settings = ReadKeyValues(run + "/run.txt");
  std::ifstream list(run + "/cases.txt");
  if (!list) throw std::runtime_error("missing " + run + "/cases.txt");
  std::vector<TRow> rows;
  int largest = 0;
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    TRow row;
    std::string plan;
    // A line that does not yield all five fields, such as a blank one, is skipped.
    if (!(fields >> row.C.Directory >> row.C.Program >> row.C.Sockets >> row.C.Targets >> plan)) {
      continue;
    }
    row.C.Silent = plan == "silent";
    row.F = Analyse(run, row.C);
    // Only answering cases set largest, so never-answering cases do not pick the size the goals
    // check.
    if (!row.C.Silent) largest = std::max(largest, row.C.Targets);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) throw std::runtime_error("no cases in " + run + "/cases.txt");

  // A duration or warm-up missing from run.txt prints as "?".
  std::printf(
      "Each case: %s s measured after %s s of warm-up; interval %d ms, timeout %d ms. Targets: "
      "every 4th IPv4, the rest IPv6; test host delays 20, 1, 50 ms in turn; every 10th never "
      "answers.\n\n",
      settings.count("duration") ? settings.at("duration").c_str() : "?",
      settings.count("warmup") ? settings.at("warmup").c_str() : "?", kIntervalMs, kTimeoutMs);
  // Printed only when run.txt has feeds set to 1.
  if (settings.count("feeds") && settings.at("feeds") == "1") {
    std::puts(
        "The window ran with its history, its states and its metrics endpoint on (127.0.0.1), "
        "scraped once a second as Prometheus does.\n");
  }
  if (settings.count("load_before") && settings.count("load_after")) {
    std::printf("Load average (1, 5, 15 min) before the run: %s; after: %s.\n\n",
                settings.at("load_before").c_str(), settings.at("load_after").c_str());
  }
  std::puts(
      "| program | sockets | targets | CPU s/min (% core) | µs CPU per probe | × fping | RSS peak "
      "/ steady MiB | "
      "KiB per target | threads | fds | schedule error ms med / p99 / max | drift ms med / max | "
      "probes sent / due | RTT error ms med / max | RTT error at the device ms med / max | "
      "main thread % core | click → paint ms med / "
      "max | close s | test host delay error ms med / max |");
  // Right-aligns the 17 numeric columns after the two text ones, keeping 19 columns like the
  // header.
  std::puts("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|");
  for (const TRow& row : rows) std::puts(Cells(row, rows).c_str());
  std::puts(
      "\n† deadlines counted from each target's first probe (the program's own add times are not "
      "visible from outside); the engine rows count from the moment AddTarget was called.\n"
      "Schedule error: the kernel's timestamp of the request crossing the test host's device "
      "minus the deadline. RTT error: the round-trip time the program reports minus the test "
      "host's delay (the engine reports whole milliseconds, cut off); at the device: minus the "
      "time the reply really took, request to reply at the test host's device. Test host delay "
      "error: that time minus the delay; ‡ marks rows where it exceeds 1 ms at the 99th "
      "percentile: replies came late (requests sent in a burst queue up at the test host, and "
      "it shares the two cores with the measured program), which the error against the "
      "configured delay includes and the one at the device does not. Close: alt+F4 to "
      "the end of the "
      "process (window), destruction of the monitor (engine); (+N ms): begun N ms after the "
      "never answering targets' probes went out, so their workers wait for replies.\n");
  std::puts("Goals:");
  Goals(rows, largest);
  // The table stands, but a run whose own programs failed is not a measurement to rely on.
  int failed = 0;
  for (const TRow& row : rows) {
    if ((row.C.Program == "engine" || row.C.Program == "window") && row.F.ExitStatus != 0) {
      std::fprintf(stderr, "halvoro-bench report: %s ended with exit status %d\n",
                   row.C.Directory.c_str(), row.F.ExitStatus);
      ++failed;
    }
  }
  // The exit status is 1 when any engine or window case ended with a nonzero status, after the
  // whole report has been printed.
  return failed == 0 ? 0 : 1;
}
