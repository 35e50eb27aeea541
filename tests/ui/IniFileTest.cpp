// The settings file's INI text: what reads, what a write changes, and that nothing else changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "IniFile.h"
#include "IniRoundTrip.h"

namespace {

// The UTF-8 byte order mark as three bytes.
const std::string kBom = "\xEF\xBB\xBF";
// The break a write uses when the text has no break of its own to copy.
const std::string kNewFileBreak(kIniDefaultLineBreak);

// Every byte value once, NUL, CR and LF included, so text built from it also splits into several
// lines.
std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Uses the case's Name as the test name suffix, so each Name must be a valid gtest name.
template <typename T>
std::string CaseName(const ::testing::TestParamInfo<T>& info) {
  return info.param.Name;
}

struct TRenderCase {
  std::string Name;
  std::string Text;
};
// Prints only the name, so a failure does not dump megabyte texts such as VeryLongLine into the
// log.
void PrintTo(const TRenderCase& c, std::ostream* out) {
  *out << c.Name;
}

class IniRenderTest : public ::testing::TestWithParam<TRenderCase> {};

// Parsing and rendering without a write must reproduce the input exactly, mixed and lone breaks,
// repeated byte order marks and binary bytes included.
TEST_P(IniRenderTest, UntouchedTextRendersByteForByte) {
  EXPECT_EQ(TIniFile(GetParam().Text).Render(), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Texts, IniRenderTest,
                         ::testing::ValuesIn(std::vector<TRenderCase>{
                             {"Empty", ""},
                             {"Lf", "[config]\nformwidth=1\n"},
                             {"CrLf", "[config]\r\nformwidth=1\r\n"},
                             {"MixedBreaksAndLoneCr", "a\r\nb\nc\rd\r\r\n\n"},
                             {"NoFinalBreak", "[config]\nformwidth=1"},
                             {"CutShortCrLf", "[config]\r\nformwidth=1\r"},
                             {"OnlyByteOrderMark", kBom},
                             {"ByteOrderMarkTwice", kBom + kBom + "[config]\n"},
                             {"NulAndBinary", std::string("[con\0fig]\n", 10) + AllByteValues()},
                             {"VeryLongLine", "k=" + std::string(1 << 20, 'v') + "\n"},
                         }),
                         CaseName<TRenderCase>);

struct TReadCase {
  std::string Name;
  std::string Text;
  std::string Section;
  std::string Key;
  std::string Expected;
};
void PrintTo(const TReadCase& c, std::ostream* out) {
  *out << c.Name;
}

class IniReadTest : public ::testing::TestWithParam<TReadCase> {};

// Section and key names match regardless of ASCII letter case, and lookup stays inside the first
// matching section.
TEST_P(IniReadTest, ReadsFirstMatchingKeyOfFirstMatchingSection) {
  const TReadCase& c = GetParam();
  EXPECT_EQ(TIniFile(c.Text).ReadString(c.Section, c.Key, "(default)"), c.Expected);
}

// In FirstSectionCounts the first [config] has no formwidth, so the default comes back even though
// the later [CONFIG] has one; blanks around header names, keys and values are trimmed but inner
// blanks stay, giving "12 00"; Ä is not folded to ä.
INSTANTIATE_TEST_SUITE_P(
    Texts, IniReadTest,
    ::testing::ValuesIn(std::vector<TReadCase>{
        {"Plain", "[config]\nformwidth=1200\n", "config", "formwidth", "1200"},
        {"LetterCaseOfNames", "[CONFIG]\nFormWidth=1200\n", "config", "formwidth", "1200"},
        {"BlanksAroundEverything", " \t[ config ]\t\n\t formwidth \t= \t12 00 \t\n", "config",
         "formwidth", "12 00"},
        {"CrLfIsNoPartOfValue", "[config]\r\nformwidth=1200\r\n", "config", "formwidth", "1200"},
        {"CutShortCrLfIsNoPartOfValue", "[config]\r\nformwidth=1200\r", "config", "formwidth",
         "1200"},
        {"NoFinalBreak", "[config]\nformwidth=1200", "config", "formwidth", "1200"},
        {"AfterByteOrderMark", kBom + "[config]\nformwidth=1200\n", "config", "formwidth", "1200"},
        {"EmptyValue", "[config]\nformwidth=\n", "config", "formwidth", ""},
        {"EqualsInValue", "[config]\nformwidth=a=b\n", "config", "formwidth", "a=b"},
        {"NulInValue", std::string("[config]\nk=a\0b\n", 14), "config", "k",
         std::string("a\0b", 3)},
        {"FirstSectionCounts", "[config]\na=1\n[CONFIG]\nformwidth=2\n", "config", "formwidth",
         "(default)"},
        {"FirstKeyCounts", "[config]\nFORMWIDTH=1\nformwidth=2\n", "config", "formwidth", "1"},
        {"KeyOfOtherSection", "[other]\nformwidth=1\n[config]\n", "config", "formwidth",
         "(default)"},
        {"KeyBeforeAnySection", "formwidth=1\n[config]\n", "config", "formwidth", "(default)"},
        {"CommentedOut", "[config]\n;formwidth=1\n# formwidth=2\n", "config", "formwidth",
         "(default)"},
        {"TextAfterHeaderIgnored", "[config] ; window\nformwidth=1\n", "config", "formwidth", "1"},
        {"UnclosedHeaderIsNoSection", "[config\nformwidth=1\n", "config", "formwidth", "(default)"},
        {"OnlyAsciiLettersFold", "[CONFIGÄ]\nk=1\n", "configä", "k", "(default)"},
        {"PrefixIsNoMatch", "[config]\nformwidth2=1\n", "config", "formwidth", "(default)"},
        {"MissingSection", "", "config", "formwidth", "(default)"},
    }),
    CaseName<TReadCase>);

struct TWriteCase {
  std::string Name;
  std::string Before;
  std::string Key;
  std::string Value;
  std::string After;
};
void PrintTo(const TWriteCase& c, std::ostream* out) {
  *out << c.Name;
}

class IniWriteTest : public ::testing::TestWithParam<TWriteCase> {};

// The rendered text must equal After byte for byte, and reading it back must give the value just
// written.
TEST_P(IniWriteTest, ChangesOnlyTheValueOrAddsOneLine) {
  const TWriteCase& c = GetParam();
  TIniFile ini(c.Before);
  ini.WriteString("config", c.Key, c.Value);
  EXPECT_EQ(ini.Render(), c.After);
  EXPECT_EQ(TIniFile(c.After).ReadString("config", c.Key, "(default)"), c.Value);
}

// Only the value bytes change, so "FormWidth =  1200 \t" keeps its spacing, key case and CRLF, and
// blanks after an empty value stay behind the new one; a new key goes after the last key line of
// the first matching section, or right after the header of a keyless one; a new section is
// appended using the text's first line break, or kNewFileBreak when there is none.
INSTANTIATE_TEST_SUITE_P(
    Texts, IniWriteTest,
    ::testing::ValuesIn(std::vector<TWriteCase>{
        {"ValueReplacedInPlace",
         "; mine\r\n[Other]\r\nb = 2\r\n[Config]\r\n  FormWidth =  1200 \t\r\n", "formwidth",
         "1300", "; mine\r\n[Other]\r\nb = 2\r\n[Config]\r\n  FormWidth =  1300 \t\r\n"},
        {"EmptyValueFilledAfterEquals", "[config]\nk=  \n", "k", "5", "[config]\nk=5  \n"},
        {"OnlyFirstKeyReplaced", "[config]\nk=1\nK=2\n", "k", "5", "[config]\nk=5\nK=2\n"},
        {"OnlyFirstSectionChanged", "[config]\na=1\n[config]\nk=2\n", "k", "5",
         "[config]\na=1\nk=5\n[config]\nk=2\n"},
        {"KeyAddedAfterLastKeyOfItsSection", "[config]\na=1\n; end\n\n[other]\nb=2\n", "k", "5",
         "[config]\na=1\nk=5\n; end\n\n[other]\nb=2\n"},
        {"KeyAddedAfterHeaderOfKeylessSection", "[config]\n;k=1\n[other]\n", "k", "5",
         "[config]\nk=5\n;k=1\n[other]\n"},
        {"KeyAddedAtEndWithoutFinalBreak", "[config]\r\na=1", "k", "5",
         "[config]\r\na=1\r\nk=5\r\n"},
        {"CutShortCrLfCompleted", "[config]\r\na=1\r", "k", "5", "[config]\r\na=1\r\nk=5\r\n"},
        {"SectionAddedAtEnd", "[other]\r\nformwidth=1\r\n", "formwidth", "5",
         "[other]\r\nformwidth=1\r\n[config]\r\nformwidth=5\r\n"},
        {"SectionAddedAfterLastLineWithoutBreak", "[other]\nb=2", "k", "5",
         "[other]\nb=2\n[config]\nk=5\n"},
        {"KeyBeforeAnySectionUntouched", "k=1\n", "k", "5", "k=1\n[config]\nk=5\n"},
        {"FirstLineBreakSetsStyle", "; a\r\n; b\n", "k", "5", "; a\r\n; b\n[config]\r\nk=5\r\n"},
        {"EmptyText", "", "k", "5", "[config]" + kNewFileBreak + "k=5" + kNewFileBreak},
        {"NoBreakToCopy", "; c", "k", "5",
         "; c" + kNewFileBreak + "[config]" + kNewFileBreak + "k=5" + kNewFileBreak},
        {"ByteOrderMarkKept", kBom, "k", "5",
         kBom + "[config]" + kNewFileBreak + "k=5" + kNewFileBreak},
        {"BinaryLinesKept", "[config]\n" + AllByteValues() + "\nk=1\n", "k", "-7",
         "[config]\n" + AllByteValues() + "\nk=-7\n"},
    }),
    CaseName<TWriteCase>);

struct TRejectedCase {
  std::string Name;
  std::string Section;
  std::string Key;
  std::string Value;
};
void PrintTo(const TRejectedCase& c, std::ostream* out) {
  *out << c.Name;
}

class IniRejectedWriteTest : public ::testing::TestWithParam<TRejectedCase> {};

// Such a write would add lines, or a key that never reads back.
TEST_P(IniRejectedWriteTest, ThrowsAndLeavesTextAlone) {
  const TRejectedCase& c = GetParam();
  const std::string text = "[config]\nk=1\n";
  TIniFile ini(text);
  // A rejected write must throw before touching anything, so the text renders as it was.
  EXPECT_THROW(ini.WriteString(c.Section, c.Key, c.Value), std::invalid_argument);
  EXPECT_EQ(ini.Render(), text);
}

// Sections that are empty, hold ']' or a break, or start with a blank are refused; so are keys
// that are empty, hold '=' or CR, or start with ';' or '['; and values holding a break or starting
// with a blank.
INSTANTIATE_TEST_SUITE_P(Names, IniRejectedWriteTest,
                         ::testing::ValuesIn(std::vector<TRejectedCase>{
                             {"EmptySection", "", "k", "1"},
                             {"BracketInSection", "a]b", "k", "1"},
                             {"BlankAroundSection", " config", "k", "1"},
                             {"BreakInSection", "con\nfig", "k", "1"},
                             {"EmptyKey", "config", "", "1"},
                             {"EqualsInKey", "config", "k=j", "1"},
                             {"CommentKey", "config", ";k", "1"},
                             {"HeaderLikeKey", "config", "[k]", "1"},
                             {"CrInKey", "config", "k\r", "1"},
                             {"LineBreakInValue", "config", "k", "1\n[x]"},
                             {"BlankAroundValue", "config", "k", " 1"},
                         }),
                         CaseName<TRejectedCase>);

// Two 1 MiB lines: only k's value shrinks to "1", and the note line beside it survives unchanged.
TEST(IniFileTest, VeryLongValueIsReplacedAndRestKept) {
  const std::string longLine = "note=" + std::string(1 << 20, 'x');
  TIniFile ini("[config]\n" + longLine + "\nk=" + std::string(1 << 20, '7') + "\n");
  ini.WriteString("config", "k", "1");
  EXPECT_EQ(ini.Render(), "[config]\n" + longLine + "\nk=1\n");
}

// Every seed of the fuzz corpus, replayed in every build.
TEST(IniCorpusReplayTest, EverySeedRoundTrips) {
  std::size_t seeds = 0;
  // Each seed is read as raw bytes; CheckIniRoundTrip returns an empty string when the round trip
  // holds, and otherwise a message that is printed with the path.
  for (const auto& item : std::filesystem::directory_iterator(HALVORO_INI_CORPUS)) {
    std::ifstream in(item.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(CheckIniRoundTrip(bytes.str()), "") << item.path();
    ++seeds;
  }
  // Guards against an empty or wrong corpus directory letting the test pass without checking
  // anything.
  EXPECT_GT(seeds, 0u) << "no seeds in " << HALVORO_INI_CORPUS;
}

}  // namespace
