// The HTTP endpoint on loopback, through a real HTTP client: routes, methods, formats by Accept,
// a port in use, and switching it off.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ICMPMonitor.h"
#include "MetricsEndpoint.h"
#include "MetricsRegistry.h"
#include "MetricsTexts.h"

namespace {

// An Accept list that ranks OpenMetrics 1.0.0 highest, then OpenMetrics 0.0.1 at q=0.75, the text
// format 0.0.4 at q=0.5 and anything else at q=0.1. The tests expect the endpoint to answer it
// with OpenMetrics 1.0.0, which ends in "# EOF".
constexpr const char* kPrometheusAccept =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
    "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

// Each test gets a registry holding one answered probe and an endpoint already started on
// loopback. Members are built in declaration order, so the registry, lock and lines exist before
// the endpoint is built with them.
class Endpoint : public testing::Test {
 protected:
  void SetUp() override {
    // The memo holds quotes and a newline, so the scrape must escape them:
    // ServesTheTextFormatByDefault looks for \" and \n in the label value.
    registry.AddTarget({"gw.example", "192.0.2.1", "网关 \"主\"\n二楼", "总部"});
    TProbeResult probe;
    probe.Answered = true;
    // One answered probe of 20000 µs (20 ms), which makes smokeping_requests_total read 1 for this
    // target.
    probe.RoundTripMicros = 20000;
    registry.RecordProbe("gw.example", probe);
    // Port 0 lets the kernel pick a free port; Port() then reports the real one, so it must not be
    // 0.
    ASSERT_TRUE(endpoint.Start({"127.0.0.1", 0}));
    ASSERT_NE(endpoint.Port(), 0);
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", endpoint.Port());
    // A 10 s read limit makes a stalled response fail the test instead of hanging it.
    client.set_read_timeout(10, 0);
    return client;
  }

  // Lines are appended under linesLock, and SaysWhereItListensAndWhenItStops takes the same lock
  // before it reads them.
  TLineWriter Writer() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> hold(linesLock);
      lines.emplace_back(line);
    };
  }

  TMetricsRegistry registry;
  std::mutex linesLock;
  std::vector<std::string> lines;
  TMetricsEndpoint endpoint{registry, Writer()};
};

TEST_F(Endpoint, ServesTheTextFormatByDefault) {
  auto client = Client();
  const auto response = client.Get("/metrics");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Expected escaping of the memo: each quote becomes \" and the newline becomes the two
  // characters \n.
  EXPECT_NE(response->body.find("smokeping_requests_total{host=\"gw.example\",ip=\"192.0.2.1\","
                                "memo=\"网关 \\\"主\\\"\\n二楼\",group=\"总部\"} 1\n"),
            std::string::npos);
  EXPECT_NE(response->body.find("\nprocess_resident_memory_bytes "), std::string::npos);
  // The text format has no "# EOF" terminator; only OpenMetrics ends with one.
  EXPECT_EQ(response->body.find("# EOF"), std::string::npos);
}

TEST_F(Endpoint, ServesOpenMetricsToPrometheus) {
  auto client = Client();
  const auto response = client.Get("/metrics", {{"Accept", kPrometheusAccept}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_NE(response->body.find("# TYPE smokeping_requests counter\n"), std::string::npos);
  // Guards the substr below, which reads the last 6 bytes.
  ASSERT_GE(response->body.size(), 6u);
  EXPECT_EQ(response->body.substr(response->body.size() - 6), "# EOF\n");
}

TEST_F(Endpoint, HeadHasTheHeadersWithoutTheBody) {
  auto client = Client();
  const auto response = client.Head("/metrics", {{"Accept", kPrometheusAccept}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  // HEAD negotiates the same format as GET but carries no body.
  EXPECT_TRUE(response->body.empty());
}

TEST_F(Endpoint, OtherMethodsAreRefused) {
  auto client = Client();
  // POST, PUT and DELETE each get 405 with an Allow header naming only GET and HEAD.
  for (const auto& response :
       {client.Post("/metrics", "x", "text/plain"), client.Put("/metrics", "x", "text/plain"),
        client.Delete("/metrics")}) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
    EXPECT_EQ(response->get_header_value("Allow"), "GET, HEAD");
  }
}

TEST_F(Endpoint, FrontPageLinksTheMetricsAndNothingElseIsThere) {
  auto client = Client();
  const auto front = client.Get("/");
  ASSERT_TRUE(front);
  EXPECT_EQ(front->status, 200);
  EXPECT_EQ(front->body, FrontPage());
  // Near misses of /metrics (a trailing slash or a suffix) and an escaping path all get 404, not
  // the page.
  for (const char* path : {"/metrics/", "/metricsx", "/favicon.ico", "/../etc/passwd"}) {
    const auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 404) << path;
  }
}

// A second program on the same port is told once, and the first keeps serving.
TEST_F(Endpoint, APortInUseIsReportedOnce) {
  std::vector<std::string> secondLines;
  // A second endpoint on the same registry, with its own line collector, so its report is kept
  // apart from the fixture's.
  TMetricsEndpoint second(registry, [&](std::string_view line) { secondLines.emplace_back(line); });
  const TListenAddress taken{"127.0.0.1", endpoint.Port()};
  // The fixture's endpoint already holds this port, so Start fails, Port() stays 0 and exactly one
  // CannotListenLine is written.
  EXPECT_FALSE(second.Start(taken));
  EXPECT_EQ(second.Port(), 0);
  ASSERT_EQ(secondLines.size(), 1u);
  EXPECT_EQ(secondLines[0], CannotListenLine(taken));
  auto client = Client();
  const auto response = client.Get("/metrics");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(Endpoint, SaysWhereItListensAndWhenItStops) {
  const TListenAddress served{"127.0.0.1", endpoint.Port()};
  // Starting an endpoint that already serves still returns true, but it writes no second Listening
  // line, as the comparison below shows.
  EXPECT_TRUE(endpoint.Start({"127.0.0.1", 0})) << "serving already";
  endpoint.Stop();
  // A second Stop is harmless and writes no second Stopped line.
  endpoint.Stop();
  EXPECT_EQ(endpoint.Port(), 0);
  std::lock_guard<std::mutex> hold(linesLock);
  EXPECT_EQ(lines, (std::vector<std::string>{ListeningLine(served), StoppedLine(served)}));
}

TEST_F(Endpoint, NothingAnswersAfterAStop) {
  const uint16_t port = endpoint.Port();
  endpoint.Stop();
  httplib::Client client("127.0.0.1", port);
  // A short connection limit, so a port with nothing behind it fails quickly instead of waiting.
  client.set_connection_timeout(2, 0);
  EXPECT_FALSE(client.Get("/metrics"));
}

// Clients scraping as fast as they can while the endpoint stops: the stop ends, and every scrape
// either got a whole page or no answer.
TEST_F(Endpoint, StopsWhileBeingScraped) {
  std::atomic<bool> done{false};
  std::atomic<int> pages{0}, broken{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    // The port is copied into each client thread because Port() reads 0 once the endpoint has
    // stopped.
    clients.emplace_back([&, port = endpoint.Port()] {
      while (!done.load()) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(1, 0);
        const auto response = client.Get("/metrics", {{"Accept", kPrometheusAccept}});
        // No answer at all is allowed while stopping; only a reply that is not 200 or lacks the
        // closing "# EOF" counts as broken.
        if (!response) continue;
        if (response->status == 200 && response->body.ends_with("# EOF\n")) {
          ++pages;
        } else {
          ++broken;
        }
      }
    });
  }
  // Waits for 20 whole pages, or at most 30 s, so the stop comes while clients are still scraping
  // hard.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pages.load() < 20 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  EXPECT_GE(pages.load(), 20);
  endpoint.Stop();
  // done is set only after Stop returns, so the clients keep hitting the endpoint during the whole
  // stop.
  done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(broken.load(), 0);
}

struct TCompressionCase {
  const char* Name;
  const char* Accept;
  const char* AcceptEncoding;
  const char* ContentEncoding;  // what the response says
};

// Makes gtest print the case by its Name instead of its raw bytes.
void PrintTo(const TCompressionCase& c, std::ostream* out) {
  *out << c.Name;
}

class Compression : public Endpoint, public testing::WithParamInterface<TCompressionCase> {};

// Compressed or not, the page arrives whole.
TEST_P(Compression, AsTheClientAccepts) {
  const TCompressionCase& c = GetParam();
  httplib::Client raw("127.0.0.1", endpoint.Port());
  // This client leaves the body compressed, so the test can read Content-Encoding and the
  // compressed size; the client built below inflates it.
  raw.set_decompress(false);
  const auto compressed =
      raw.Get("/metrics", {{"Accept", c.Accept}, {"Accept-Encoding", c.AcceptEncoding}});
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->get_header_value("Content-Encoding"), c.ContentEncoding);

  auto client = Client();  // inflates what it gets
  const auto page =
      client.Get("/metrics", {{"Accept", c.Accept}, {"Accept-Encoding", c.AcceptEncoding}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("smokeping_requests_total{host=\"gw.example\""), std::string::npos);
  EXPECT_NE(page->body.find("\nprocess_start_time_seconds "), std::string::npos);
  if (std::string(c.Accept) == kPrometheusAccept) {
    EXPECT_TRUE(page->body.ends_with("# EOF\n"));
  }
  if (std::string(c.ContentEncoding) == "gzip") {
    // A gzip body must be under half the inflated page, e.g. a 10 KB page must arrive in under 5
    // KB.
    EXPECT_LT(compressed->body.size() * 2, page->body.size());
  }
}

// gzip is chosen when listed with any weight above 0, in any letter case, or reached through "*".
// "gzip;q=0" refuses it even when "*" follows, and an unreadable weight leaves the page
// uncompressed.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Compression,
    testing::Values(
        TCompressionCase{"OpenMetricsGzip", kPrometheusAccept, "gzip", "gzip"},
        TCompressionCase{"OpenMetricsGzipAmongOthers", kPrometheusAccept, "deflate, GZIP;q=0.5",
                         "gzip"},
        TCompressionCase{"OpenMetricsAnyCoding", kPrometheusAccept, "*", "gzip"},
        TCompressionCase{"OpenMetricsIdentity", kPrometheusAccept, "identity", ""},
        TCompressionCase{"OpenMetricsGzipRefused", kPrometheusAccept, "gzip;q=0, *", ""},
        TCompressionCase{"OpenMetricsWeightUnreadable", kPrometheusAccept, "gzip;q=x", ""},
        // The HTTP library compresses text itself.
        TCompressionCase{"TextGzip", "text/plain", "gzip", "gzip"},
        TCompressionCase{"TextIdentity", "text/plain", "identity", ""}),
    [](const testing::TestParamInfo<TCompressionCase>& info) {
      // The case names become the test names.
      return std::string(info.param.Name);
    });

TEST(EndpointSettings, NothingListensUnlessEnabled) {
  TMetricsRegistry registry;
  std::vector<std::string> lines;
  TMetricsSettings settings;
  settings.Listen = {"127.0.0.1", 0};
  // Only Listen is set and Enabled keeps its default, so nothing starts: the result is nullptr and
  // no line is written.
  EXPECT_EQ(StartMetricsEndpoint(settings, registry,
                                 [&](std::string_view line) { lines.emplace_back(line); }),
            nullptr);
  EXPECT_TRUE(lines.empty());

  settings.Enabled = true;
  // A null line writer is accepted; the endpoint then reports nothing.
  const auto endpoint = StartMetricsEndpoint(settings, registry, nullptr);
  ASSERT_NE(endpoint, nullptr);
  httplib::Client client("127.0.0.1", endpoint->Port());
  const auto response = client.Get("/metrics");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST(EndpointSettings, ListensOnIPv6Loopback) {
  TMetricsRegistry registry;
  TMetricsEndpoint endpoint(registry, nullptr);
  // An IPv6 literal listens like an IPv4 one, again with port 0 picked by the kernel.
  ASSERT_TRUE(endpoint.Start({"::1", 0}));
  httplib::Client client("::1", endpoint.Port());
  const auto response = client.Get("/metrics");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
}

TEST(EndpointSettings, AnAddressNotOfThisHostIsReported) {
  TMetricsRegistry registry;
  std::vector<std::string> lines;
  TMetricsSettings settings{true, {"192.0.2.123", 9464}};  // documentation range: never local
  // Binding fails, so StartMetricsEndpoint returns nullptr and writes exactly one CannotListenLine
  // for the requested address.
  EXPECT_EQ(StartMetricsEndpoint(settings, registry,
                                 [&](std::string_view line) { lines.emplace_back(line); }),
            nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{CannotListenLine(settings.Listen)});
}

}  // namespace
