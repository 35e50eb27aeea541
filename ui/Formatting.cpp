/*
 * Turns latency statistics and times into the texts the list and history views show: a millisecond
 * count, a rounded loss percentage, average, minimum and maximum or "N/A" while nothing was
 * answered, and a local timestamp.
 */
#include "Formatting.h"

#include <QDateTime>
#include <cmath>

#include "PingStatistics.h"

QString MsText(qint64 milliseconds) {
  return QString::number(milliseconds) + QStringLiteral(" ms");
}

QString LossRateText(qint32 lost, qint32 sent) {
  if (sent == 0) return QStringLiteral("0%");
  // long double keeps the 64-bit mantissa the rounding of exact halves depends on; nearbyint
  // rounds half to even in the default rounding mode.
  const long double rate = static_cast<long double>(lost) / static_cast<long double>(sent) * 100.0L;
  // Example: 1 lost of 8 gives 12.5, which rounds to even as "12%"; 3 of 8 gives 37.5, shown as
  // "38%".
  return QString::number(static_cast<qint64>(std::nearbyint(rate))) + QLatin1Char('%');
}

namespace {
QString NotAvailable() {
  return QStringLiteral("N/A");
}
qint32 Received(const TPingStatistics& stats) {
  return stats.Sent - stats.Lost;
}
}  // namespace

QString AverageText(const TPingStatistics& stats) {
  const qint32 received = Received(stats);
  // The guard keeps the division away from zero; the integer division truncates, so 250 ms over 3
  // answers reads "83 ms".
  return received <= 0 ? NotAvailable() : MsText(stats.TotalLatency / received);
}

QString MinimumText(const TPingStatistics& stats) {
  return Received(stats) <= 0 ? NotAvailable() : MsText(stats.MinLatency);
}

QString MaximumText(const TPingStatistics& stats) {
  return Received(stats) <= 0 ? NotAvailable() : MsText(stats.MaxLatency);
}

QString LocalTimeText(qint64 utcMicros) {
  return QDateTime::fromMSecsSinceEpoch(utcMicros / 1000)
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
