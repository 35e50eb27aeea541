// The endpoint against what a plain socket or Prometheus' own checker does to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ICMPMonitor.h"
#include "MetricsEndpoint.h"
#include "MetricsRegistry.h"
#include "UniqueFd.h"

namespace {

using namespace std::chrono;

TUniqueFd ConnectTo(uint16_t port) {
  TUniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return TUniqueFd();
  }
  return socket;
}

// Clients that connect and then send nothing, or half a request, hold up a stop for about a second
// at most, not for ever. (How long exactly is measured by the benchmark; the bound here only
// catches a hang.)
class EndpointStop : public testing::TestWithParam<const char*> {};

TEST_P(EndpointStop, DoesNotWaitForASilentClient) {
  TMetricsRegistry registry;
  TMetricsEndpoint endpoint(registry, nullptr);
  ASSERT_TRUE(endpoint.Start({"127.0.0.1", 0}));
  const TUniqueFd silent = ConnectTo(endpoint.Port());
  ASSERT_TRUE(silent);
  const std::string sent = GetParam();
  ASSERT_EQ(send(silent.get(), sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  // Let the server take the connection from its backlog, so that the stop has a client to wait
  // for rather than one the kernel turns away.
  std::this_thread::sleep_for(milliseconds(200));
  const auto start = steady_clock::now();
  endpoint.Stop();
  EXPECT_LT(steady_clock::now() - start, seconds(20));
  // It may have answered the half request (400) first; then it hung up.
  const timeval wait{20, 0};
  setsockopt(silent.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = recv(silent.get(), buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_EQ(got, 0) << "the server hung up";
}

INSTANTIATE_TEST_SUITE_P(Clients, EndpointStop,
                         testing::Values("", "GET /metrics HTTP/1.1\r\nHost: x\r\n"));

// What Prometheus' own checker says about a real scrape of targets with awkward memos, in the
// text format (its parser reads no OpenMetrics; the end-to-end test has a server read that).
TEST(EndpointScrape, PassesPromtoolCheckMetrics) {
  const std::string promtool = HALVORO_PROMTOOL;
  if (promtool.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") GTEST_FAIL() << "promtool not found";
    GTEST_SKIP() << "promtool not found (Debian package prometheus)";
  }
  TMetricsRegistry registry;
  const char* memos[] = {"北京 \"总部\"", "C:\\路由器\\", "第一行\n第二行", "", "a\r\tb", "\xFF坏"};
  int n = 0;
  for (const char* memo : memos) {
    const std::string host = "host" + std::to_string(n++) + ".example";
    registry.AddTarget({host, "192.0.2." + std::to_string(n), memo, "组 \"" + host + "\""});
    TProbeResult probe;
    probe.Answered = n % 2 == 0;
    probe.RoundTripMicros = 1000u * n;
    registry.RecordProbe(host, probe);
    registry.SetState(host, TAlertState::Down);
  }
  TMetricsEndpoint endpoint(registry, nullptr);
  ASSERT_TRUE(endpoint.Start({"127.0.0.1", 0}));
  httplib::Client client("127.0.0.1", endpoint.Port());
  const auto response = client.Get("/metrics", {{"Accept", "text/plain;version=0.0.4"}});
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200);

  const std::string command = promtool + " check metrics 2>&1";
  FILE* check = popen(command.c_str(), "w");
  ASSERT_NE(check, nullptr);
  fwrite(response->body.data(), 1, response->body.size(), check);
  const int status = pclose(check);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "promtool check metrics found problems (printed above)";
}

}  // namespace
