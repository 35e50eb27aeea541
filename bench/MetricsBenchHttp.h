#pragma once

class TMetricsRegistry;

// Whole scrapes of the registry through the endpoint on loopback, and the endpoint's stop; in a
// build without the HTTP library it says so instead.
void MeasureHttp(const TMetricsRegistry& registry, int scrapes);
