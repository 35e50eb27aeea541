/*
 * Feeds one tracked target a string of probes and checks at which probe, counted from 0, its alert
 * state changes. Each table row gives the probes, the expected changes and optional thresholds.
 * ChangesOf turns the tracker's events back into (probe index, new state) pairs, so a row compares
 * with the events directly. The default rows pin the rules: two answers in a row for Normal, three
 * lost in a row for Down, three slow of the last five answers for HighLatency, four lost in a
 * 20-probe window for HighLoss, and five probes without the cause to clear it.
 */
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

struct TSequenceCase {
  const char* Name;
  std::string Probes;
  std::vector<TStep> Changes;
  // Value-initialised, so a row that gives none runs with the default thresholds, the same ones
  // whose LostForHighLoss is 4 below.
  TAlertThresholds Thresholds = {};
};

// Failures name the case, not its bytes.
void PrintTo(const TSequenceCase& c, std::ostream* out) {
  *out << c.Name;
}

std::vector<TStep> ChangesOf(const std::vector<TAlertEvent>& events) {
  std::vector<TStep> steps;
  for (const TAlertEvent& event : events) {
    // Probes go one per second from kEpoch, so whole seconds since it equal the index of the
    // deciding probe: a change decided at At(4) becomes {4, D}.
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(event.DecidedAt - kEpoch);
    steps.emplace_back(static_cast<int>(second.count()), event.NewState);
  }
  return steps;
}

class ProbeSequence : public ::testing::TestWithParam<TSequenceCase> {};

TEST_P(ProbeSequence, ChangesStateAtTheDecidingProbe) {
  const TSequenceCase& c = GetParam();
  TTrackedTarget target(c.Thresholds);
  target.Feed(c.Probes);
  EXPECT_EQ(ChangesOf(target.Events), c.Changes) << c.Probes;
  // Each event starts where the one before it ended.
  TAlertState previous = U;
  // Starting from Unknown, each event's OldState must equal the NewState before it and differ from
  // its own NewState, so no change is skipped or repeated.
  for (const TAlertEvent& event : target.Events) {
    EXPECT_EQ(event.OldState, previous);
    EXPECT_NE(event.OldState, event.NewState);
    previous = event.NewState;
  }
  // With no events, previous is still Unknown, so a row that changes nothing also checks that the
  // tracker stayed Unknown.
  EXPECT_EQ(target.Tracker.State(TTrackedTarget::kKey), previous);
}

// With two slow answers enough, the two slow answers that end an outage decide HighLatency at the
// moment of recovery.
TAlertThresholds TwoSlowOfFive() {
  TAlertThresholds thresholds;
  thresholds.SlowAnswers = 2;
  return thresholds;
}

// RepeatedShortOutages traced: probes 0–2 answer (Normal at 1), 3–5 are lost (Down at 5), and 6–7
// answer (Normal at 7); the six-probe pattern repeats. In LossWinsOverLatency, slow answers at 2,
// 4 and 6 give HighLatency at 6, and the fourth lost probe at 9 turns it into HighLoss.
INSTANTIATE_TEST_SUITE_P(
    Defaults, ProbeSequence,
    ::testing::Values(
        TSequenceCase{"NewTargetIsNormalAfterTwoAnswers", "aa", {{1, N}}},
        TSequenceCase{"AnswersBetweenLossesLeaveItUnknown", "axaxa", {}},
        TSequenceCase{"DownFromTheStart", "xxx", {{2, D}}},
        TSequenceCase{"SingleLostProbeNeverAlerts", "aaxaaaa", {{1, N}}},
        TSequenceCase{"SingleSpikeNeverAlerts", "aaSaaaa", {{1, N}}},
        TSequenceCase{"TwoLostInARowAreNotDown", "aaxxaaaa", {{1, N}}},
        TSequenceCase{"ThreeLostInARowAreDown", "aaxxx", {{1, N}, {4, D}}},
        TSequenceCase{"TwoSlowOfFiveStayNormal", "aaSaSaa", {{1, N}}},
        TSequenceCase{"ThreeSlowOfFiveAreHighLatency", "aaSaSaS", {{1, N}, {6, Lat}}},
        TSequenceCase{"ExactlyTheThresholdIsNotSlow", "aaTTTTT", {{1, N}}},
        TSequenceCase{"JustAboveTheThresholdIsSlow", "aaUUU", {{1, N}, {4, Lat}}},
        TSequenceCase{"RecoveryNeedsAnswersInARow", "aaxxxaxaxaa", {{1, N}, {4, D}, {10, N}}},
        TSequenceCase{"FlappingIsLossNotDown", "aa" + Repeat("xa", 3) + "x", {{1, N}, {8, Loss}}},
        // The lost probe at 2 leaves the 20-probe window at 22; five probes later it is over.
        TSequenceCase{"LossEndsOnceTheWindowSlidesAndFiveProbesPass",
                      "aa" + Repeat("xa", 3) + "x" + Repeat("a", 30),
                      {{1, N}, {8, Loss}, {26, N}}},
        TSequenceCase{"LossWinsOverLatency", "aaSxSxSxSx", {{1, N}, {6, Lat}, {9, Loss}}},
        TSequenceCase{"LossEndsIntoLatencyWhileAnswersStaySlow",
                      "aaSxSxSxSx" + Repeat("S", 30),
                      {{1, N}, {6, Lat}, {9, Loss}, {27, Lat}}},
        // Slow answers leave the 5-answer window at 7; five probes later it is over.
        TSequenceCase{"LatencyEndsAfterFiveProbesWithoutIt",
                      "aaSSS" + Repeat("a", 10),
                      {{1, N}, {4, Lat}, {11, N}}},
        TSequenceCase{
            "NearTheThresholdItDoesNotFlap", "aaSSS" + Repeat("aS", 10), {{1, N}, {4, Lat}}},
        TSequenceCase{"LossThenDown", "aa" + Repeat("xa", 3) + "xxx", {{1, N}, {8, Loss}, {10, D}}},
        TSequenceCase{"LatencyThenDown", "aaSSSxxx", {{1, N}, {4, Lat}, {7, D}}},
        // The outage's lost probes are its own: the recovered target is not lossy.
        TSequenceCase{"RecoveryForgetsTheOutagesLoss",
                      "aa" + Repeat("x", 10) + Repeat("a", 8),
                      {{1, N}, {4, D}, {13, N}}},
        TSequenceCase{"RepeatedShortOutages",
                      Repeat("aaaxxx", 3) + "aa",
                      {{1, N}, {5, D}, {7, N}, {11, D}, {13, N}, {17, D}, {19, N}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// DownAfterFive sets LossPercent to 100 so the four lost probes by probe 5 do not already make it
// HighLoss, and only the five in a row at 7–11 make it Down. In ClearAfterOne, slow answers come
// at 2–4; at 7 the last five answers (3–7) hold only two slow, which ends it at once.
INSTANTIATE_TEST_SUITE_P(
    OtherThresholds, ProbeSequence,
    ::testing::Values(TSequenceCase{"RecoveryIntoLatencyWhenItsAnswersDecideIt",
                                    "aaxxxSS",
                                    {{1, N}, {4, D}, {6, Lat}},
                                    TwoSlowOfFive()},
                      TSequenceCase{"DownAfterFive",
                                    "aaxxxxaxxxxx",
                                    {{1, N}, {11, D}},
                                    TAlertThresholds{.DownAfterLost = 5, .LossPercent = 100}},
                      TSequenceCase{"UpAfterOne",
                                    "xxxa",
                                    {{2, D}, {3, N}},
                                    TAlertThresholds{.UpAfterAnswers = 1}},
                      TSequenceCase{"ClearAfterOne",
                                    "aaSSSaaa",
                                    {{1, N}, {4, Lat}, {7, N}},
                                    TAlertThresholds{.ClearAfter = 1}},
                      // 10 % of 10 probes is one lost probe; fewer than 10 seen count the same way.
                      TSequenceCase{"OnePercentOfTenIsOneLostProbe",
                                    "aaax",
                                    {{1, N}, {3, Loss}},
                                    TAlertThresholds{.LossPercent = 10, .LossWindow = 10}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Codes -1 and 5 give no state, and every code below kAlertStateCount must come back as itself.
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

// The lost count is LossPercent of LossWindow, rounded up: 1 % of 20 is 0.2, giving 1; 33 % of 10
// is 3.3, giving 4.
TEST(LostForHighLoss, RoundsUpAndNeverReachesZero) {
  EXPECT_EQ(TAlertThresholds{}.LostForHighLoss(), 4);
  EXPECT_EQ((TAlertThresholds{.LossPercent = 1, .LossWindow = 20}.LostForHighLoss()), 1);
  EXPECT_EQ((TAlertThresholds{.LossPercent = 33, .LossWindow = 10}.LostForHighLoss()), 4);
  EXPECT_EQ((TAlertThresholds{.LossPercent = 100, .LossWindow = 1000}.LostForHighLoss()), 1000);
}

}  // namespace
