/*
 * Checks how ReadHistorySettings turns settings text into three retention periods and a list of
 * complaints. Each case parses an INI string and compares the raw, minute and hour periods with
 * expected hours. It also checks the number of complaints and requires every complaint to contain
 * the same fixed phrase.
 */
#include <gtest/gtest.h>

#include <vector>

#include "HistorySettings.h"
#include "IniFile.h"

namespace {

using std::chrono::hours;

// One parsed file: Ini is the whole settings text, the three hours fields are the expected
// periods, and Complaints is how many lines the reader must report.
struct TSettingsCase {
  const char* Name;
  const char* Ini;
  hours Raw, Minutes, Hours;
  std::size_t Complaints;
};

class HistorySettingsRead : public ::testing::TestWithParam<TSettingsCase> {};

TEST_P(HistorySettingsRead, GivesPeriodsAndComplaints) {
  const TSettingsCase& c = GetParam();
  const THistorySettings settings = ReadHistorySettings(TIniFile(c.Ini));
  EXPECT_EQ(settings.Retention.Raw, c.Raw);
  EXPECT_EQ(settings.Retention.Minutes, c.Minutes);
  EXPECT_EQ(settings.Retention.Hours, c.Hours);
  EXPECT_EQ(settings.Complaints.size(), c.Complaints);
  // Each complaint must carry the same fixed phrase, whatever value caused it.
  for (const std::string& line : settings.Complaints)
    EXPECT_NE(line.find("历史设置"), std::string::npos);
}

// Day length for the expected periods; when a value is absent or rejected the defaults read back
// as 48 hours, 90 days and 1827 days.
constexpr hours kDay(24);

// AllGiven shows houryears=2 becoming 731 days. OutOfRange gives one complaint per bad value and
// keeps each default. The last two cases raise a shorter later period to the one before it, with
// one complaint: 7 days become the 30 days of rawhours=720, and 1 year becomes 400 days.
INSTANTIATE_TEST_SUITE_P(
    Files, HistorySettingsRead,
    ::testing::Values(
        TSettingsCase{"NoSection", "[config]\nformwidth=800\n", hours(48), 90 * kDay, 1827 * kDay,
                      0},
        TSettingsCase{"AllGiven", "[history]\nrawhours=72\nminutedays=30\nhouryears=2\n", hours(72),
                      30 * kDay, 731 * kDay, 0},
        // The settings file's own rules: hexadecimal values, letter case of names.
        TSettingsCase{"HexAndCase", "[HISTORY]\nRawHours=0x18\n", hours(24), 90 * kDay, 1827 * kDay,
                      0},
        TSettingsCase{"NotANumber", "[history]\nrawhours=two days\n", hours(48), 90 * kDay,
                      1827 * kDay, 1},
        TSettingsCase{"EmptyValue", "[history]\nminutedays=\n", hours(48), 90 * kDay, 1827 * kDay,
                      1},
        TSettingsCase{"OutOfRange", "[history]\nrawhours=1\nminutedays=0\nhouryears=101\n",
                      hours(48), 90 * kDay, 1827 * kDay, 3},
        TSettingsCase{"MinutesRaisedToRaw", "[history]\nrawhours=720\nminutedays=7\n", hours(720),
                      30 * kDay, 1827 * kDay, 1},
        TSettingsCase{"HoursRaisedToMinutes", "[history]\nminutedays=400\nhouryears=1\n", hours(48),
                      400 * kDay, 400 * kDay, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
