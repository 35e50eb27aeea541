// End to end: the engine probes pretend hosts in the private network, the alerts decide their
// states, the endpoint serves both, and a real Prometheus server (Debian's) scrapes it every
// second. What Prometheus then answers through its HTTP API is what a user's dashboard and alert
// rules would see. Everything listens on this namespace's own loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlertTracker.h"
#include "Diagnostics.h"
#include "ICMPMonitor.h"
#include "JsonReader.h"
#include "JsonValue.h"
#include "MetricsEndpoint.h"
#include "MetricsRegistry.h"
#include "PrivateNetwork.h"
#include "Synchronizer.h"
#include "TempDirectory.h"
#include "TestHost.h"

extern char** environ;

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr uint16_t kPrometheusPort = 9090;
constexpr uint16_t kEndpointPort = 9464;

// One sample of an instant query: its labels and value.
struct Sample {
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Debian's Prometheus as a child process with a throwaway data directory, scraping the endpoint
// every second; stopped (SIGTERM, then SIGKILL) on destruction.
class PrometheusServer {
 public:
  PrometheusServer(const std::string& binary, const TTempDirectory& directory) {
    const std::string config = directory.File("prometheus.yml");
    std::ofstream(config) << "global:\n"
                             "  scrape_interval: 1s\n"
                             "  scrape_timeout: 1s\n"
                             "  evaluation_interval: 1s\n"
                             "scrape_configs:\n"
                             "  - job_name: halvoro\n"
                             "    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << kEndpointPort << "']\n";
    const std::vector<std::string> argv = {
        binary, "--config.file=" + config, "--storage.tsdb.path=" + directory.File("data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort), "--log.level=warn"};
    log_ = directory.File("prometheus.log");
    Spawn(argv);
  }

  ~PrometheusServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto giveUp = steady_clock::now() + 10s;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (steady_clock::now() > giveUp) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  bool started() const { return pid_ > 0; }
  std::string Log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool Ready() const {
    httplib::Client client("127.0.0.1", kPrometheusPort);
    client.set_connection_timeout(1, 0);
    const auto response = client.Get("/-/ready");
    return response && response->status == 200;
  }

  // The instant vector of `query` now, or nothing when the query failed.
  std::optional<std::vector<Sample>> Query(const std::string& query) const {
    httplib::Client client("127.0.0.1", kPrometheusPort);
    client.set_read_timeout(10, 0);
    const auto response = client.Post("/api/v1/query", httplib::Params{{"query", query}});
    if (!response || response->status != 200) return std::nullopt;
    const std::optional<TJsonValue> json = ParseJson(response->body);
    if (!json) return std::nullopt;
    const TJsonValue* data = json->Find("data");
    const TJsonValue* result = data != nullptr ? data->Find("result") : nullptr;
    if (result == nullptr || !result->IsArray()) return std::nullopt;
    std::vector<Sample> samples;
    for (const TJsonValue& element : result->Elements()) {
      Sample sample;
      if (const TJsonValue* metric = element.Find("metric")) {
        for (const TJsonMember& label : metric->Members()) {
          sample.labels[label.Key] = label.Value.Text();
        }
      }
      const TJsonValue* value = element.Find("value");
      if (value == nullptr || value->Elements().size() != 2) return std::nullopt;
      sample.value = std::strtod(value->Elements()[1].Text().c_str(), nullptr);
      samples.push_back(std::move(sample));
    }
    return samples;
  }

  // The single value of `query`, or nothing.
  std::optional<double> Scalar(const std::string& query) const {
    const auto samples = Query(query);
    if (!samples || samples->size() != 1) return std::nullopt;
    return samples->front().value;
  }

 private:
  void Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  pid_t pid_ = -1;
  std::string log_;
};

// The chain a program builds: every counted probe goes to the alerts and to the registry, every
// change of state to the registry. The test thread is the UI thread.
class ProbingProgram {
 public:
  ProbingProgram()
      : quiet_(SetDiagnosticSink([](std::string_view) {})),
        tracker_(
            {},
            [this](const TAlertEvent& event) { registry_.SetState(event.Key, event.NewState); }),
        monitor_(ui_) {
    monitor_.SetOnProbeResult([this](TICMPMonitor*, const std::string& host, const std::string&,
                                     const TPingStatistics&, const TProbeResult& probe) {
      registry_.RecordProbe(host, probe);
      tracker_.Probe(
          host, {probe.SentAt, probe.Answered ? std::optional(microseconds(probe.RoundTripMicros))
                                              : std::nullopt});
    });
  }

  void Add(const std::string& host, const std::string& memo, const std::string& group) {
    registry_.AddTarget({host, host, memo, group});
    tracker_.AddTarget(host, {memo, group, false});
    // Every 100 ms. A lost probe takes its 300 ms, so the lossy and the silent target probe back
    // to back; the timeout leaves answers a loaded machine delays room to count as answers.
    monitor_.AddTarget(host, 100, 300, memo);
  }

  // Delivers notifications for a while, as the UI thread's event loop does.
  void Run(milliseconds period) {
    ui_.ServiceUntil([] { return false; }, steady_clock::now() + period);
  }

  const TMetricsRegistry& registry() const { return registry_; }

 private:
  // The probes' diagnostic lines would only flood the test's output.
  struct TQuiet {
    explicit TQuiet(TDiagnosticSink previous) : Previous(std::move(previous)) {}
    ~TQuiet() { SetDiagnosticSink(std::move(Previous)); }
    TDiagnosticSink Previous;
  } quiet_;
  TSynchronizer ui_;
  TMetricsRegistry registry_;
  TAlertTracker tracker_;
  TICMPMonitor monitor_;  // last: stopped first, while the rest still takes its notifications
};

std::string Selector(const std::string& host) {
  return "{job=\"halvoro\",host=\"" + host + "\"}";
}

TEST(PrometheusEndToEnd, SeesLossStatesAndRoundTripsAsTheHostsBehave) {
  REQUIRE_PRIVATE_NETWORK();
  const std::string binary = HALVORO_PROMETHEUS;
  if (binary.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") GTEST_FAIL() << "prometheus not found";
    GTEST_SKIP() << "prometheus not found (Debian package prometheus)";
  }
  SetPingGroupRange(true);
  TestHost host;
  const std::string twenty = TestHost::V4(2), everyOther = TestHost::V4(3),
                    silent = TestHost::V4(4), awkward = TestHost::V6(5);
  host.Answer(twenty, 20ms);
  host.AnswerOneIn(everyOther, 2, 1ms);
  host.Drop(silent);
  host.Answer(awkward, 1ms);
  const std::string awkwardMemo = "机房 \"A\\B\"\n二楼 \xF0\x9F\x93\xA1";

  ProbingProgram program;
  TMetricsEndpoint endpoint(program.registry(), nullptr);
  ASSERT_TRUE(endpoint.Start({"127.0.0.1", kEndpointPort}));
  TTempDirectory directory;
  PrometheusServer prometheus(binary, directory);
  ASSERT_TRUE(prometheus.started());

  program.Add(twenty, "二十毫秒", "测试");
  program.Add(everyOther, "隔一丢一", "测试");
  program.Add(silent, "无应答", "测试");
  program.Add(awkward, awkwardMemo, "组 \"\\\"");

  // Scrapes once a second: wait until Prometheus holds most of the last 12 seconds' scrapes for
  // every target (on a loaded machine a scrape may miss its one-second timeout now and then).
  const auto giveUp = steady_clock::now() + 90s;
  std::optional<double> series;
  while (steady_clock::now() < giveUp) {
    program.Run(1s);
    series =
        prometheus.Scalar("min(count_over_time(smokeping_requests_total{job=\"halvoro\"}[12s]))");
    if (series && *series >= 10) break;
  }
  ASSERT_TRUE(series && *series >= 10) << prometheus.Log();
  // The OpenMetrics page parsed, the awkward labels included: had it not, no scrape would be up.
  EXPECT_EQ(prometheus.Scalar("max_over_time(up{job=\"halvoro\"}[12s])"), 1.0) << prometheus.Log();

  const std::string window = "[10s]";
  const auto loss = prometheus.Scalar(
      "1 - increase(smokeping_responses_total" + Selector(everyOther) + window +
      ") / increase(smokeping_requests_total" + Selector(everyOther) + window + ")");
  ASSERT_TRUE(loss);
  EXPECT_NEAR(*loss, 0.5, 0.05);
  const auto histogramLoss = prometheus.Scalar(
      "1 - increase(smokeping_response_duration_seconds_count" + Selector(everyOther) + window +
      ") / increase(smokeping_requests_total" + Selector(everyOther) + window + ")");
  ASSERT_TRUE(histogramLoss);
  EXPECT_NEAR(*histogramLoss, 0.5, 0.05);

  EXPECT_EQ(prometheus.Scalar("halvoro_target_state" + Selector(silent)), 4.0) << "中断";
  EXPECT_EQ(prometheus.Scalar("halvoro_target_state" + Selector(twenty)), 1.0) << "正常";
  EXPECT_EQ(prometheus.Scalar("halvoro_target_state" + Selector(everyOther)), 3.0) << "丢包高";
  EXPECT_EQ(
      prometheus.Scalar("increase(smokeping_responses_total" + Selector(silent) + window + ")"),
      0.0);

  // The median of the 20 ms host lies in the bucket that holds 20 ms: (12.8 ms, 25.6 ms].
  const auto median =
      prometheus.Scalar("histogram_quantile(0.5, rate(smokeping_response_duration_seconds_bucket" +
                        Selector(twenty) + window + "))");
  ASSERT_TRUE(median);
  std::printf("loss %g / %g, median %g s\n", *loss, *histogramLoss, *median);
  EXPECT_GT(*median, 0.0128);
  EXPECT_LE(*median, 0.0256);

  // The awkward memo and group come back exactly as they were given.
  const auto labelled = prometheus.Query("smokeping_requests_total" + Selector(awkward));
  ASSERT_TRUE(labelled);
  ASSERT_EQ(labelled->size(), 1u);
  EXPECT_EQ(labelled->front().labels.at("memo"), awkwardMemo);
  EXPECT_EQ(labelled->front().labels.at("group"), "组 \"\\\"");
  EXPECT_EQ(labelled->front().labels.at("ip"), awkward);

  // The process's own figures arrive too.
  EXPECT_TRUE(prometheus.Scalar("process_resident_memory_bytes{job=\"halvoro\"} > 0"));
  EXPECT_TRUE(prometheus.Scalar("rate(process_cpu_seconds_total{job=\"halvoro\"}[10s]) >= 0"));
}

}  // namespace
