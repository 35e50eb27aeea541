// The endpoint on cpp-httplib: its server parses the requests and writes the responses; this file
// only routes them and keeps the server's thread.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Gzip.h"
#include "ListenSocket.h"
#include "MetricsEndpoint.h"
#include "MetricsTexts.h"

namespace {

// Two server threads: Prometheus scrapes one request at a time, a second one keeps a slow client
// from holding up the next scrape, and more would only render more copies at once.
constexpr std::size_t kServerThreads = 2;
// A client has this long to send its request, and each wait for the rest of it or for room to
// write the answer is this long at most; they bound how long a stop can wait for a client.
constexpr time_t kRequestSeconds = 1;
constexpr time_t kWriteSeconds = 2;
// GET and HEAD carry no body; a request that sends one anyway need not be read at length.
constexpr std::size_t kMaxPayload = 64 * 1024;

void Refuse(const httplib::Request&, httplib::Response& response) {
  response.status = 405;
  response.set_header("Allow", "GET, HEAD");
}

void ServeScrape(const TMetricsRegistry& registry, const httplib::Request& request,
                 httplib::Response& response) {
  const TExpositionFormat format = NegotiateFormat(request.get_header_value("Accept"));
  std::string page = RenderScrape(registry, format);
  // The library compresses text/* itself but not OpenMetrics' type, which is what Prometheus asks
  // for: about 3.7 MB at 1000 targets, 25 times less as gzip.
  if (format == TExpositionFormat::OpenMetrics100 &&
      AcceptsGzip(request.get_header_value("Accept-Encoding"))) {
    page = Gzip(page);
    response.set_header("Content-Encoding", "gzip");
  }
  response.set_header("Vary", "Accept, Accept-Encoding");
  response.set_header("Content-Type", std::string(ContentType(format)));
  response.body = std::move(page);  // set_content would copy it
}

}  // namespace

class TMetricsEndpoint::TServer {
 public:
  explicit TServer(const TMetricsRegistry& registry) {
    FHttp.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    FHttp.set_socket_options(
        [](socket_t socket) { ConfigureListenSocket(static_cast<std::uintptr_t>(socket)); });
    FHttp.set_keep_alive_max_count(1);
    FHttp.set_keep_alive_timeout(kRequestSeconds);
    FHttp.set_read_timeout(kRequestSeconds, 0);
    FHttp.set_write_timeout(kWriteSeconds, 0);
    FHttp.set_payload_max_length(kMaxPayload);
    FHttp.Get("/metrics",
              [&registry](const httplib::Request& request, httplib::Response& response) {
                ServeScrape(registry, request, response);
              });
    FHttp.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(FrontPage()), "text/html; charset=utf-8");
    });
    FHttp.Post("/metrics", Refuse);
    FHttp.Put("/metrics", Refuse);
    FHttp.Patch("/metrics", Refuse);
    FHttp.Delete("/metrics", Refuse);
    FHttp.Options("/metrics", Refuse);
  }

  ~TServer() { Stop(); }

  // The port bound, or nothing.
  std::optional<uint16_t> Bind(const TListenAddress& address) {
    const int port = address.Port == 0
                         ? FHttp.bind_to_any_port(address.Host)
                         : (FHttp.bind_to_port(address.Host, address.Port) ? address.Port : -1);
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
  }

  void Serve() {
    FThread = std::thread([this] {
      FHttp.listen_after_bind();
      FListenReturned = true;
    });
    // The server's stop() acts only once it runs: until then a stop would be lost and the join
    // would wait for ever.
    while (!FHttp.is_running() && !FListenReturned) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  void Stop() {
    if (!FThread.joinable()) return;
    FHttp.stop();
    FThread.join();
  }

 private:
  httplib::Server FHttp;
  std::atomic<bool> FListenReturned{false};
  std::thread FThread;
};

TMetricsEndpoint::TMetricsEndpoint(const TMetricsRegistry& registry, TLineWriter report)
    : FRegistry(registry), FReport(std::move(report)) {}

TMetricsEndpoint::~TMetricsEndpoint() {
  Stop();
}

bool TMetricsEndpoint::Start(const TListenAddress& address) {
  if (FServer) return true;
  auto server = std::make_unique<TServer>(FRegistry);
  const std::optional<uint16_t> port = server->Bind(address);
  if (!port) {
    if (FReport) FReport(CannotListenLine(address));
    return false;
  }
  server->Serve();
  FAddress = {address.Host, *port};
  FServer = std::move(server);
  if (FReport) FReport(ListeningLine(FAddress));
  return true;
}

void TMetricsEndpoint::Stop() {
  if (!FServer) return;
  FServer->Stop();
  FServer.reset();
  if (FReport) FReport(StoppedLine(FAddress));
}

uint16_t TMetricsEndpoint::Port() const {
  return FServer ? FAddress.Port : 0;
}

bool TMetricsEndpoint::Available() {
  return true;
}
