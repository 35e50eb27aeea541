#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "HistoryTypes.h"

// The percentile of sorted values by linear interpolation between the closest ranks (the
// definition of numpy's default and of spreadsheets' PERCENTILE.INC): h = (n - 1)·q, the value is
// x[⌊h⌋] + (h - ⌊h⌋)·(x[⌊h⌋ + 1] - x[⌊h⌋]). `q` in [0, 1]; `sorted` not empty.
double InterpolatedPercentile(std::span<const uint32_t> sorted, double q);

// The roll-up of `samples` (in time order, all inside [start, start + span)), exact in every
// field. Sent is 0 for no samples.
THistoryRollup BuildRollup(std::span<const THistorySample> samples, int64_t start, int64_t span);

// One roll-up per period of `span` that holds samples, oldest first; `samples` in time order.
std::vector<THistoryRollup> BuildRollups(std::span<const THistorySample> samples, int64_t span);
