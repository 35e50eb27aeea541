// Reading the configuration file: conversions, defaults, element kinds, syntax and encoding.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "HostConfigManager.h"

namespace {

using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";
// The message that every encoding failure below expects.
const std::string kMapping =
    "No mapping for the Unicode character exists in the target multi-byte code page";

// An expected entry; unnamed fields are the file's defaults.
struct TExpect {
  std::string Memo = "";
  std::string host = "";
  int32_t Frequency = 1000;
  int32_t Delay = 1000;
  bool Notify = false;
  // Only an absent or null groupname gives this group; an empty string stays empty, as
  // EmptyGroupStaysEmpty checks.
  std::string group = "关注";

  // Builds a real THostConfig and describes it, so each expectation is compared in the same text
  // form that Describe gives for the manager's list.
  std::string Line() const {
    return Describe(THostConfig(Memo, host, Frequency, Delay, Notify, group));
  }
};

struct TReadCase {
  const char* Name;
  std::string Bytes;
  std::vector<TExpect> Entries;
  std::string Error;  // empty: no failure
};

void PrintTo(const TReadCase& c, std::ostream* out) {
  *out << c.Name;
}

// Wraps object members in a one-element array; for example, One("\"memo\": 1") gives [{"memo":
// 1}].
std::string One(const std::string& members) {
  return "[{" + members + "}]";
}

class HostConfigReadTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(HostConfigReadTest, GivesTheseEntriesAndThisFailure) {
  const TReadCase& c = GetParam();
  THostConfigManager manager;
  manager.Add(Entry("stale", "stale"));  // a load replaces whatever the list held
  std::string error;
  // Only std::runtime_error is caught here; any other exception escapes to gtest and fails the
  // test.
  try {
    manager.LoadFromBytes(c.Bytes);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // A case may expect both a failure and the entries read before it, as
  // FailureAtThirdOfFiveKeepsTwo does. Bytes that are not JSON expect no failure and an empty
  // list.
  EXPECT_EQ(error, c.Error);
  std::vector<std::string> expected;
  for (const TExpect& entry : c.Entries) expected.push_back(entry.Line());
  EXPECT_EQ(Describe(manager), expected);
}

std::string CaseName(const ::testing::TestParamInfo<TReadCase>& info) {
  return info.param.Name;
}

std::string NotInteger(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}
std::string NotBoolean(const std::string& text) {
  return "'" + text + "' is not a valid boolean value";
}
// The "s literal makes the first operand a std::string so the + chain concatenates. The type names
// "string", "Integer" and "Boolean" keep the letter case the messages use.
std::string Unsupported(const char* from, const char* to) {
  return "Conversion from "s + from + " to " + to + " is not supported";
}

// Numbers keep their literal text, so 12.50 stays "12.50" and -0E+3 is not normalised. true and
// false become words, and objects and arrays fail.
INSTANTIATE_TEST_SUITE_P(
    TextFields, HostConfigReadTest,
    ::testing::Values(
        TReadCase{"String", One(R"("memo": "网关")"), {{.Memo = "网关"}}, ""},
        TReadCase{"NumberKeepsItsText",
                  One(R"("memo": 12.50, "hostname": -0E+3)"),
                  {{.Memo = "12.50", .host = "-0E+3"}},
                  ""},
        TReadCase{"TrueAndFalseAreWords",
                  One(R"("memo": true, "groupname": false)"),
                  {{.Memo = "true", .group = "false"}},
                  ""},
        TReadCase{"EmptyGroupStaysEmpty", One(R"("groupname": "")"), {{.group = ""}}, ""},
        TReadCase{"ObjectFails", One(R"("memo": {})"), {}, Unsupported("object", "string")},
        TReadCase{"ArrayFails", One(R"("hostname": [1])"), {}, Unsupported("array", "string")},
        TReadCase{"GroupObjectFails",
                  One(R"("groupname": {"a": 1})"),
                  {},
                  Unsupported("object", "string")}),
    CaseName);

// Integer fields accept JSON integers within int32 and strings of plain decimal digits with an
// optional minus; true and false map to 1 and 0. Any fraction or exponent fails even when the
// value is whole (1.0, 1e3), and so do blanks, "+", hex and empty text. The lower limit is written
// -2147483647 - 1 because 2147483648 does not fit an int, so the literal -2147483648 would not
// have type int.
INSTANTIATE_TEST_SUITE_P(
    IntegerFields, HostConfigReadTest,
    ::testing::Values(
        TReadCase{"TextHoldingInteger",
                  One(R"("frequency": "250", "delay": "-5")"),
                  {{.Frequency = 250, .Delay = -5}},
                  ""},
        TReadCase{"LeadingZerosInText", One(R"("frequency": "007")"), {{.Frequency = 7}}, ""},
        TReadCase{"Limits",
                  One(R"("frequency": 2147483647, "delay": -2147483648)"),
                  {{.Frequency = 2147483647, .Delay = -2147483647 - 1}},
                  ""},
        TReadCase{"TrueIsOneFalseIsZero",
                  One(R"("frequency": true, "delay": false)"),
                  {{.Frequency = 1, .Delay = 0}},
                  ""},
        TReadCase{"Fraction", One(R"("frequency": 1.5)"), {}, NotInteger("1.5")},
        TReadCase{"WholeFraction", One(R"("delay": 1.0)"), {}, NotInteger("1.0")},
        TReadCase{"Exponent", One(R"("frequency": 1e3)"), {}, NotInteger("1e3")},
        TReadCase{"AboveRange", One(R"("frequency": 2147483648)"), {}, NotInteger("2147483648")},
        TReadCase{"BelowRange", One(R"("delay": -2147483649)"), {}, NotInteger("-2147483649")},
        TReadCase{"TextAboveRange", One(R"("delay": "2147483648")"), {}, NotInteger("2147483648")},
        TReadCase{"Word", One(R"("frequency": "abc")"), {}, NotInteger("abc")},
        TReadCase{"EmptyText", One(R"("frequency": "")"), {}, NotInteger("")},
        TReadCase{"BlankInText", One(R"("frequency": " 1")"), {}, NotInteger(" 1")},
        TReadCase{"PlusInText", One(R"("frequency": "+1")"), {}, NotInteger("+1")},
        TReadCase{"HexInText", One(R"("frequency": "0x10")"), {}, NotInteger("0x10")},
        TReadCase{"ObjectFails", One(R"("frequency": {})"), {}, Unsupported("object", "Integer")},
        TReadCase{"ArrayFails", One(R"("delay": [])"), {}, Unsupported("array", "Integer")}),
    CaseName);

// A number counts by whether it is non-zero: -0.0e5 is false, and 1e-400, too small for a double,
// is still true. Text holding a number follows the same rule ("0.5" is true, "-0" is false). The
// words true and false match in any letter case; other words and empty text fail.
INSTANTIATE_TEST_SUITE_P(
    BooleanField, HostConfigReadTest,
    ::testing::Values(
        TReadCase{"Literals",
                  R"([{"notify": true}, {"notify": false}])",
                  {{.Notify = true}, {.Notify = false}},
                  ""},
        TReadCase{"NumbersNonZeroIsTrue",
                  R"([{"notify": 1}, {"notify": 0}, {"notify": -2}, {"notify": -0.0e5},
                     {"notify": 1e-400}])",
                  {{.Notify = true},
                   {.Notify = false},
                   {.Notify = true},
                   {.Notify = false},
                   {.Notify = true}},
                  ""},
        TReadCase{"TextHoldingNumber",
                  R"([{"notify": "1"}, {"notify": "0"}, {"notify": "0.5"}, {"notify": "-0"}])",
                  {{.Notify = true}, {.Notify = false}, {.Notify = true}, {.Notify = false}},
                  ""},
        TReadCase{"WordsInAnyLetterCase",
                  R"([{"notify": "FALSE"}, {"notify": "tRuE"}, {"notify": "false"}])",
                  {{.Notify = false}, {.Notify = true}, {.Notify = false}},
                  ""},
        TReadCase{"OtherWordFails", One(R"("notify": "yes")"), {}, NotBoolean("yes")},
        TReadCase{"EmptyTextFails", One(R"("notify": "")"), {}, NotBoolean("")},
        TReadCase{"ObjectFails", One(R"("notify": {})"), {}, Unsupported("object", "Boolean")},
        TReadCase{"ArrayFails", One(R"("notify": [true])"), {}, Unsupported("array", "Boolean")}),
    CaseName);

// Keys are matched exactly after unescaping, in any order, and unknown keys are ignored whatever
// they hold. Only the first occurrence of a key counts, even when it is null and a later one is
// valid or invalid. Fields are not read in file order: the expected errors show that hostname is
// read before frequency, and delay before memo and notify.
INSTANTIATE_TEST_SUITE_P(
    Keys, HostConfigReadTest,
    ::testing::Values(
        TReadCase{"EmptyObjectTakesDefaults", "[{}]", {{}}, ""},
        TReadCase{"NullsTakeDefaults",
                  One(R"("memo": null, "hostname": null, "frequency": null, "delay": null,
                        "notify": null, "groupname": null)"),
                  {{}},
                  ""},
        TReadCase{"AnyPairOrder",
                  One(R"("groupname": "g", "notify": true, "delay": 2, "frequency": 3,
                        "hostname": "h", "memo": "m")"),
                  {{"m", "h", 3, 2, true, "g"}},
                  ""},
        TReadCase{"KeysAreCaseSensitive",
                  One(R"("HostName": "h", "Memo": "m", "FREQUENCY": 5)"),
                  {{}},
                  ""},
        TReadCase{"OtherKeysIgnoredWhateverTheyHold",
                  One(R"("extra": {}, "hostname": "h")"),
                  {{.host = "h"}},
                  ""},
        TReadCase{"EscapedKeyMatches", One(R"("m\u0065mo": "x")"), {{.Memo = "x"}}, ""},
        TReadCase{"FirstOccurrenceCounts",
                  One(R"("memo": "first", "memo": "second")"),
                  {{.Memo = "first"}},
                  ""},
        TReadCase{
            "FirstOccurrenceCountsWhenNull", One(R"("memo": null, "memo": "second")"), {{}}, ""},
        TReadCase{
            "LaterBadOccurrenceIgnored", One(R"("delay": 5, "delay": {})"), {{.Delay = 5}}, ""},
        TReadCase{"FirstBadValueInReadingOrderFails",
                  One(R"("memo": {}, "notify": [], "delay": "x", "frequency": 1)"),
                  {},
                  NotInteger("x")},
        TReadCase{"HostnameIsReadFirst",
                  One(R"("frequency": {}, "hostname": [])"),
                  {},
                  Unsupported("array", "string")}),
    CaseName);

// Only objects directly inside the top-level array become entries; other elements, and objects
// inside nested arrays, are skipped. A top level that is not an array fails with "Invalid class
// typecast". A conversion failure keeps the entries before it. A syntax error anywhere makes the
// whole file not JSON, which clears the list without a failure, even when it comes after a bad
// value.
INSTANTIATE_TEST_SUITE_P(
    Elements, HostConfigReadTest,
    ::testing::Values(
        TReadCase{"OnlyObjectsBecomeEntries", R"([1, "x", null, [], {}])", {{}}, ""},
        TReadCase{"ObjectsInsideNestedArraysAreSkipped",
                  R"([[{"memo": {}}], {"memo": "kept"}])",
                  {{.Memo = "kept"}},
                  ""},
        TReadCase{"EmptyArray", "[]", {}, ""},
        TReadCase{"EmptyArrayWithBomAndLineBreak", kBom + "[]\r\n", {}, ""},
        TReadCase{"WhiteSpaceAround", " \t\r\n[ {\"memo\" : \"m\" } ]\n ", {{.Memo = "m"}}, ""},
        TReadCase{"ObjectIsNoArray", R"({"memo": "x"})", {}, "Invalid class typecast"},
        TReadCase{"ObjectWithBomIsNoArray", kBom + "{}", {}, "Invalid class typecast"},
        TReadCase{"NumberIsNoArray", "5", {}, "Invalid class typecast"},
        TReadCase{"StringIsNoArray", R"("[]")", {}, "Invalid class typecast"},
        TReadCase{"NullIsNoArray", "null", {}, "Invalid class typecast"},
        TReadCase{"FailureAtThirdOfFiveKeepsTwo",
                  R"([{"memo": "1"}, {"memo": "2"}, {"delay": {}}, {"memo": "4"}, {"memo": "5"}])",
                  {{.Memo = "1"}, {.Memo = "2"}},
                  Unsupported("object", "Integer")},
        TReadCase{"SyntaxErrorAfterBadValueMeansNoFailure",
                  R"([{"memo": "1"}, {"delay": {}}, {"memo": "3"} x])",
                  {},
                  ""},
        TReadCase{
            "TruncatedAfterBadValueMeansNoFailure", R"([{"memo": "1"}, {"delay": {}}, )", {}, ""}),
    CaseName);

// Each of these is treated as not JSON: no failure and an empty list. The syntax is strict: no
// comments, trailing or leading commas, leading zeros, extra values, vertical tab or no-break
// space as white space, second BOM, or 600 levels of nesting.
INSTANTIATE_TEST_SUITE_P(
    NotJson, HostConfigReadTest,
    ::testing::Values(
        TReadCase{"Empty", "", {}, ""}, TReadCase{"BomOnly", kBom, {}, ""},
        TReadCase{"WhiteSpaceOnly", " \r\n\t", {}, ""}, TReadCase{"Unclosed", "[{}", {}, ""},
        TReadCase{"TrailingComma", "[{},]", {}, ""}, TReadCase{"LeadingComma", "[,{}]", {}, ""},
        TReadCase{"TrailingCommaInObject", R"([{"memo": "x",}])", {}, ""},
        TReadCase{"TextAfterValue", "[] x", {}, ""}, TReadCase{"TwoValues", "[] []", {}, ""},
        TReadCase{"LeadingZero", "[01]", {}, ""}, TReadCase{"BareMinus", "[-]", {}, ""},
        TReadCase{"PointWithoutDigits", "[1.]", {}, ""}, TReadCase{"PlusSign", "[+1]", {}, ""},
        TReadCase{"EmptyExponent", "[1e]", {}, ""}, TReadCase{"Hex", "[0x1]", {}, ""},
        TReadCase{"NaN", "[NaN]", {}, ""}, TReadCase{"UpperCaseLiteral", "[True]", {}, ""},
        TReadCase{"SingleQuotes", "['x']", {}, ""},
        TReadCase{"UnknownEscape", One(R"("memo": "\x41")"), {}, ""},
        TReadCase{"ShortUnicodeEscape", R"(["\u12"])", {}, ""},
        TReadCase{"BadHexInSurrogatePair", R"(["\ud83d\uZZZZ"])", {}, ""},
        TReadCase{"UnclosedString", R"([{"memo": "x}])", {}, ""},
        TReadCase{"MissingColon", R"([{"memo" "x"}])", {}, ""},
        TReadCase{"UnquotedKey", R"([{memo: "x"}])", {}, ""},
        TReadCase{"Comment", "[] // none", {}, ""},
        TReadCase{"VerticalTabIsNoWhiteSpace", "[\v]", {}, ""},
        TReadCase{"NoBreakSpaceIsNoWhiteSpace", "\xC2\xA0[]", {}, ""},
        TReadCase{"SecondBom", kBom + kBom + "[]", {}, ""},
        TReadCase{"NulOutsideString", "[\0]"s, {}, ""},
        TReadCase{"TooDeep", std::string(600, '[') + std::string(600, ']'), {}, ""}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Strings, HostConfigReadTest,
    ::testing::Values(
        TReadCase{
            "Escapes", One(R"("memo": "\"\\\/\b\f\n\r\t")"), {{.Memo = "\"\\/\b\f\n\r\t"}}, ""},
        TReadCase{"UnicodeEscapes",
                  One(R"("memo": "\u0041\u00e9\u4E2D\ud83d\ude00")"),
                  {{.Memo = "A\xC3\xA9中😀"}},
                  ""},
        TReadCase{"LoneSurrogatesBecomeReplacementCharacters",
                  One(R"("memo": "\ud800x\udc00\ud83d\u0041\udbff\ud800")"),
                  {{.Memo = "\uFFFDx\uFFFD\uFFFDA\uFFFD\uFFFD"}},
                  ""},
        TReadCase{"EscapedNul", One(R"("memo": "a\u0000b")"), {{.Memo = "a\0b"s}}, ""},
        TReadCase{"RawControlCharacters",
                  One("\"memo\": \"\x01\x1F\t\n\r\0\x7F\""s),
                  {{.Memo = "\x01\x1F\t\n\r\0\x7F"s}},
                  ""},
        TReadCase{"RawUtf8", One(R"("memo": "中文 😀 Ä")"), {{.Memo = "中文 😀 Ä"}}, ""}),
    CaseName);

// The encoding is checked over the whole input before parsing. An invalid sequence fails with
// kMapping even after a valid entry or ahead of a syntax error, and no entries are kept. Overlong
// forms, encoded surrogates, truncated sequences, lone continuation bytes and UTF-16 are all
// refused, while the LargestCodePoint bytes pass.
INSTANTIATE_TEST_SUITE_P(
    Encoding, HostConfigReadTest,
    ::testing::Values(TReadCase{"InvalidByte", "[\"\xFF\"]", {}, kMapping},
                      TReadCase{"InvalidBeatsSyntaxError", "\xFF not json", {}, kMapping},
                      TReadCase{"Overlong", "[\"\xC0\x80\"]", {}, kMapping},
                      TReadCase{"OverlongThreeBytes", "[\"\xE0\x80\xAF\"]", {}, kMapping},
                      TReadCase{"EncodedSurrogate", "[\"\xED\xA0\x80\"]", {}, kMapping},
                      TReadCase{"BeyondUnicode", "[\"\xF4\x90\x80\x80\"]", {}, kMapping},
                      TReadCase{"TruncatedAtEnd", "[]\xE4\xB8", {}, kMapping},
                      TReadCase{"LoneContinuation", "[\"\x80\"]", {}, kMapping},
                      TReadCase{"Utf16File", "\xFF\xFE[\0]\0"s, {}, kMapping},
                      TReadCase{"WholeFileCheckedFirst",
                                "[{\"memo\": \"ok\"}, {\"memo\": \"\xFF\"}]",
                                {},
                                kMapping},
                      TReadCase{"LargestCodePoint",
                                "[{\"memo\": \"\xF4\x8F\xBF\xBF\"}]",
                                {{.Memo = "\xF4\x8F\xBF\xBF"}},
                                ""}),
    CaseName);

}  // namespace
