#include "MetricsBenchHttp.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "MetricsEndpoint.h"

namespace {

using namespace std::chrono;

// Lists OpenMetrics first and the 0.0.4 text format at lower q weights, so the endpoint is asked
// for the format a Prometheus scrape prefers.
constexpr const char* kPrometheusAccept =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
    "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

void Scrape(uint16_t port, const char* name, const httplib::Headers& headers, int scrapes) {
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < scrapes; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_decompress(false);  // time the server, not this client's inflating
    const auto start = steady_clock::now();
    // The timed span covers connecting, sending and receiving the whole body.
    const auto response = client.Get("/metrics", headers);
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    // A missing or non-200 answer prints "failed" and ends this header set early, so no median is
    // printed for it.
    if (!response || response->status != 200) {
      std::printf("%-34s failed\n", name);
      return;
    }
    // Only the last body's size is kept, in the form it was sent, which is compressed when the
    // server answered with gzip.
    bytes = response->body.size();
  }
  // After sorting, index size/2 is the median. With 5 scrapes it is index 2, the third fastest;
  // with 4 it is index 2, the upper of the two middle values.
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %7.3f ms  max %7.3f ms  %zu bytes sent\n", name, ms[ms.size() / 2],
              ms.back(), bytes);
}

}  // namespace

void MeasureHttp(const TMetricsRegistry& registry, int scrapes) {
  TMetricsEndpoint endpoint(registry, nullptr);
  // Port 0 is requested, and every scrape connects to whatever Port() reports.
  if (!endpoint.Start({"127.0.0.1", 0})) {
    std::printf("http: the endpoint could not listen on 127.0.0.1\n");
    return;
  }
  Scrape(endpoint.Port(), "http: as Prometheus (OpenMetrics)",
         {{"Accept", kPrometheusAccept}, {"Accept-Encoding", "gzip"}}, scrapes);
  Scrape(endpoint.Port(), "http: text 0.0.4, gzip", {{"Accept-Encoding", "gzip"}}, scrapes);
  Scrape(endpoint.Port(), "http: text 0.0.4, plain", {}, scrapes);
  // Stop is timed on its own, after all three header sets.
  const auto start = steady_clock::now();
  endpoint.Stop();
  std::printf("%-34s %7.3f ms\n", "http: stop after the scrapes",
              duration<double, std::milli>(steady_clock::now() - start).count());
}
