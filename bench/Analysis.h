#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// One case of a run as bench/run.sh lists it in cases.txt: its directory, the program measured
// ("engine", "window", "fping" or "ping"), the socket kind, the target count, and whether the
// targets never answer.
struct TCase {
  std::string Directory, Program, Sockets;
  int Targets = 0;
  bool Silent = false;
};

// Median, a high percentile and the maximum of a sample.
struct TSpread {
  double Median = 0, P99 = 0, Max = 0;
  std::size_t Count = 0;
};
std::optional<TSpread> Spread(std::vector<double> values);

// What the report shows of one case; an empty optional is a figure that does not apply.
struct TFigures {
  double CpuPerMinute = 0, MainThreadShare = 0;  // CPU seconds per minute; fraction of a core
  double PeakMiB = 0, SteadyMiB = 0;
  int Threads = 0, Fds = 0;
  std::optional<TSpread> Schedule, Drift, HostDelay, ClickToPaint;
  // The same two for the targets that answer and those that never do (whose probes wait the
  // whole timeout, as long as the interval).
  std::optional<TSpread> ScheduleAnswering, DriftAnswering, ScheduleSilent, DriftSilent;
  // The answering targets' from their second probe on: the first goes out while the others are
  // still being started.
  std::optional<TSpread> ScheduleAnsweringLater;
  // The round-trip time the program reports minus the test host's configured delay, and minus
  // the time the reply actually took at the device (which leaves out a late test host).
  std::optional<TSpread> RoundTrip, RoundTripAtDevice;
  bool ScheduleFromFirstProbe = false;  // deadlines counted from the first probe seen
  long long Due = 0, Sent = 0;
  // Replies of answering targets that crossed the device in time, and those the program did not
  // report answered.
  long long RepliesAtDevice = 0, RepliesMissed = 0;
  int ClicksWithoutPaint = 0;
  std::optional<double> CloseSeconds;
  std::optional<double> CloseLimit;  // not closed within this many seconds: killed
  std::optional<double> ClosePhaseMs;
  int ExitStatus = 0;  // how long after the probes went out the close began
};

// Reads a case's files under `run` and works out its figures; std::runtime_error names what is
// missing.
TFigures Analyse(const std::string& run, const TCase& c);

// "key=value" lines.
std::map<std::string, std::string> ReadKeyValues(const std::string& path);
