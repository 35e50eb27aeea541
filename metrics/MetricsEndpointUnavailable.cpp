// The endpoint of a build without the HTTP library: it never listens, and says so.
#include "MetricsEndpoint.h"
#include "MetricsTexts.h"

class TMetricsEndpoint::TServer {};

TMetricsEndpoint::TMetricsEndpoint(const TMetricsRegistry& registry, TLineWriter report)
    : FRegistry(registry), FReport(std::move(report)) {}

TMetricsEndpoint::~TMetricsEndpoint() = default;

bool TMetricsEndpoint::Start(const TListenAddress&) {
  if (FReport) FReport(EndpointNotBuiltLine());
  return false;
}

void TMetricsEndpoint::Stop() {}

uint16_t TMetricsEndpoint::Port() const {
  return 0;
}

bool TMetricsEndpoint::Available() {
  return false;
}
