#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Exposition.h"
#include "MetricsSettings.h"

class TMetricsRegistry;

// The scrape's text: the registry's figures and the process's own, in the format asked for.
std::string RenderScrape(const TMetricsRegistry& registry, TExpositionFormat format);

// Serves RenderScrape over HTTP: GET and HEAD on "/metrics" (the format chosen by the Accept
// header), a small page on "/", 405 for other methods on "/metrics", 404 elsewhere. The server's
// own threads (two) render the scrapes; the feeding thread never waits for them. Each connection
// serves one request and is closed, so no idle connection holds up a stop.
class TMetricsEndpoint {
 public:
  // `registry` must outlive the endpoint; `report` gets the diagnostic lines.
  TMetricsEndpoint(const TMetricsRegistry& registry, TLineWriter report);
  ~TMetricsEndpoint();  // stops
  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // Binds the address (port 0: any free one) and starts serving; false, with one line to
  // `report`, when the address cannot be bound (in use, not this host's, or a build without the
  // HTTP server). Starting an endpoint that serves already changes nothing and returns true.
  bool Start(const TListenAddress& address);
  // Stops listening and waits for the requests being served: at once when none is, at most about
  // a second for a client that connected and sent nothing.
  void Stop();
  // The port served, 0 when not serving.
  uint16_t Port() const;

  // False in a build without the HTTP library: Start then always refuses.
  static bool Available();

 private:
  class TServer;

  const TMetricsRegistry& FRegistry;
  TLineWriter FReport;
  std::unique_ptr<TServer> FServer;
  TListenAddress FAddress;  // what is served, the port bound included
};

// The endpoint the settings ask for, serving already: none when they leave it off (then nothing
// listens) or when it cannot listen (reported once through `report`).
std::unique_ptr<TMetricsEndpoint> StartMetricsEndpoint(const TMetricsSettings& settings,
                                                       const TMetricsRegistry& registry,
                                                       TLineWriter report);
