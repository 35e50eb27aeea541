/*
 * Ties the registry to the exposition: a scrape renders the registry's current targets with
 * freshly read process figures, and the endpoint runs only when it is enabled and Start succeeds.
 */
#include "MetricsEndpoint.h"

#include "MetricsRegistry.h"
#include "ProcessFigures.h"

std::string RenderScrape(const TMetricsRegistry& registry, TExpositionFormat format) {
  return RenderExposition(registry.Collect(), ReadProcessFigures(), format);
}

std::unique_ptr<TMetricsEndpoint> StartMetricsEndpoint(const TMetricsSettings& settings,
                                                       const TMetricsRegistry& registry,
                                                       TLineWriter report) {
  // A disabled endpoint and one whose Start fails both give nullptr, and a failed one is destroyed
  // here.
  if (!settings.Enabled) return nullptr;
  auto endpoint = std::make_unique<TMetricsEndpoint>(registry, std::move(report));
  if (!endpoint->Start(settings.Listen)) return nullptr;
  return endpoint;
}
