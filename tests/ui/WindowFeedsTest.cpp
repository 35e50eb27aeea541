// What the window keeps beside its rows: every probe in the history beside hostconfig.json, the
// targets' states with their changes, and the metrics a real Prometheus scrapes from the endpoint
// that the settings file switches on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FeedServices.h"
#include "HistoryStore.h"
#include "PrivateNetwork.h"
#include "PrometheusServer.h"
#include "TestHost.h"
#include "WindowTestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEndpointPort = 9464;

class WindowFeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    SetPingGroupRange(true);
    window.SystemEcho = true;  // real probes: the figures Prometheus sees are the wire's
    hosts = TScrapedHosts::Play(host);
    window.WriteConfig(hosts.HostConfigJson());
  }

  TTestHost host;
  TScrapedHosts hosts;
  TWindowFixture window;
};

TEST_F(WindowFeeds, KeepsEveryProbeAndEveryChangeOfStateInTheHistory) {
  TForm1& form = window.Open();
  std::vector<TAlertEvent> changes;
  QObject::connect(&form, &TForm1::AlertStateChanged,
                   [&](const TAlertEvent& event) { changes.push_back(event); });
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form.AlertStates().State(hosts.Silent) == TAlertState::Down; }));
  ASSERT_NE(form.HistoryStore(), nullptr);
  EXPECT_EQ(form.HistoryPath().toStdString(), window.Directory.File("halvoro-history.db"));
  const bool told = std::any_of(changes.begin(), changes.end(), [&](const TAlertEvent& event) {
    return event.Key == hosts.Silent && event.NewState == TAlertState::Down &&
           event.Memo == "无应答" && event.Group == "测试";
  });
  EXPECT_TRUE(told) << "the window heard of the silent host's outage";
  window.Close();  // the history writes what is queued

  THistoryStore store(window.Directory.File("halvoro-history.db"));
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto samples = store.Samples(hosts.Twenty, now - 60'000'000, now + 1'000'000);
  ASSERT_GE(samples.size(), 3u);
  // To the microsecond from the kernel's stamp: the 20 ms host answers after 20 ms or later.
  EXPECT_GE(samples.back().RoundTripMicros.value_or(0), 20'000u);
  THistoryEventQuery query;
  query.Target = hosts.Silent;
  const auto events = store.Events(query);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().Event.NewState, AlertStateCode(TAlertState::Down));
}

// A history that cannot be written is said once; the rows go on probing meanwhile.
TEST_F(WindowFeeds, AHistoryThatCannotBeWrittenIsSaidOnceAndProbingGoesOn) {
  std::filesystem::create_directory(window.Directory.File("halvoro-history.db"));
  TForm1& form = window.Open();
  ASSERT_TRUE(
      TWindowFixture::ProcessEventsUntil([&] { return !window.Desktop.Messages.isEmpty(); }));
  ASSERT_TRUE(TWindowFixture::ProcessEventsUntil(
      [&] { return form.Monitor().GetStatistics(hosts.Twenty).Sent >= 5; }));
  TWindowFixture::ProcessEventsFor(1s);
  ASSERT_EQ(window.Desktop.Messages.size(), 1) << window.Desktop.Messages.join("\n").toStdString();
  EXPECT_TRUE(window.Desktop.Messages.front().startsWith(QStringLiteral("历史记录暂停：无法写入 ")))
      << window.Desktop.Messages.front().toStdString();
}

TEST_F(WindowFeeds, PrometheusScrapesTheWindowsEndpoint) {
  if (TPrometheusServer::Binary().empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") GTEST_FAIL() << "prometheus not found";
    GTEST_SKIP() << "prometheus not found (Debian package prometheus)";
  }
  window.WriteFile("halvoro.ini", "[metrics]\r\nenabled=1\r\nlisten=127.0.0.1:" +
                                      std::to_string(kEndpointPort) + "\r\n");
  TForm1& form = window.Open();
  ASSERT_EQ(form.Services().MetricsPort(), kEndpointPort);
  TPrometheusServer prometheus(window.Directory, kEndpointPort);
  ASSERT_TRUE(prometheus.Started());
  ExpectPrometheusSeesTheHosts(prometheus, hosts, [](std::chrono::milliseconds period) {
    TWindowFixture::ProcessEventsFor(period);
  });
}

}  // namespace
