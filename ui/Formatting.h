#pragma once

#include <QString>
#include <QtGlobal>

// A latency as the list shows it: "%d ms".
QString MsText(qint64 milliseconds);

// The loss rate as "%d%%": Lost / Sent x 100 in extended precision, rounded half to even.
// With nothing sent there is no rate; it reads "0%" like a new row.
QString LossRateText(qint32 lost, qint32 sent);

struct TPingStatistics;

// Average, minimum and maximum latency as "%d ms", or "N/A" while no answer is counted. The
// average is the total divided by the answers, truncated toward zero.
QString AverageText(const TPingStatistics& stats);
QString MinimumText(const TPingStatistics& stats);
QString MaximumText(const TPingStatistics& stats);

// A moment in local time, as the history window and the outage log show and export it:
// "2024-05-01 16:04:05".
QString LocalTimeText(qint64 utcMicros);
