// The files in contrib/ against what the endpoint really exports: every metric their queries name
// is one a scrape has, and every query of the dashboard is PromQL that Prometheus accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Exposition.h"
#include "JsonReader.h"
#include "JsonValue.h"
#include "TempDirectory.h"

namespace {

const std::string kDashboard = HALVORO_SOURCE_DIR "/contrib/grafana/halvoro-dashboard.json";
const std::string kRules = HALVORO_SOURCE_DIR "/contrib/prometheus/halvoro-rules.yml";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the samples a scrape with one target and every process figure holds.
std::set<std::string> ExportedNames() {
  TTargetSample target;
  target.Labels = RenderLabels({"h", "192.0.2.1", "m", "g"});
  const TProcessFigures process{1.0, 1, 1, 1, 1, 1.0};
  const std::string page = RenderExposition({target}, process, TExpositionFormat::Text004);
  std::set<std::string> names;
  const std::regex sample(R"(^([a-z_:]+)[{ ])", std::regex::multiline);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), sample);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// Metric names a query text mentions: ours begin with one of these prefixes. A recorded series
// ("host:smokeping_loss:ratio5m") names none.
std::set<std::string> MentionedNames(const std::string& text) {
  std::set<std::string> names;
  const std::regex name(R"((?:^|[^:\w])((?:smokeping|halvoro|process)_[a-z_]+)(?![:\w]))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator();
       ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

void CollectQueries(const TJsonValue& value, std::vector<std::string>& queries) {
  for (const TJsonMember& member : value.Members()) {
    if ((member.Key == "expr" || member.Key == "definition") &&
        member.Value.Kind() == TJsonValue::TKind::String) {
      queries.push_back(member.Value.Text());
    }
    CollectQueries(member.Value, queries);
  }
  for (const TJsonValue& element : value.Elements()) CollectQueries(element, queries);
}

std::vector<std::string> DashboardQueries() {
  const std::optional<TJsonValue> dashboard = ParseJson(ReadFile(kDashboard));
  if (!dashboard) return {};
  std::vector<std::string> queries;
  CollectQueries(*dashboard, queries);
  return queries;
}

TEST(Contrib, FilesNameOnlyExportedMetrics) {
  const std::set<std::string> exported = ExportedNames();
  ASSERT_TRUE(exported.count("smokeping_response_duration_seconds_bucket"));
  const std::vector<std::string> queries = DashboardQueries();
  ASSERT_GE(queries.size(), 8u) << "the dashboard reads as JSON with its panels and variables";
  std::string everything = ReadFile(kRules);
  ASSERT_FALSE(everything.empty());
  for (const std::string& query : queries) everything += "\n" + query;
  for (const std::string& name : MentionedNames(everything)) {
    EXPECT_TRUE(exported.count(name)) << name << " is not in a scrape";
  }
}

TEST(Contrib, DashboardQueriesAreValidPromQL) {
  const std::string promtool = HALVORO_PROMTOOL;
  if (promtool.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") GTEST_FAIL() << "promtool not found";
    GTEST_SKIP() << "promtool not found (Debian package prometheus)";
  }
  // Each panel query becomes a recording rule, with Grafana's variables as a server sees them.
  std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
  int n = 0;
  for (std::string query : DashboardQueries()) {
    if (query.rfind("label_values(", 0) == 0) continue;  // Grafana's, not PromQL
    query = std::regex_replace(query, std::regex(R"(\$__rate_interval)"), "1m");
    query = std::regex_replace(query, std::regex(R"(\$(instance|group|host))"), ".*");
    rules += "      - record: dashboard:query:" + std::to_string(++n) +
             "\n        expr: |\n          " + query + "\n";
  }
  ASSERT_GE(n, 6);
  TTempDirectory directory;
  const std::string file = directory.File("dashboard-rules.yml");
  std::ofstream(file) << rules;
  const std::string command = promtool + " check rules " + file + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << rules;
}

}  // namespace
