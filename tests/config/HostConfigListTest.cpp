/*
 * Exercises THostConfigManager's ordered list of host entries: adding, looking up, moving,
 * updating, removing and clearing entries. Each test builds a fresh manager from Entry helper
 * objects. It then reads the result back through GetAll, either as a string of host names (Order)
 * or as Describe rows. Lookups match host names case-insensitively for ASCII letters only, and
 * several tests pin which entry wins when more than one name matches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ConfigTestSupport.h"
#include "HostConfigManager.h"

namespace {

// Joins the host names in GetAll order; with one-letter hosts the string is the list order itself,
// e.g. "ACBDE" after C moved up.
std::string Order(const THostConfigManager& manager) {
  std::string hosts;
  for (const THostConfig* entry : manager.GetAll()) hosts += entry->HostName();
  return hosts;
}

// Adds entries A to E, each with memo and host the same letter, so they sit at indices 0 to 4.
void AddFive(THostConfigManager& manager) {
  for (const char* host : {"A", "B", "C", "D", "E"}) manager.Add(Entry(host, host));
}

// One parameterised move: the call on a five-entry list, the bool it must return, and the order it
// must leave.
struct TMoveCase {
  const char* Name;
  std::function<bool(THostConfigManager&)> move;  // gives the move's result, true for the void ones
  bool Result;
  const char* Order;
};

void PrintTo(const TMoveCase& c, std::ostream* out) {
  *out << c.Name;
}

class HostConfigMoveTest : public ::testing::TestWithParam<TMoveCase> {};

// Each case starts from the same A-to-E list, so every expected order is read against "ABCDE".
TEST_P(HostConfigMoveTest, MovesOneEntryAndKeepsTheOthersInOrder) {
  THostConfigManager manager;
  AddFive(manager);
  std::vector<THostConfig*> before = manager.GetAll();

  EXPECT_EQ(GetParam().move(manager), GetParam().Result);
  EXPECT_EQ(Order(manager), GetParam().Order);

  // A move neither creates nor destroys entries: the same objects are still held.
  std::vector<THostConfig*> after = manager.GetAll();
  // Sorting both pointer lists makes the comparison ignore order, so it checks only that the same
  // objects are held.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

// Wraps the void moves MoveToFirst and MoveToLast so they fit the bool field; it always gives
// true, so those cases are judged by order alone.
bool Done(const std::function<void()>& move) {
  move();
  return true;
}

// MoveTo takes the entry out, then inserts it at the index: B to 3 gives ACDE, then ACDBE. Index 5
// on five entries is past the end and is refused.
INSTANTIATE_TEST_SUITE_P(
    OnFiveEntries, HostConfigMoveTest,
    ::testing::Values(
        TMoveCase{"UpFromMiddle", [](auto& m) { return m.MoveUp("C"); }, true, "ACBDE"},
        TMoveCase{"UpFromLast", [](auto& m) { return m.MoveUp("E"); }, true, "ABCED"},
        TMoveCase{"UpWhenFirst", [](auto& m) { return m.MoveUp("A"); }, false, "ABCDE"},
        TMoveCase{"UpFoldsAsciiCase", [](auto& m) { return m.MoveUp("c"); }, true, "ACBDE"},
        TMoveCase{"UpUnknown", [](auto& m) { return m.MoveUp("X"); }, false, "ABCDE"},
        TMoveCase{"DownFromMiddle", [](auto& m) { return m.MoveDown("D"); }, true, "ABCED"},
        TMoveCase{"DownFromFirst", [](auto& m) { return m.MoveDown("A"); }, true, "BACDE"},
        TMoveCase{"DownWhenLast", [](auto& m) { return m.MoveDown("E"); }, false, "ABCDE"},
        TMoveCase{"DownUnknown", [](auto& m) { return m.MoveDown("X"); }, false, "ABCDE"},
        TMoveCase{"ToFirstShiftsTheOthers",
                  [](auto& m) { return Done([&] { m.MoveToFirst("D"); }); }, true, "DABCE"},
        TMoveCase{"ToFirstFromLast", [](auto& m) { return Done([&] { m.MoveToFirst("E"); }); },
                  true, "EABCD"},
        TMoveCase{"ToFirstWhenFirst", [](auto& m) { return Done([&] { m.MoveToFirst("A"); }); },
                  true, "ABCDE"},
        TMoveCase{"ToFirstUnknown", [](auto& m) { return Done([&] { m.MoveToFirst("X"); }); }, true,
                  "ABCDE"},
        TMoveCase{"ToLastShiftsTheOthers", [](auto& m) { return Done([&] { m.MoveToLast("B"); }); },
                  true, "ACDEB"},
        TMoveCase{"ToLastFromFirst", [](auto& m) { return Done([&] { m.MoveToLast("A"); }); }, true,
                  "BCDEA"},
        TMoveCase{"ToLastWhenLast", [](auto& m) { return Done([&] { m.MoveToLast("E"); }); }, true,
                  "ABCDE"},
        TMoveCase{"ToLastUnknown", [](auto& m) { return Done([&] { m.MoveToLast("X"); }); }, true,
                  "ABCDE"},
        TMoveCase{"ToIndexForward", [](auto& m) { return m.MoveTo("B", 3); }, true, "ACDBE"},
        TMoveCase{"ToIndexBackward", [](auto& m) { return m.MoveTo("e", 1); }, true, "AEBCD"},
        TMoveCase{"ToOwnIndex", [](auto& m) { return m.MoveTo("C", 2); }, true, "ABCDE"},
        TMoveCase{"ToIndexPastTheEnd", [](auto& m) { return m.MoveTo("C", 5); }, false, "ABCDE"},
        TMoveCase{"ToIndexUnknown", [](auto& m) { return m.MoveTo("X", 0); }, false, "ABCDE"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Every lookup on an empty list reports not found (nullptr, -1 or false), and the void moves do
// nothing.
TEST(HostConfigListTest, EmptyListFindsNothingAndChangesNothing) {
  THostConfigManager manager;
  EXPECT_EQ(manager.Find("A"), nullptr);
  EXPECT_FALSE(manager.Remove("A"));
  EXPECT_FALSE(manager.Update("A", *Entry("m", "A")));
  EXPECT_EQ(manager.GetPosition("A"), -1);
  EXPECT_EQ(manager.FindIndexByHostName("A"), -1);
  EXPECT_FALSE(manager.MoveUp("A"));
  EXPECT_FALSE(manager.MoveDown("A"));
  manager.MoveToFirst("A");
  manager.MoveToLast("A");
  EXPECT_TRUE(manager.GetAll().empty());
}

// A null entry is not stored, so the list keeps only A.
TEST(HostConfigListTest, NullEntryIsIgnored) {
  THostConfigManager manager;
  manager.Add(Entry("a", "A"));
  manager.Add(nullptr);
  EXPECT_EQ(Order(manager), "A");
}

// "hOST.eXAMPLE" matches, but a trailing space or a non-ASCII case pair does not, so Ä1 is found
// only as written, at index 1.
TEST(HostConfigListTest, LookupsFoldOnlyAsciiLetters) {
  THostConfigManager manager;
  manager.Add(Entry("latin", "Host.Example"));
  manager.Add(Entry("umlaut",
                    "\xC3\x84"
                    "1"));  // Ä1
  EXPECT_EQ(manager.GetPosition("hOST.eXAMPLE"), 0);
  EXPECT_EQ(manager.FindIndexByHostName("HOST.EXAMPLE"), 0);
  EXPECT_EQ(manager.Find("host.example "), nullptr);
  EXPECT_EQ(manager.Find("\xC3\xA4"
                         "1"),
            nullptr);  // ä1
  EXPECT_EQ(manager.GetPosition("\xC3\x84"
                                "1"),
            1);
}

// "abc" and "ABC" match the same key, and each lookup returns the earlier one at index 1. Remove
// drops only that one, so "second" moves up to index 1, and a third Remove finds nothing.
TEST(HostConfigListTest, MatchingHostsAlwaysFindTheFirstAndRemoveOneAtATime) {
  THostConfigManager manager;
  manager.Add(Entry("other", "X"));
  manager.Add(Entry("first", "abc"));
  manager.Add(Entry("second", "ABC"));

  ASSERT_NE(manager.Find("Abc"), nullptr);
  EXPECT_EQ(manager.Find("Abc")->Memo(), "first");
  EXPECT_EQ(manager.FindIndexByHostName("Abc"), 1);
  EXPECT_EQ(manager.GetPosition("Abc"), 1);
  // The matched entry keeps its stored host "abc"; the memo, the numbers, the bool and the group
  // come from the argument.
  EXPECT_TRUE(manager.Update("Abc", *Entry("changed", "ignored", 5, 6, false, "g")));
  EXPECT_EQ(Describe(manager),
            (std::vector<std::string>{"other|X|1000|1000|true|关注", "changed|abc|5|6|false|g",
                                      "second|ABC|1000|1000|true|关注"}));

  EXPECT_TRUE(manager.Remove("aBC"));
  ASSERT_NE(manager.Find("abc"), nullptr);
  EXPECT_EQ(manager.Find("abc")->Memo(), "second");
  EXPECT_EQ(manager.GetPosition("abc"), 1);
  EXPECT_TRUE(manager.Remove("abc"));
  EXPECT_FALSE(manager.Remove("abc"));
  EXPECT_EQ(Order(manager), "X");
}

// The host "elsewhere" in the argument is not copied, so a later Update by that name finds no
// entry.
TEST(HostConfigListTest, UpdateKeepsTheStoredHostAndCopiesTheRest) {
  THostConfigManager manager;
  manager.Add(Entry("old", "Gateway", 1000, 1000, true, "关注"));
  const auto newConfig = Entry("新", "elsewhere", -1, 0, false, "");
  EXPECT_TRUE(manager.Update("GATEWAY", *newConfig));
  EXPECT_EQ(Describe(manager), std::vector<std::string>{"新|Gateway|-1|0|false|"});
  EXPECT_EQ(newConfig->HostName(), "elsewhere") << "NewConfig stays as the caller gave it";
  EXPECT_FALSE(manager.Update("elsewhere", *newConfig));
}

// The argument is the stored entry itself; a memo too long for small-string storage checks that
// copying onto itself keeps the value.
TEST(HostConfigListTest, UpdateWithTheEntryItselfChangesNothing) {
  THostConfigManager manager;
  manager.Add(Entry("a memo long enough to live on the heap", "A", 250, 750, true, "组"));
  const std::vector<std::string> before = Describe(manager);
  EXPECT_TRUE(manager.Update("A", *manager.Find("A")));
  EXPECT_EQ(Describe(manager), before);
}

// Find returns the stored object rather than a copy, so an edit through it shows at index 2 of
// GetAll.
TEST(HostConfigListTest, FoundEntryCanBeChangedInPlace) {
  THostConfigManager manager;
  AddFive(manager);
  ASSERT_NE(manager.Find("c"), nullptr);
  manager.Find("c")->SetMemo("edited");
  EXPECT_EQ(manager.GetAll()[2]->Memo(), "edited");
}

// The snapshot keeps ABCDE while the list goes ABCDEF, then EABCDF (E to first), then EBACDF (A
// down).
TEST(HostConfigListTest, GetAllIsASnapshot) {
  THostConfigManager manager;
  AddFive(manager);
  const std::vector<THostConfig*> snapshot = manager.GetAll();
  manager.Add(Entry("F", "F"));
  manager.MoveToFirst("E");
  manager.MoveDown("A");
  ASSERT_EQ(snapshot.size(), 5u);
  std::string hosts;
  for (const THostConfig* entry : snapshot) hosts += entry->HostName();
  EXPECT_EQ(hosts, "ABCDE");
  EXPECT_EQ(Order(manager), "EBACDF");
}

TEST(HostConfigListTest, ClearEmptiesTheList) {
  THostConfigManager manager;
  AddFive(manager);
  manager.Clear();
  EXPECT_TRUE(manager.GetAll().empty());
  EXPECT_EQ(manager.Find("A"), nullptr);
}

// Stored as given, with no checks: an empty host, negative numbers and INT_MIN, written as
// -2147483647 - 1. The empty host can still be found, at position 0.
TEST(HostConfigListTest, ValuesAreStoredUnchecked) {
  THostConfigManager manager;
  manager.Add(Entry(" memo ", "", -5, -2147483647 - 1, false, " "));
  EXPECT_EQ(Describe(manager), std::vector<std::string>{" memo ||-5|-2147483648|false| "});
  EXPECT_EQ(manager.GetPosition(""), 0);
}

}  // namespace
