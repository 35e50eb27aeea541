#pragma once

#include <string>
#include <vector>

#include "HistoryTypes.h"

class TIniFile;

// Section "history" of the settings file, beside the window's section "config":
//   rawhours=48    raw probes, in hours, 2 to 8760
//   minutedays=90  minute roll-ups, in days, 1 to 3650
//   houryears=5    hour roll-ups and events, in years of 365.25 days (rounded up to whole days,
//                  so five years keep 1827 days), 1 to 100
// A key that is missing takes its default quietly; one that is not a whole number in its range
// takes its default and gives a complaint. Minute roll-ups are kept at least as long as raw
// probes and hour roll-ups at least as long as minute ones: a shorter value is raised, with a
// complaint.
struct THistorySettings {
  THistoryRetention Retention;
  std::vector<std::string> Complaints;  // diagnostic lines, one per fault
};

THistorySettings ReadHistorySettings(const TIniFile& ini);
