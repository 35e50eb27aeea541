/*
 * Gives builds without an HTTP server a MeasureHttp that only prints that nothing was measured.
 */
#include <cstdio>

#include "MetricsBenchHttp.h"

void MeasureHttp(const TMetricsRegistry&, int) {
  std::printf("http: not measured, this build has no HTTP server\n");
}
