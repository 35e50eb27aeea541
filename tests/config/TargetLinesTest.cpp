// Pasted lines and imported files: what they add and what they refuse, and the targets' CSV.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "ConfigError.h"
#include "ConfigTestSupport.h"
#include "HostConfigManager.h"
#include "HostMatch.h"
#include "TargetLines.h"
#include "TargetsCsv.h"

namespace {

// The list already holds these.
bool Existing(std::string_view host) {
  // SameHost decides equality, and the table expects "KNOWN.example" to match, so letter case does
  // not count.
  for (const char* known : {"known.example", "10.9.9.9"}) {
    if (SameHost(host, known)) return true;
  }
  return false;
}

// Up to four targets one by one ("host|memo|group"), more as "N: first .. last".
std::string Targets(const TTargetBatch& batch) {
  const auto one = [](const TTargetCandidate& t) { return t.Host + "|" + t.Memo + "|" + t.Group; };
  // More than four targets print as the count plus the first and last only; a /24, for example,
  // prints "254: … .. …".
  if (batch.Targets.size() > 4) {
    return std::to_string(batch.Targets.size()) + ": " + one(batch.Targets.front()) + " .. " +
           one(batch.Targets.back());
  }
  std::string out;
  for (const TTargetCandidate& t : batch.Targets) out += (out.empty() ? "" : "; ") + one(t);
  return out;
}

// Each refusal prints its 1-based source line, the refused text and its reason, with refusals
// joined by "; ".
std::string Refusals(const TTargetBatch& batch) {
  std::string out;
  for (const TTargetRefusal& r : batch.Refusals) {
    out += (out.empty() ? "" : "; ") + std::to_string(r.Line) + " " + r.Text + ": " +
           RefusalReasonText(r);
  }
  return out;
}

struct TLinesCase {
  const char* Name;
  const char* Text;
  const char* Targets;
  const char* Refusals;
};

void PrintTo(const TLinesCase& c, std::ostream* out) {
  *out << c.Name;
}

class PastedLines : public ::testing::TestWithParam<TLinesCase> {};

// "默认" is the group for lines that give none, and Existing stands in for the targets the list
// already holds.
TEST_P(PastedLines, AddWhatTheyMayAndSayWhyNotTheRest) {
  const TTargetBatch batch = ParseTargetLines(GetParam().Text, "默认", Existing);
  EXPECT_EQ(Targets(batch), GetParam().Targets);
  EXPECT_EQ(Refusals(batch), GetParam().Refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PastedLines,
    ::testing::Values(
        TLinesCase{"HostAlone", "192.0.2.1", "192.0.2.1|192.0.2.1|默认", ""},
        TLinesCase{"HostMemoGroup", " gw.example , 网关 , 机房 ", "gw.example|网关|机房", ""},
        TLinesCase{"EmptyFieldsTakeDefaults", "gw.example,,", "gw.example|gw.example|", ""},
        TLinesCase{"TabsAsASpreadsheetCopies", "2001:db8::1\t备用\t线路", "2001:db8::1|备用|线路",
                   ""},
        TLinesCase{"QuotedMemoWithComma", "h.example,\"a, b\",g", "h.example|a, b|g", ""},
        TLinesCase{"BlankLinesCommentsAndCrLf",
                   "\xEF\xBB\xBF# list\r\n\r\nh1.example\r\n  \r\nh2\r\n",
                   "h1.example|h1.example|默认; h2|h2|默认", ""},
        TLinesCase{"Slash24LeavesOutNetworkAndBroadcast", "10.1.2.0/24,核心,机房",
                   "254: 10.1.2.1|核心 10.1.2.1|机房 .. 10.1.2.254|核心 10.1.2.254|机房", ""},
        TLinesCase{"Slash22IsTheLargest", "10.4.0.0/22",
                   "1022: 10.4.0.1|10.4.0.1|默认 .. 10.4.3.254|10.4.3.254|默认", ""},
        TLinesCase{"HostBitsOfTheNetworkAreIgnored", "10.1.2.77/30",
                   "10.1.2.77|10.1.2.77|默认; 10.1.2.78|10.1.2.78|默认", ""},
        TLinesCase{"Slash31HasBothAddresses", "10.1.2.4/31",
                   "10.1.2.4|10.1.2.4|默认; 10.1.2.5|10.1.2.5|默认", ""},
        TLinesCase{"Slash32IsOneHost", "10.1.2.4/32", "10.1.2.4|10.1.2.4|默认", ""},
        TLinesCase{"Slash21IsTooLarge", "10.0.0.0/21", "",
                   "1 10.0.0.0/21: 范围过大（最多 1024 个地址）"},
        TLinesCase{"LastOctetRange", "192.0.2.250-252,边缘",
                   "192.0.2.250|边缘 192.0.2.250|默认; 192.0.2.251|边缘 192.0.2.251|默认; "
                   "192.0.2.252|边缘 192.0.2.252|默认",
                   ""},
        TLinesCase{"FullRangeAcrossOctets", "10.0.0.255-10.0.1.1",
                   "10.0.0.255|10.0.0.255|默认; 10.0.1.0|10.0.1.0|默认; 10.0.1.1|10.0.1.1|默认",
                   ""},
        TLinesCase{"RangeOf1025IsTooLarge", "10.0.0.0-10.0.4.0", "",
                   "1 10.0.0.0-10.0.4.0: 范围过大（最多 1024 个地址）"},
        TLinesCase{"BackwardsRange", "192.0.2.9-3", "", "1 192.0.2.9-3: 格式不正确"},
        TLinesCase{"DashedNameIsAName", "edge-1.example", "edge-1.example|edge-1.example|默认", ""},
        TLinesCase{"Ipv6Network", "2001:db8::/120", "", "1 2001:db8::/120: 不支持 IPv6 地址段"},
        TLinesCase{"Malformed",
                   "bad host\n300.1.1.1\n1.2.3\n10.0.0.0/33\n10.0.0.0/x\na,b,c,d\n,memo\n\"x\"y\"\n"
                   "-lead.example\nx..y",
                   "",
                   "1 bad host: 格式不正确; 2 300.1.1.1: 格式不正确; 3 1.2.3: 格式不正确; "
                   "4 10.0.0.0/33: 格式不正确; 5 10.0.0.0/x: 格式不正确; 6 a,b,c,d: 格式不正确; "
                   "7 ,memo: 格式不正确; 8 \"x\"y\": 格式不正确; 9 -lead.example: 格式不正确; 10 "
                   "x..y: 格式不正确"},
        TLinesCase{"DuplicatesOfTheListAndOfEarlierLines",
                   "KNOWN.example\na.example\nA.EXAMPLE,again\n10.9.9.8-10\n10.9.9.10",
                   "a.example|a.example|默认; 10.9.9.8|10.9.9.8|默认; 10.9.9.10|10.9.9.10|默认",
                   "1 KNOWN.example: 与已有目标重复; 3 A.EXAMPLE: 与第 2 行重复; "
                   "4 10.9.9.9: 与已有目标重复; 5 10.9.9.10: 与第 4 行重复"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Empty text yields no targets and no refusals, even with a null predicate.
TEST(PastedLines, NothingPastedIsNothingAdded) {
  const TTargetBatch batch = ParseTargetLines("", "g", nullptr);
  EXPECT_TRUE(batch.Targets.empty());
  EXPECT_TRUE(batch.Refusals.empty());
}

// Each entry needs something from the CSV writer. Quotes, commas and CR LF need quoting, and a
// leading blank keeps the field quoted. A field starting with "=", "'", "@" or "-" gets a "'"
// prefix, in the host column too.
std::vector<std::unique_ptr<THostConfig>> Awkward() {
  std::vector<std::unique_ptr<THostConfig>> targets;
  targets.push_back(Entry("say \"hi\", then\r\nleave", "192.0.2.1", 250, 900, false, "机房, 一层"));
  targets.push_back(Entry("=SUM(A1)", "h.example", 1000, 1000, true, "'quoted"));
  targets.push_back(Entry(" padded ", "2001:db8::1", 60000, 3000, true, ""));
  targets.push_back(Entry("备用线路 / 二号", "@host", 1, 1, false, "-组"));
  return targets;
}

// TargetsCsv takes non-owning pointers, while the unique_ptr vector keeps ownership.
std::vector<const THostConfig*> Pointers(const std::vector<std::unique_ptr<THostConfig>>& all) {
  std::vector<const THostConfig*> out;
  for (const auto& e : all) out.push_back(e.get());
  return out;
}

TEST(TargetsCsv, WritesAHeaderAndQuotesWhatCsvNeedsQuoted) {
  const auto targets = Awkward();
  const std::string csv = TargetsCsv(Pointers(targets));
  // The expected text starts with the BOM and a header and ends every record with CR LF. Quotes
  // inside quoted fields are doubled, and the empty group is written as an empty field.
  EXPECT_EQ(csv,
            "\xEF\xBB\xBFhost,memo,group,interval,timeout,notify\r\n"
            "192.0.2.1,\"say \"\"hi\"\", then\r\nleave\",\"机房, 一层\",250,900,false\r\n"
            "h.example,'=SUM(A1),''quoted,1000,1000,true\r\n"
            "2001:db8::1,\" padded \",,60000,3000,true\r\n"
            "'@host,备用线路 / 二号,'-组,1,1,false\r\n");
}

TEST(TargetsCsv, ReadsBackWhatItWrote) {
  const auto targets = Awkward();
  const TTargetFile file = ReadTargetFile(TargetsCsv(Pointers(targets)), "默认", nullptr);
  EXPECT_EQ(file.Kind, TTargetFile::TKind::Csv);
  // "@host" is no host name: the file keeps it, the import refuses it.
  ASSERT_EQ(file.Batch.Targets.size(), 3u);
  ASSERT_EQ(Refusals(file.Batch), "6 @host: 格式不正确");
  for (std::size_t i = 0; i < 3; ++i) {
    const TTargetCandidate& c = file.Batch.Targets[i];
    // Equal descriptions show that the reader strips the quoting and "'" prefixes the writer
    // added.
    const THostConfig read(c.Memo, c.Host, c.Interval, c.Timeout, c.Notify, c.Group);
    EXPECT_EQ(Describe(read), Describe(*targets[i]));
  }
  EXPECT_EQ(file.Batch.Targets[1].Line, 4);  // the first record's memo spans two lines
}

struct TFileCase {
  const char* Name;
  const char* Bytes;
  TTargetFile::TKind Kind;
  const char* Targets;
  const char* Refusals;
};

void PrintTo(const TFileCase& c, std::ostream* out) {
  *out << c.Name;
}

class ImportedFile : public ::testing::TestWithParam<TFileCase> {};

// The kind is chosen from the bytes alone; the same "默认" group and Existing list apply to every
// kind.
TEST_P(ImportedFile, IsReadByItsKind) {
  const TTargetFile file = ReadTargetFile(GetParam().Bytes, "默认", Existing);
  EXPECT_EQ(file.Kind, GetParam().Kind);
  EXPECT_EQ(Targets(file.Batch), GetParam().Targets);
  EXPECT_EQ(Refusals(file.Batch), GetParam().Refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportedFile,
    ::testing::Values(
        TFileCase{"PlainList", "a.example\n10.0.0.1-2\nknown.example\n",
                  TTargetFile::TKind::HostList,
                  "a.example|a.example|默认; 10.0.0.1|10.0.0.1|默认; 10.0.0.2|10.0.0.2|默认",
                  "3 known.example: 与已有目标重复"},
        TFileCase{"CsvColumnsInAnyOrderWithChineseCaptions",
                  "分组,目标,通知,间隔\r\n机房,a.example,否,500\r\n,b.example,,\r\n,,,\r\n"
                  "g,c.example,maybe,1\r\ng,d.example,1,0\r\ng,A.example,1,10\r\n",
                  TTargetFile::TKind::Csv, "a.example|a.example|机房; b.example|b.example|",
                  "5 g,c.example,maybe,1: 格式不正确; 6 g,d.example,1,0: 格式不正确; "
                  "7 A.example: 与第 2 行重复"},
        TFileCase{
            "HostConfigOfAnotherInstallation",
            "\xEF\xBB\xBF[{\"memo\": \"网关\", \"hostname\": \"192.0.2.1\", \"frequency\": 2000,"
            " \"notify\": true},"
            " {\"memo\": \"x\", \"hostname\": \"KNOWN.EXAMPLE\"},"
            " {\"memo\": \"y\", \"hostname\": \"\"},"
            " {\"memo\": \"z\", \"hostname\": \"192.0.2.1\"}]",
            TTargetFile::TKind::HostConfig, "192.0.2.1|网关|关注",
            "2 KNOWN.EXAMPLE: 与已有目标重复; 3 : 格式不正确; 4 192.0.2.1: 与第 1 行重复"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ImportedFile, HostConfigKeepsIntervalTimeoutAndNotify) {
  // "frequency" becomes Interval and "delay" becomes Timeout, and an explicit notify false is
  // carried over.
  const TTargetFile file = ReadTargetFile(
      R"([{"hostname": "h.example", "frequency": 2500, "delay": 700, "notify": false}])", "默认",
      nullptr);
  ASSERT_EQ(file.Batch.Targets.size(), 1u);
  EXPECT_EQ(file.Batch.Targets[0].Interval, 2500);
  EXPECT_EQ(file.Batch.Targets[0].Timeout, 700);
  EXPECT_FALSE(file.Batch.Targets[0].Notify);
}

TEST(ImportedFile, RefusesWhatIsNoTargetFileWithTheConfigurationsMessages) {
  // Returns the TConfigError text, or an empty string when nothing is thrown.
  const auto message = [](std::string_view bytes) {
    try {
      ReadTargetFile(bytes, "g", nullptr);
    } catch (const TConfigError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  // Unparseable bytes get the import's own message, while conversion and encoding failures carry
  // the configuration reader's messages, the encoding one even for a plain list.
  EXPECT_EQ(message("[not json"), "文件不是可识别的目标列表");
  EXPECT_EQ(message(R"([{"hostname": "a", "delay": {}}])"),
            "Conversion from object to Integer is not supported");
  EXPECT_EQ(message("a.example\n\xFF\xFE"),
            "No mapping for the Unicode character exists in the target multi-byte code page");
}

TEST(CsvRecords, SplitFieldsAndRecordsAsCsvDoes) {
  const std::vector<TCsvRecord> records = ReadCsvRecords("a,\"b\nc\",\"\"\"\"\r\n\r\nd");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Fields, (std::vector<std::string>{"a", "b\nc", "\""}));
  EXPECT_EQ(records[1].Fields, std::vector<std::string>{""});
  EXPECT_EQ(records[1].Line, 3);
  EXPECT_EQ(records[2].Fields, std::vector<std::string>{"d"});
  EXPECT_EQ(records[2].Line, 4);
}

}  // namespace
