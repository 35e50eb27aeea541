// halvoro-agent's command line, its files and its reloads, on the fake echo service.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "Agent.h"
#include "AgentOptions.h"
#include "FakeEchoService.h"
#include "HostConfigManager.h"
#include "TempDirectory.h"

namespace {

using namespace std::chrono_literals;

// One ParseAgentOptions case: an empty Config means the arguments are refused with an error,
// unless Help is set.
struct TOptionsCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::string Config;  // empty: refused (unless help)
  bool Help = false;
};
// Lets gtest print a failing case by its Name.
void PrintTo(const TOptionsCase& c, std::ostream* out) {
  *out << c.Name;
}

class AgentOptions : public ::testing::TestWithParam<TOptionsCase> {};

TEST_P(AgentOptions, TakeOneConfigPathAndNothingElse) {
  const TOptionsCase& c = GetParam();
  const TAgentOptions options = ParseAgentOptions(c.Arguments);
  EXPECT_EQ(options.ConfigPath, c.Config);
  EXPECT_EQ(options.Help, c.Help);
  // The error is empty exactly when help was asked for or a path was taken; "twice" and "unknown"
  // expect an error and no path.
  EXPECT_EQ(options.Error.empty(), c.Help || !c.Config.empty()) << options.Error;
}

// Each case's Name becomes its test name, so the Names stay unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentOptions,
    ::testing::Values(
        TOptionsCase{
            "path", {"--config", "/etc/halvoro/hostconfig.json"}, "/etc/halvoro/hostconfig.json"},
        TOptionsCase{"joined", {"--config=a b.json"}, "a b.json"}, TOptionsCase{"none", {}, ""},
        TOptionsCase{"no_path", {"--config"}, ""}, TOptionsCase{"empty_path", {"--config="}, ""},
        TOptionsCase{"twice", {"--config", "a", "--config", "b"}, ""},
        TOptionsCase{"unknown", {"--config", "a", "-v"}, ""},
        TOptionsCase{"bare_path", {"a.json"}, ""}, TOptionsCase{"help", {"--help"}, "", true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AgentFiles, SettingsBesideTheListAndHistoryWhereTheServiceManagerSays) {
  // An empty second argument puts the settings and the history beside the host list.
  const TAgentFiles plain = AgentFilesFor("/srv/mon/hostconfig.json", "");
  EXPECT_EQ(plain.Settings, "/srv/mon/halvoro-agent.ini");
  EXPECT_EQ(plain.History, "/srv/mon/halvoro-agent-history.db");
  // With a colon-separated list as the second argument, the history goes to its first directory
  // while the settings stay beside the list.
  const TAgentFiles service =
      AgentFilesFor("/etc/halvoro/hostconfig.json", "/var/lib/a:/var/lib/b");
  EXPECT_EQ(service.Settings, "/etc/halvoro/halvoro-agent.ini");
  EXPECT_EQ(service.History, "/var/lib/a/halvoro-agent-history.db");
  // A bare file name gets "./" as its directory.
  EXPECT_EQ(AgentFilesFor("hostconfig.json", "").Settings, "./halvoro-agent.ini");
}

// Writes through THostConfigManager so the file has the form LoadAgentConfig reads; TAgentTarget's
// fields are passed in the constructor's order of memo, host, interval, timeout, notify and group.
void WriteTargets(const std::string& path, const std::vector<TAgentTarget>& targets) {
  THostConfigManager manager;
  for (const TAgentTarget& t : targets) {
    manager.Add(std::make_unique<THostConfig>(t.Memo, t.Host, static_cast<int32_t>(t.Interval),
                                              static_cast<int32_t>(t.Timeout), t.Notify, t.Group));
  }
  manager.SaveToFile(path);
}

TEST(AgentConfig, FilesThatCannotBeUsedAreNamedAndAHostCountsOnce) {
  TTempDirectory dir;
  EXPECT_NE(LoadAgentConfig(dir.File("missing.json")).Error.find("不存在"), std::string::npos);
  EXPECT_FALSE(LoadAgentConfig(dir.Path()).Error.empty()) << "a directory";
  std::ofstream(dir.File("broken.json")) << "[{\"memo\":";
  EXPECT_NE(LoadAgentConfig(dir.File("broken.json")).Error.find("JSON"), std::string::npos);
  // Well-formed JSON with a non-numeric frequency is still refused.
  std::ofstream(dir.File("bad.json")) << "[{\"frequency\":\"abc\"}]";
  EXPECT_FALSE(LoadAgentConfig(dir.File("bad.json")).Error.empty());

  // The last two hosts differ only in case; getting two targets back shows they count as one, with
  // the first entry kept.
  WriteTargets(dir.File("list.json"), {{"198.18.0.2", 1000, 900, "甲", "组", true},
                                       {"Example.test", 500, 400, "乙", "", false},
                                       {"example.TEST", 100, 100, "丙", "", false}});
  const TAgentConfig config = LoadAgentConfig(dir.File("list.json"));
  ASSERT_TRUE(config.Error.empty()) << config.Error;
  ASSERT_EQ(config.Targets.size(), 2u);
  EXPECT_EQ(config.Targets[0], (TAgentTarget{"198.18.0.2", 1000, 900, "甲", "组", true}));
  EXPECT_EQ(config.Targets[1].Memo, "乙") << "the first entry of a host wins";
}

// Runs the agent's loop on this thread for `period`.
void RunFor(TAgent& agent, std::chrono::milliseconds period,
            const std::function<void()>& meanwhile = nullptr) {
  // The clock thread ends the run after `period`, calling `meanwhile` halfway, while Run holds
  // this thread until RequestStop.
  std::thread clock([&] {
    if (meanwhile) {
      std::this_thread::sleep_for(period / 2);
      meanwhile();
      std::this_thread::sleep_for(period / 2);
    } else {
      std::this_thread::sleep_for(period);
    }
    agent.RequestStop();
  });
  agent.Run();
  clock.join();
}

// Linear search by host; nullptr when the host is absent.
const TTargetSample* Find(const std::vector<TTargetSample>& samples, const std::string& host) {
  for (const TTargetSample& sample : samples) {
    if (sample.Labels->Labels.Host == host) return &sample;
  }
  return nullptr;
}

// A reload starts what is new, stops what is gone, renames what was renamed and restarts only
// what got a new schedule; the others keep probing and keep their counts.
TEST(AgentReload, ChangesOnlyWhatTheFileChanged) {
  TTempDirectory dir;
  auto echo = std::make_shared<TFakeEchoService>();
  for (const char* address : {"198.18.0.2", "198.18.0.3", "198.18.0.4", "198.18.0.5", "198.18.0.6"})
    echo->Answer(address, 1ms);
  const std::string config = dir.File("hostconfig.json");
  // The short interval of 50 gives each target more than two probes in a 400 ms run, as checked
  // below.
  const TAgentTarget kept{"198.18.0.2", 50, 1000, "不变", "组", false};
  const TAgentTarget renamed{"198.18.0.3", 50, 1000, "旧名", "组", false};
  const TAgentTarget gone{"198.18.0.4", 50, 1000, "删除", "组", false};
  const TAgentTarget rescheduled{"198.18.0.6", 50, 1000, "改间隔", "组", false};
  WriteTargets(config, {kept, renamed, gone, rescheduled});

  TAgent agent(AgentFilesFor(config, ""), echo);
  agent.Apply(LoadAgentConfig(config).Targets);
  RunFor(agent, 400ms);
  const auto before = agent.Samples();
  ASSERT_EQ(before.size(), 4u);
  for (const TTargetSample& sample : before) EXPECT_GT(sample.Requests, 2u);

  TAgentTarget newName = renamed;
  newName.Memo = "新名";
  newName.Group = "新组";
  TAgentTarget newSchedule = rescheduled;
  // A longer interval, 1000 against 50, counts as a new schedule and restarts the target.
  newSchedule.Interval = 1000;
  const TAgentTarget added{"198.18.0.5", 50, 1000, "新增", "组", false};
  WriteTargets(config, {kept, newName, added, newSchedule});
  // The reload is requested halfway, at about 200 ms, from the clock thread.
  RunFor(agent, 400ms, [&] { agent.RequestReload(); });

  const auto after = agent.Samples();
  ASSERT_EQ(after.size(), 4u);
  // The removed host's series vanish.
  EXPECT_EQ(Find(after, gone.Host), nullptr);
  ASSERT_NE(Find(after, added.Host), nullptr);
  EXPECT_GT(Find(after, added.Host)->Requests, 0u);
  // Kept and renamed targets keep their counts, so each must exceed what it had before.
  for (const std::string& host : {kept.Host, renamed.Host}) {
    EXPECT_GT(Find(after, host)->Requests, Find(before, host)->Requests) << host << " restarted";
  }
  EXPECT_EQ(Find(after, renamed.Host)->Labels->Labels.Memo, "新名");
  EXPECT_EQ(Find(after, renamed.Host)->Labels->Labels.Group, "新组");
  // Restarted with interval 1000, the target counts afresh in the remaining 200 ms and stays below
  // its earlier count.
  EXPECT_LT(Find(after, rescheduled.Host)->Requests, Find(before, rescheduled.Host)->Requests)
      << "a new interval starts the target afresh";
}

// A file that cannot be used at a reload changes nothing: every target goes on.
TEST(AgentReload, ABrokenFileKeepsTheTargets) {
  TTempDirectory dir;
  auto echo = std::make_shared<TFakeEchoService>();
  echo->Answer("198.18.0.2", 1ms);
  const std::string config = dir.File("hostconfig.json");
  WriteTargets(config, {{"198.18.0.2", 50, 1000, "甲", "", false}});
  TAgent agent(AgentFilesFor(config, ""), echo);
  agent.Apply(LoadAgentConfig(config).Targets);
  // An unfinished JSON array, so the reload cannot load the file.
  std::ofstream(config, std::ios::trunc) << "[{";
  RunFor(agent, 300ms, [&] { agent.RequestReload(); });
  // The one target survives the failed reload and keeps probing.
  ASSERT_EQ(agent.Samples().size(), 1u);
  EXPECT_GT(agent.Samples()[0].Requests, 0u);
}

}  // namespace
