#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "AlertTestSupport.h"

namespace {

constexpr TAlertState U = TAlertState::Unknown;
constexpr TAlertState N = TAlertState::Normal;
constexpr TAlertState Lat = TAlertState::HighLatency;
constexpr TAlertState Loss = TAlertState::HighLoss;
constexpr TAlertState D = TAlertState::Down;

// A change as the table writes it: at which probe (from 0), into which state.
using TStep = std::pair<int, TAlertState>;

struct SequenceCase {
  const char* name;
  std::string probes;
  std::vector<TStep> changes;
  TAlertThresholds thresholds = {};
};

// Failures name the case, not its bytes.
void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<TStep> ChangesOf(const std::vector<TAlertEvent>& events) {
  std::vector<TStep> steps;
  for (const TAlertEvent& event : events) {
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(event.DecidedAt - kEpoch);
    steps.emplace_back(static_cast<int>(second.count()), event.NewState);
  }
  return steps;
}

class ProbeSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ProbeSequence, ChangesStateAtTheDecidingProbe) {
  const SequenceCase& c = GetParam();
  TTrackedTarget target(c.thresholds);
  target.Feed(c.probes);
  EXPECT_EQ(ChangesOf(target.Events), c.changes) << c.probes;
  // Each event starts where the one before it ended.
  TAlertState previous = U;
  for (const TAlertEvent& event : target.Events) {
    EXPECT_EQ(event.OldState, previous);
    EXPECT_NE(event.OldState, event.NewState);
    previous = event.NewState;
  }
  EXPECT_EQ(target.Tracker.State(TTrackedTarget::kKey), previous);
}

TAlertThresholds TwoSlowOfFive() {
  TAlertThresholds thresholds;
  thresholds.SlowAnswers = 2;
  return thresholds;
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, ProbeSequence,
    ::testing::Values(
        SequenceCase{"NewTargetIsNormalAfterTwoAnswers", "aa", {{1, N}}},
        SequenceCase{"AnswersBetweenLossesLeaveItUnknown", "axaxa", {}},
        SequenceCase{"DownFromTheStart", "xxx", {{2, D}}},
        SequenceCase{"SingleLostProbeNeverAlerts", "aaxaaaa", {{1, N}}},
        SequenceCase{"SingleSpikeNeverAlerts", "aaSaaaa", {{1, N}}},
        SequenceCase{"TwoLostInARowAreNotDown", "aaxxaaaa", {{1, N}}},
        SequenceCase{"ThreeLostInARowAreDown", "aaxxx", {{1, N}, {4, D}}},
        SequenceCase{"TwoSlowOfFiveStayNormal", "aaSaSaa", {{1, N}}},
        SequenceCase{"ThreeSlowOfFiveAreHighLatency", "aaSaSaS", {{1, N}, {6, Lat}}},
        SequenceCase{"ExactlyTheThresholdIsNotSlow", "aaTTTTT", {{1, N}}},
        SequenceCase{"JustAboveTheThresholdIsSlow", "aaUUU", {{1, N}, {4, Lat}}},
        SequenceCase{"RecoveryNeedsAnswersInARow", "aaxxxaxaxaa", {{1, N}, {4, D}, {10, N}}},
        SequenceCase{"FlappingIsLossNotDown", "aa" + Repeat("xa", 3) + "x", {{1, N}, {8, Loss}}},
        // The lost probe at 2 leaves the 20-probe window at 22; five probes later it is over.
        SequenceCase{"LossEndsOnceTheWindowSlidesAndFiveProbesPass",
                     "aa" + Repeat("xa", 3) + "x" + Repeat("a", 30),
                     {{1, N}, {8, Loss}, {26, N}}},
        SequenceCase{"LossWinsOverLatency", "aaSxSxSxSx", {{1, N}, {6, Lat}, {9, Loss}}},
        SequenceCase{"LossEndsIntoLatencyWhileAnswersStaySlow",
                     "aaSxSxSxSx" + Repeat("S", 30),
                     {{1, N}, {6, Lat}, {9, Loss}, {27, Lat}}},
        // Slow answers leave the 5-answer window at 7; five probes later it is over.
        SequenceCase{"LatencyEndsAfterFiveProbesWithoutIt",
                     "aaSSS" + Repeat("a", 10),
                     {{1, N}, {4, Lat}, {11, N}}},
        SequenceCase{
            "NearTheThresholdItDoesNotFlap", "aaSSS" + Repeat("aS", 10), {{1, N}, {4, Lat}}},
        SequenceCase{"LossThenDown", "aa" + Repeat("xa", 3) + "xxx", {{1, N}, {8, Loss}, {10, D}}},
        SequenceCase{"LatencyThenDown", "aaSSSxxx", {{1, N}, {4, Lat}, {7, D}}},
        // The outage's lost probes are its own: the recovered target is not lossy.
        SequenceCase{"RecoveryForgetsTheOutagesLoss",
                     "aa" + Repeat("x", 10) + Repeat("a", 8),
                     {{1, N}, {4, D}, {13, N}}},
        SequenceCase{"RepeatedShortOutages",
                     Repeat("aaaxxx", 3) + "aa",
                     {{1, N}, {5, D}, {7, N}, {11, D}, {13, N}, {17, D}, {19, N}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    OtherThresholds, ProbeSequence,
    ::testing::Values(
        SequenceCase{"RecoveryIntoLatencyWhenItsAnswersDecideIt",
                     "aaxxxSS",
                     {{1, N}, {4, D}, {6, Lat}},
                     TwoSlowOfFive()},
        SequenceCase{"DownAfterFive",
                     "aaxxxxaxxxxx",
                     {{1, N}, {11, D}},
                     TAlertThresholds{.DownAfterLost = 5, .LossPercent = 100}},
        SequenceCase{"UpAfterOne", "xxxa", {{2, D}, {3, N}}, TAlertThresholds{.UpAfterAnswers = 1}},
        SequenceCase{"ClearAfterOne",
                     "aaSSSaaa",
                     {{1, N}, {4, Lat}, {7, N}},
                     TAlertThresholds{.ClearAfter = 1}},
        // 10 % of 10 probes is one lost probe; fewer than 10 seen count the same way.
        SequenceCase{"OnePercentOfTenIsOneLostProbe",
                     "aaax",
                     {{1, N}, {3, Loss}},
                     TAlertThresholds{.LossPercent = 10, .LossWindow = 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlertStateCodes, AreTheStoredNumbers) {
  EXPECT_EQ(AlertStateCode(TAlertState::Unknown), 0);
  EXPECT_EQ(AlertStateCode(TAlertState::Normal), 1);
  EXPECT_EQ(AlertStateCode(TAlertState::HighLatency), 2);
  EXPECT_EQ(AlertStateCode(TAlertState::HighLoss), 3);
  EXPECT_EQ(AlertStateCode(TAlertState::Down), 4);
  for (int code = 0; code < kAlertStateCount; ++code) {
    EXPECT_EQ(AlertStateCode(*AlertStateFromCode(code)), code);
  }
  EXPECT_FALSE(AlertStateFromCode(-1));
  EXPECT_FALSE(AlertStateFromCode(5));
}

TEST(LostForHighLoss, RoundsUpAndNeverReachesZero) {
  EXPECT_EQ(TAlertThresholds{}.LostForHighLoss(), 4);
  EXPECT_EQ((TAlertThresholds{.LossPercent = 1, .LossWindow = 20}.LostForHighLoss()), 1);
  EXPECT_EQ((TAlertThresholds{.LossPercent = 33, .LossWindow = 10}.LostForHighLoss()), 4);
  EXPECT_EQ((TAlertThresholds{.LossPercent = 100, .LossWindow = 1000}.LostForHighLoss()), 1000);
}

}  // namespace
