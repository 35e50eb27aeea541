#pragma once

#include <string>

class TStatisticsModel;

// The statistics list as CSV (UTF-8 with a byte-order mark): its first eleven columns (the
// delete column left out) under the captions of the list's header, each row's whole texts (the
// list shortens very long ones on screen), in the order the list shows the rows: group by group
// while groups are shown.
std::string StatisticsListCsv(const TStatisticsModel& model);
