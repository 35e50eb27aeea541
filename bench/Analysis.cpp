/*
 * Turns one benchmark case's recorded files into the figures the report shows. Analyse reads the
 * measurement's key=value file and the packet capture, whose echo requests and replies are matched
 * into per-target probes. Depending on the program measured, it also reads the engine's log, the
 * window's diagnostic lines or the anchor tool's output, each reduced to round trips tied to a
 * target and a probe number. Schedule compares send times with a fixed grid of deadlines, and
 * RoundTrips and MissedReplies compare the reported round trips with what the capture saw. Every
 * sample goes through Spread, which gives an empty optional for an empty sample.
 */
#include "Analysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "TargetPlan.h"

namespace {

// Converts nanosecond differences from the capture and the engine log into milliseconds.
constexpr double kNsPerMs = 1e6;
// The cast comes before the multiplication, so the product is formed in 64 bits.
constexpr int64_t kIntervalNs = static_cast<int64_t>(kIntervalMs) * 1'000'000;
// A probe due this close to the end of the run may still be on its way out: not yet counted.
constexpr int64_t kDueMarginNs = 100'000'000;
// Drift compares the mean error of this many probes at the start with as many at the end, so a
// target needs at least twice this many matched probes.
constexpr std::size_t kDriftProbes = 5;

// The requests to one target in the order they crossed the device, each with the time its reply
// crossed back (0 when none did).
struct TProbe {
  // Both are capture timestamps in nanoseconds; an Answered of 0 marks a request whose reply was
  // never matched.
  int64_t Sent = 0, Answered = 0;
};
using TProbes = std::unordered_map<std::string, std::vector<TProbe>>;

// A round-trip time as the program reported it: target, which of its probes, milliseconds.
struct TReported {
  // Probe is zero-based within that target's requests, in the order the capture or the program
  // counted them.
  std::size_t Target, Probe;
  double Ms;
};

// Every reader opens through here, so a missing file becomes a runtime_error that names the path.
std::ifstream Open(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing " + path);
  return in;
}

// Each capture line is a time, a kind ('q' for a request, anything else for a reply), an address,
// an identifier and a sequence. Requests are appended per address and remembered under (address,
// identifier, sequence); a reply fills in the Answered time of the open request with the same key
// and closes it. A reply with no open request is dropped, and a second request with the same key
// replaces the first in the open map, so the first is never answered. Reading stops at the first
// line that does not parse.
TProbes ReadCapture(const std::string& path) {
  std::ifstream in = Open(path);
  TProbes probes;
  std::map<std::tuple<std::string, unsigned, unsigned>, std::pair<std::string, std::size_t>> open;
  long long at;
  char kind;
  std::string address;
  unsigned identifier, sequence;
  while (in >> at >> kind >> address >> identifier >> sequence) {
    const auto key = std::make_tuple(address, identifier, sequence);
    auto& own = probes[address];
    if (kind == 'q') {
      open[key] = {address, own.size()};
      own.push_back({at, 0});
    } else if (const auto found = open.find(key); found != open.end()) {
      own[found->second.second].Answered = at;
      open.erase(found);
    }
  }
  return probes;
}

// A missing key throws, and std::stod throws on text that is not a number.
double Number(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end()) throw std::runtime_error("no " + key + " in the measurement");
  return std::stod(found->second);
}

const std::vector<TProbe>& ProbesOf(const TProbes& probes, const std::string& address) {
  // A static empty vector lets callers iterate over a target the capture never saw, and the
  // returned reference stays valid.
  static const std::vector<TProbe> none;
  const auto found = probes.find(address);
  return found == probes.end() ? none : found->second;
}

// Send time minus deadline of every probe, deadline k of a target being its anchor plus k
// intervals; probes are matched to deadlines in order, as a schedule that never skips sends them.
void Schedule(const std::vector<TBenchTarget>& targets, const TProbes& probes,
              const std::vector<int64_t>* anchors, int64_t endNs, TFigures& figures) {
  std::vector<double> errors[2], drifts[2];  // [answers]
  std::vector<double> answeringLater;        // from each target's second probe on
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::vector<TProbe>& sent = ProbesOf(probes, targets[i].Address);
    // Without add times, a target that sent nothing has no anchor and is left out entirely. With
    // add times, it still adds its due deadlines with nothing sent.
    if (!anchors && sent.empty()) continue;
    const int64_t anchor = anchors ? (*anchors)[i] : sent.front().Sent;
    const int64_t lastDue = endNs - kDueMarginNs;
    // Counts the deadlines at or before lastDue: if lastDue is exactly three intervals after the
    // anchor, due is 4 (deadlines 0 to 3); if lastDue is before the anchor, due is 0.
    const long long due = lastDue < anchor ? 0 : (lastDue - anchor) / kIntervalNs + 1;
    long long matched = 0;
    // Matches probes to deadlines in order and stops at the first probe sent at or after the end,
    // so Sent never exceeds Due for a target.
    while (matched < due && matched < static_cast<long long>(sent.size()) &&
           sent[static_cast<std::size_t>(matched)].Sent < endNs) {
      ++matched;
    }
    figures.Due += due;
    figures.Sent += matched;
    std::vector<double> own;
    for (long long k = 0; k < matched; ++k) {
      own.push_back(
          static_cast<double>(sent[static_cast<std::size_t>(k)].Sent - anchor - k * kIntervalNs) /
          kNsPerMs);
    }
    // The index selects the silent (0) or answering (1) sample. Drift is the mean of the last five
    // errors minus the mean of the first five, in milliseconds.
    const int answers = targets[i].Answers ? 1 : 0;
    errors[answers].insert(errors[answers].end(), own.begin(), own.end());
    if (answers && own.size() > 1)
      answeringLater.insert(answeringLater.end(), own.begin() + 1, own.end());
    if (own.size() >= 2 * kDriftProbes) {
      double first = 0, last = 0;
      for (std::size_t k = 0; k < kDriftProbes; ++k) {
        first += own[k];
        last += own[own.size() - 1 - k];
      }
      drifts[answers].push_back((last - first) / kDriftProbes);
    }
  }
  // Takes the two-element array by pointer and pools its silent and answering halves into one
  // sample.
  const auto both = [](const std::vector<double>* v) {
    std::vector<double> all = v[0];
    all.insert(all.end(), v[1].begin(), v[1].end());
    return Spread(std::move(all));
  };
  figures.Schedule = both(errors);
  figures.Drift = both(drifts);
  figures.ScheduleAnswering = Spread(errors[1]);
  figures.ScheduleAnsweringLater = Spread(answeringLater);
  figures.DriftAnswering = Spread(drifts[1]);
  figures.ScheduleSilent = Spread(errors[0]);
  figures.DriftSilent = Spread(drifts[0]);
}

// Reply minus request at the device, less the configured delay: how exactly the test host keeps
// its delays.
std::optional<TSpread> HostDelayErrors(const std::vector<TBenchTarget>& targets,
                                       const TProbes& probes) {
  std::vector<double> errors;
  for (const TBenchTarget& target : targets) {
    if (!target.Answers) continue;
    for (const TProbe& p : ProbesOf(probes, target.Address)) {
      if (p.Answered != 0) {
        // Includes every matched reply of an answering target, however late, unlike MissedReplies.
        errors.push_back(static_cast<double>(p.Answered - p.Sent) / kNsPerMs - target.DelayMs);
      }
    }
  }
  return Spread(errors);
}

void RoundTrips(const std::vector<TReported>& reported, const std::vector<TBenchTarget>& targets,
                const TProbes& probes, TFigures& figures) {
  std::vector<double> configured, device;
  for (const TReported& r : reported) {
    if (r.Target >= targets.size() || !targets[r.Target].Answers) continue;
    // The first figure needs only the configured delay. The second needs the captured request at
    // the same probe index to have a reply.
    configured.push_back(r.Ms - targets[r.Target].DelayMs);
    const std::vector<TProbe>& own = ProbesOf(probes, targets[r.Target].Address);
    if (r.Probe < own.size() && own[r.Probe].Answered != 0) {
      device.push_back(r.Ms -
                       static_cast<double>(own[r.Probe].Answered - own[r.Probe].Sent) / kNsPerMs);
    }
  }
  figures.RoundTrip = Spread(configured);
  figures.RoundTripAtDevice = Spread(device);
}

// Replies to answering targets that crossed the device within the timeout, and those of them the
// program never reported answered: a receive path that loses or misroutes replies shows here
// whatever the load. Replies in the last moments before the stop may still be on their way in.
void MissedReplies(const std::vector<TReported>& reported, const std::vector<TBenchTarget>& targets,
                   const TProbes& probes, int64_t endNs, TFigures& figures) {
  // For each target, marks which probe indices the program reported answered; the vector grows to
  // the highest index seen.
  std::vector<std::vector<bool>> seen(targets.size());
  for (const TReported& r : reported) {
    if (r.Target >= targets.size()) continue;
    std::vector<bool>& own = seen[r.Target];
    if (own.size() <= r.Probe) own.resize(r.Probe + 1);
    own[r.Probe] = true;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].Answers) continue;
    const std::vector<TProbe>& own = ProbesOf(probes, targets[i].Address);
    for (std::size_t k = 0; k < own.size(); ++k) {
      const TProbe& p = own[k];
      // Replies past the timeout, or in the last margin before the end, are not counted as replies
      // the program should have reported.
      if (p.Answered == 0 || p.Answered - p.Sent > int64_t{kTimeoutMs} * 1'000'000 ||
          p.Answered > endNs - kDueMarginNs) {
        continue;
      }
      ++figures.RepliesAtDevice;
      if (k >= seen[i].size() || !seen[i][k]) ++figures.RepliesMissed;
    }
  }
}

// engine.txt: the add times, the answered probes (a notification whose loss count stayed, the
// probe being the SENT-th), the stop.
std::vector<TReported> ReadEngine(const std::string& path, std::size_t targets,
                                  std::vector<int64_t>& added, int64_t& stopping,
                                  std::optional<int64_t>& stopTook) {
  std::ifstream in = Open(path);
  // An "n" line counts as an answered probe only when its loss count equals the previous one for
  // that target: sent 3, lost 1 after lost 1 gives probe index 2 with the last figure. The loss
  // count is updated either way.
  std::vector<int> lostBefore(targets, 0);
  std::vector<TReported> reported;
  added.assign(targets, 0);
  for (std::string kind; in >> kind;) {
    if (kind == "add") {
      std::size_t i;
      long long at;
      in >> i >> at;
      if (i < targets) added[i] = at;
    } else if (kind == "n") {
      long long at;
      std::size_t i;
      int sent, lost, last;
      in >> at >> i >> sent >> lost >> last;
      // A target index out of range or a sent count below 1 is skipped before the loss count is
      // stored.
      if (i >= targets || sent < 1) continue;
      if (lost == lostBefore[i])
        reported.push_back({i, static_cast<std::size_t>(sent - 1), 1.0 * last});
      lostBefore[i] = lost;
    } else if (kind == "stopping") {
      long long at;
      in >> at;
      stopping = at;
    } else if (kind == "stop_took") {
      long long took;
      in >> took;
      stopTook = took;
    }
  }
  return reported;
}

// The window's diagnostic lines: one outcome line per probe and target, in order; the answered
// ones carry the figure the row shows.
std::vector<TReported> ReadDiagnostics(
    const std::string& path, const std::unordered_map<std::string, std::size_t>& indexOf) {
  static const std::regex outcome(
      R"(^(?:Ping成功 (\S+) -> \S+ 延迟: (\d+)ms|IPv6 ping to (\S+) succeeded in (\d+)ms|Ping失败 (\S+) -> |IPv6 ping to (\S+) failed))");
  std::ifstream in = Open(path);
  std::vector<std::size_t> probesSeen(indexOf.size(), 0);
  std::vector<TReported> reported;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, m, outcome)) continue;
    // The success alternatives capture host and milliseconds; the failure alternatives capture
    // only a host, so the milliseconds text is empty.
    const std::string host = m[1].matched ? m[1] : m[3].matched ? m[3] : m[5].matched ? m[5] : m[6];
    const auto found = indexOf.find(host);
    if (found == indexOf.end()) continue;
    // Every outcome line advances the target's probe counter, so a failed probe still takes its
    // index and later successes keep their positions.
    const std::size_t probe = probesSeen[found->second]++;
    const std::string ms = m[2].matched ? m[2] : m[4];
    if (!ms.empty()) reported.push_back({found->second, probe, std::stod(ms)});
  }
  return reported;
}

// fping prints "ADDRESS : [PROBE], N bytes, MS ms (...)" per reply, ping "icmp_seq=N ... time=MS
// ms" with N counted from 1.
std::vector<TReported> ReadAnchorOutput(
    const std::string& path, bool fping,
    const std::unordered_map<std::string, std::size_t>& indexOf) {
  static const std::regex fpingLine(R"(^(\S+)\s+: \[(\d+)\], \d+ bytes, ([0-9.]+) ms)");
  static const std::regex pingLine(R"(icmp_seq=(\d+) .*time=([0-9.]+) ms)");
  std::ifstream in = Open(path);
  std::vector<TReported> reported;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (fping && std::regex_search(line, m, fpingLine)) {
      const auto found = indexOf.find(m[1]);
      if (found != indexOf.end()) {
        reported.push_back({found->second, std::stoul(m[2]), std::stod(m[3])});
      }
    } else if (!fping && std::regex_search(line, m, pingLine) && std::stoul(m[1]) >= 1) {
      // Plain ping measures a single target, so every line goes to target 0. Its sequence counted
      // from 1 becomes a zero-based probe, and a sequence of 0 is skipped.
      reported.push_back({0, std::stoul(m[1]) - 1, std::stod(m[2])});
    }
  }
  return reported;
}

}  // namespace

// Nearest-rank quantiles: rank q is the ceil(q·n)-th smallest. With 10 values the median is the
// 5th and P99 is the 10th, the maximum; with 200 values P99 is the 198th.
std::optional<TSpread> Spread(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const auto rank = [&](double q) {
    const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, k == 0 ? 0 : k - 1)];
  };
  return TSpread{rank(0.5), rank(0.99), values.back(), values.size()};
}

std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
  std::ifstream in = Open(path);
  std::map<std::string, std::string> values;
  // Splits at the first '=', so a value may itself contain '='. Lines without one are ignored, and
  // a repeated key keeps its last value.
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

TFigures Analyse(const std::string& run, const TCase& c) {
  const std::string dir = run + "/" + c.Directory + "/";
  const auto measured = ReadKeyValues(dir + "measure.txt");
  const auto targets = BenchTargets(c.Targets, c.Silent);
  std::unordered_map<std::string, std::size_t> indexOf;
  for (std::size_t i = 0; i < targets.size(); ++i) indexOf[targets[i].Address] = i;

  TFigures f;
  const double window = Number(measured, "window_s");
  f.CpuPerMinute = Number(measured, "cpu_s") / window * 60;
  f.MainThreadShare = Number(measured, "main_thread_cpu_s") / window;
  f.PeakMiB = Number(measured, "rss_peak_kib") / 1024;
  f.SteadyMiB = Number(measured, "rss_steady_kib") / 1024;
  f.Threads = static_cast<int>(Number(measured, "threads"));
  f.Fds = static_cast<int>(Number(measured, "fds"));
  // The stop phase and the exit status are present only for some cases and keep their defaults
  // when absent.
  if (measured.count("stop_phase_ms")) f.ClosePhaseMs = Number(measured, "stop_phase_ms");
  if (measured.count("exit_status"))
    f.ExitStatus = static_cast<int>(Number(measured, "exit_status"));

  const TProbes probes = ReadCapture(dir + "capture.txt");
  f.HostDelay = HostDelayErrors(targets, probes);

  std::vector<TReported> reported;
  // stop_ns is required even for the engine, whose own stop request time then replaces it as the
  // end.
  int64_t endNs = static_cast<int64_t>(Number(measured, "stop_ns"));
  if (c.Program == "engine") {
    std::vector<int64_t> added;
    int64_t stopping = 0;
    std::optional<int64_t> stopTook;
    reported = ReadEngine(dir + "engine.txt", targets.size(), added, stopping, stopTook);
    if (stopping == 0) throw std::runtime_error("the engine was not asked to stop in " + dir);
    endNs = stopping;
    if (stopTook) {
      f.CloseSeconds = static_cast<double>(*stopTook) / 1e9;
    } else {
      f.CloseLimit = Number(measured, "stop_timed_out_s");
    }
    // The engine's schedule is measured from each target's add time; the other programs leave no
    // add times, so the grid starts at each target's first captured probe.
    if (c.Targets > 0) Schedule(targets, probes, &added, endNs, f);
  } else {
    f.ScheduleFromFirstProbe = true;
    if (c.Targets > 0) Schedule(targets, probes, nullptr, endNs, f);
  }
  if (c.Program == "window") {
    reported = ReadDiagnostics(dir + "stderr.txt", indexOf);
    if (measured.count("stop_timed_out_s")) {
      f.CloseLimit = Number(measured, "stop_timed_out_s");
    } else {
      f.CloseSeconds = (Number(measured, "exit_ns") - Number(measured, "close_begin_ns")) / 1e9;
    }
    std::vector<double> clicks;
    std::istringstream list(measured.count("click_to_paint_s") ? measured.at("click_to_paint_s")
                                                               : "");
    for (std::string item; std::getline(list, item, ',');) {
      const double seconds = std::stod(item);
      if (seconds < 0) {
        ++f.ClicksWithoutPaint;
      } else {
        clicks.push_back(seconds * 1000);
      }
    }
    f.ClickToPaint = Spread(clicks);
  } else if (c.Program == "fping" || c.Program == "ping") {
    // Only the engine, the window, fping and ping produce reported round trips; any other program
    // leaves the list empty for the two comparisons below.
    reported = ReadAnchorOutput(dir + "stdout.txt", c.Program == "fping", indexOf);
  }
  RoundTrips(reported, targets, probes, f);
  MissedReplies(reported, targets, probes, endNs, f);
  return f;
}
