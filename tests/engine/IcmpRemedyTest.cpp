// Which remedy the "cannot send ICMP" message offers, from what decides whether a capability
// given to the executable would take effect.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "IcmpRemedy.h"

namespace {

// One machine: its facts, the remedy expected for them, and the name the instantiation's last
// lambda gives the generated test.
struct TRemedyCase {
  const char* Name;
  TIcmpRightsFacts Facts;
  TIcmpRemedy Remedy;
};
void PrintTo(const TRemedyCase& c, std::ostream* out) {
  *out << c.Name;
}

class ChooseIcmpRemedyTest : public ::testing::TestWithParam<TRemedyCase> {};

TEST_P(ChooseIcmpRemedyTest, OffersTheCapabilityOnlyWhereItWouldTakeEffect) {
  EXPECT_EQ(ChooseIcmpRemedy(GetParam().Facts), GetParam().Remedy);
}

// Facts are listed positionally in TIcmpRightsFacts' field order; only {true, false, false}
// expects FileCapability, and each other combination listed, including all-false and {false, true,
// true}, expects PingGroupRange.
INSTANTIATE_TEST_SUITE_P(
    Machines, ChooseIcmpRemedyTest,
    ::testing::Values(
        TRemedyCase{"PlainDesktop", {true, false, false}, TIcmpRemedy::FileCapability},
        TRemedyCase{"ContainerWithoutNetRaw", {false, false, false}, TIcmpRemedy::PingGroupRange},
        TRemedyCase{"NoSuidMount", {true, true, false}, TIcmpRemedy::PingGroupRange},
        TRemedyCase{
            "CapabilityGivenButNotHonoured", {true, false, true}, TIcmpRemedy::PingGroupRange},
        TRemedyCase{"NothingWorks", {false, true, true}, TIcmpRemedy::PingGroupRange}),
    [](const ::testing::TestParamInfo<TRemedyCase>& info) { return std::string(info.param.Name); });

}  // namespace
