// Which remedy the "cannot send ICMP" message offers, from what decides whether a capability
// given to the executable would take effect.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "IcmpRemedy.h"

namespace {

struct RemedyCase {
  const char* name;
  TIcmpRightsFacts facts;
  TIcmpRemedy remedy;
};
void PrintTo(const RemedyCase& c, std::ostream* out) {
  *out << c.name;
}

class ChooseIcmpRemedyTest : public ::testing::TestWithParam<RemedyCase> {};

TEST_P(ChooseIcmpRemedyTest, OffersTheCapabilityOnlyWhereItWouldTakeEffect) {
  EXPECT_EQ(ChooseIcmpRemedy(GetParam().facts), GetParam().remedy);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ChooseIcmpRemedyTest,
    ::testing::Values(
        RemedyCase{"PlainDesktop", {true, false, false}, TIcmpRemedy::FileCapability},
        RemedyCase{"ContainerWithoutNetRaw", {false, false, false}, TIcmpRemedy::PingGroupRange},
        RemedyCase{"NoSuidMount", {true, true, false}, TIcmpRemedy::PingGroupRange},
        RemedyCase{
            "CapabilityGivenButNotHonoured", {true, false, true}, TIcmpRemedy::PingGroupRange},
        RemedyCase{"NothingWorks", {false, true, true}, TIcmpRemedy::PingGroupRange}),
    [](const ::testing::TestParamInfo<RemedyCase>& info) { return std::string(info.param.name); });

}  // namespace
