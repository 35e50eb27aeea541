/*
 * Tests for the alert command path. ExpandCommand fills placeholders in each argument from a
 * TAlertEvent. WindowsCommandLine and RunsThroughCmd decide how a Windows command line is quoted
 * and which programs are refused. TAlertCommandRunner starts the expanded command off the caller's
 * thread and reports one line per change through a TLineCollector writer. The runner tests launch
 * the CommandChildPath helper with a subcommand ("record", "exit", "hang", "hang-with-child") and
 * read back what it did. Because Run only queues, each test calls WaitUntilIdle or ends the
 * runner's scope before it checks the lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AlertCommand.h"
#include "AlertTestSupport.h"
#include "CommandChild.h"
#include "TempDirectory.h"
#include "WindowsCommandLine.h"

namespace {

using namespace std::chrono_literals;

// Commands end in milliseconds; the bound only keeps a broken test from hanging the suite.
constexpr auto kGenerous = 60s;

// A recovery from Down to Normal after an outage of 3 min 12 s, that is 192 s, with 190 lost
// probes. Its memo holds non-ASCII text, a blank and double quotes, so expansion and argument
// passing are checked on awkward bytes.
TAlertEvent Recovery() {
  TAlertEvent event;
  event.Key = "gw.example.net";
  event.Memo = "办公室 \"一楼\"";
  event.Group = "总部";
  event.Notify = true;
  event.OldState = TAlertState::Down;
  event.NewState = TAlertState::Normal;
  event.Start = At(0) + 3min + 12s;
  event.Duration = 3min + 12s;
  event.ProbesLost = 190;
  return event;
}

// The path is built from the UTF-8 bytes through std::u8string. On Windows a narrow std::string
// path would be read in the active code page, and non-ASCII temporary paths would not open.
std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// What the test command wrote: its arguments after "record FILE".
std::vector<std::string> Recorded(const std::string& file) {
  // If the helper never wrote the file, the stream fails and bytes stays empty, so the result is
  // an empty vector.
  std::ifstream in(Utf8Path(file), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument is taken as ending in a NUL, and text after the last NUL is dropped: "a\0\0b"
  // gives {"a", ""}.
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(bytes.substr(start, end - start));
  }
  return args;
}

// One expansion case: Pattern is the single argument passed after "prog", and Expanded is what it
// must become.
struct TExpandCase {
  const char* Name;
  const char* Pattern;
  const char* Expanded;
};

// Failures name the case, not its bytes.
void PrintTo(const TExpandCase& c, std::ostream* out) {
  *out << c.Name;
}

// The lambda at the end of the instantiation names each generated test after the case's Name.
class Placeholders : public ::testing::TestWithParam<TExpandCase> {};

TEST_P(Placeholders, AreReplacedOncePerArgument) {
  // A program name is passed too, to show that the first element comes back unchanged and the
  // vector keeps its length.
  const std::vector<std::string> argv = ExpandCommand({"prog", GetParam().Pattern}, Recovery());
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "prog");
  EXPECT_EQ(argv[1], GetParam().Expanded);
}

// With Recovery(), {duration} is 192 (3·60+12 seconds) and {start} is At(0)+192 s in UTC with a Z
// suffix. {old_code} and {new_code} give Down as 4 and Normal as 1, and {detail} is empty for a
// recovery. Unknown names, an empty {} and a lone { stay as written. In {{host}} only the inner
// name is replaced, so doubled braces are no escape.
INSTANTIATE_TEST_SUITE_P(
    Names, Placeholders,
    ::testing::Values(TExpandCase{"Host", "{host}", "gw.example.net"},
                      TExpandCase{"MemoAndGroup", "{group}/{memo}", "总部/办公室 \"一楼\""},
                      TExpandCase{"States", "{old}→{new} ({old_code}→{new_code})",
                                  "中断→正常 (4→1)"},
                      TExpandCase{"Start", "{start}", "2024-05-01T08:33:12Z"},
                      TExpandCase{"DurationInSeconds", "--duration={duration}", "--duration=192"},
                      TExpandCase{"Lost", "{lost}", "190"},
                      TExpandCase{"Text", "{text}", "恢复，中断了 3 分 12 秒"},
                      TExpandCase{"EmptyDetail", "[{detail}]", "[]"},
                      TExpandCase{"UnknownNamesStay", "{hostname} {} {", "{hostname} {} {"},
                      TExpandCase{"BraceBeforeAName", "{{host}}", "{gw.example.net}"},
                      TExpandCase{"NoPlaceholder", "plain text", "plain text"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Expansion is a single pass. Text inserted for {memo} is not scanned again, so a memo holding
// {host} or shell syntax comes out literally.
TEST(Placeholders, ReplacedTextIsNotReadAgain) {
  TAlertEvent event = Recovery();
  event.Memo = "{host} $(reboot)";
  EXPECT_EQ(ExpandCommand({"p", "{memo}"}, event)[1], "{host} $(reboot)");
}

// Duration is optional. With it reset, as for a first change out of Unknown, {duration} expands to
// the empty string rather than 0.
TEST(Placeholders, DurationIsEmptyOutOfUnknown) {
  TAlertEvent event = Recovery();
  event.Duration.reset();
  EXPECT_EQ(ExpandCommand({"p", "{duration}"}, event)[1], "");
}

// Line is the exact command line WindowsCommandLine must build from Argv.
struct TCommandLineCase {
  const char* Name;
  std::vector<std::string> Argv;
  const char* Line;
};

// Failures name the case, not its bytes.
void PrintTo(const TCommandLineCase& c, std::ostream* out) {
  *out << c.Name;
}

class WindowsCommandLines : public ::testing::TestWithParam<TCommandLineCase> {};

TEST_P(WindowsCommandLines, QuoteSoTheRuntimeSplitsBackTheSameArguments) {
  EXPECT_EQ(WindowsCommandLine(GetParam().Argv), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowsCommandLines,
    ::testing::Values(
        TCommandLineCase{"Plain", {"C:\\bin\\x.exe", "a", "b"}, R"("C:\bin\x.exe" a b)"},
        TCommandLineCase{
            "ProgramWithBlank", {"C:\\Program Files\\x.exe"}, R"("C:\Program Files\x.exe")"},
        TCommandLineCase{"Empty", {"x", ""}, R"("x" "")"},
        TCommandLineCase{"Blank", {"x", "a b"}, R"("x" "a b")"},
        TCommandLineCase{"Tab", {"x", "a\tb"}, "\"x\" \"a\tb\""},
        TCommandLineCase{"Quote", {"x", "say \"hi\""}, R"("x" "say \"hi\"")"},
        TCommandLineCase{"BareBackslashes", {"x", "C:\\dir\\"}, R"("x" C:\dir\)"},
        TCommandLineCase{
            "BackslashesBeforeTheClosingQuote", {"x", "C:\\my dir\\"}, R"("x" "C:\my dir\\")"},
        TCommandLineCase{"BackslashesBeforeAQuote", {"x", "a\\\"b"}, R"("x" "a\\\"b")"},
        TCommandLineCase{"Chinese", {"x", "办公室"}, "\"x\" 办公室"},
        TCommandLineCase{"ShellCharacters", {"x", "%PATH%&|<>^"}, R"("x" %PATH%&|<>^)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The program is quoted as a whole, so a quote inside it cannot be written. Both that case and an
// empty vector throw std::invalid_argument.
TEST(WindowsCommandLine, RefusesAQuoteInTheProgram) {
  EXPECT_THROW(WindowsCommandLine({"a\"b.exe"}), std::invalid_argument);
  EXPECT_THROW(WindowsCommandLine({}), std::invalid_argument);
}

TEST(WindowsCommandLine, KnowsWhatRunsThroughCmd) {
  // The match is on a .bat or .cmd extension in any letter case, ignoring trailing dots and
  // blanks.
  for (const char* program : {"run.bat", "C:\\x\\RUN.CMD", "run.Bat", "run.bat.", "run.cmd . "}) {
    EXPECT_TRUE(RunsThroughCmd(program)) << program;
  }
  // A bare "bat", a longer extension such as .batch, a directory named bat and an empty name do
  // not count.
  for (const char* program : {"run.exe", "bat", "run.batch", "C:\\bat\\x.exe", ""}) {
    EXPECT_FALSE(RunsThroughCmd(program)) << program;
  }
}

// Each test gets a fresh temporary directory for the helper's files and a collector for the
// runner's report lines.
class CommandRunner : public ::testing::Test {
 protected:
  TTempDirectory Directory;
  TLineCollector Lines;
  const std::string Child = CommandChildPath();

  // The helper program is put in front of args, so callers pass only the subcommand and its
  // arguments. The timeout defaults to 30 s.
  TAlertCommandSettings Settings(std::vector<std::string> args,
                                 std::chrono::seconds timeout = 30s) {
    args.insert(args.begin(), Child);
    return {std::move(args), timeout};
  }
};

TEST_F(CommandRunner, PassesTheArgumentVectorUnchanged) {
  const std::string record = Directory.File("args");
  const std::vector<std::string> awkward = {"two words",
                                            "",
                                            " leading and trailing ",
                                            "say \"hi\"",
                                            "it's",
                                            "C:\\dir\\",
                                            "a\\\"b",
                                            "\\\\server\\share\\",
                                            "tab\there",
                                            "办公室 网关",
                                            "%PATH%",
                                            "^&|<>",
                                            "{memo}",
                                            "{host}"};
  std::vector<std::string> args = {"record", record};
  args.insert(args.end(), awkward.begin(), awkward.end());
  // With Recovery() as the event, {memo} and {host} at the end of the list are expanded. Every
  // other argument must arrive byte for byte.
  TAlertCommandRunner runner(Settings(args), Lines.Writer());
  runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  // The last two entries were placeholders, so the expectation swaps in the memo and host that
  // Recovery() supplies.
  std::vector<std::string> expected = awkward;
  expected[expected.size() - 2] = "办公室 \"一楼\"";
  expected.back() = "gw.example.net";
  EXPECT_EQ(Recorded(record), expected);
  ASSERT_EQ(Lines.Lines().size(), 1u);
  // A finished command gives exactly one report line, and that line carries exit code 0.
  EXPECT_NE(Lines.Lines()[0].find("退出码 0"), std::string::npos) << Lines.Lines()[0];
}

TEST_F(CommandRunner, NoShellReadsTheArguments) {
  const std::string record = Directory.File("args");
  const std::string marker = Directory.File("marker");
  // A shell would have run these, creating the marker, or expanded *, ~ and $HOME. The helper must
  // receive every one of them literally.
  const std::vector<std::string> tricks = {"$(touch " + marker + ")",
                                           "`touch " + marker + "`",
                                           "; touch " + marker,
                                           "| touch " + marker,
                                           "&& echo > " + marker,
                                           "> " + marker,
                                           "*",
                                           "~",
                                           "$HOME"};
  std::vector<std::string> args = {"record", record};
  args.insert(args.end(), tricks.begin(), tricks.end());
  TAlertCommandRunner runner(Settings(args), Lines.Writer());
  runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  EXPECT_EQ(Recorded(record), tricks);
  EXPECT_FALSE(std::filesystem::exists(Utf8Path(marker)));
}

TEST_F(CommandRunner, ReportsTheExitStatus) {
  // The helper exits with status 3, and the report line must carry that status.
  TAlertCommandRunner runner(Settings({"exit", "3"}), Lines.Writer());
  runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  ASSERT_EQ(Lines.Lines().size(), 1u);
  EXPECT_NE(Lines.Lines()[0].find("退出码 3"), std::string::npos) << Lines.Lines()[0];
}

TEST_F(CommandRunner, ReportsAProgramThatIsNotThere) {
  // Settings is not used here, so the made-up name itself is the program. A start that fails still
  // gives one line, and that line names the program.
  TAlertCommandRunner runner({{"halvoro-no-such-program-7f3a", "x"}, 30s}, Lines.Writer());
  runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  ASSERT_EQ(Lines.Lines().size(), 1u);
  EXPECT_NE(Lines.Lines()[0].find("告警命令无法启动: halvoro-no-such-program-7f3a"),
            std::string::npos)
      << Lines.Lines()[0];
}

TEST_F(CommandRunner, KillsACommandThatHangsPastItsTimeout) {
  // The 1 s timeout ends the hang, so the line must say the command was stopped after 1 second.
  TAlertCommandRunner runner(Settings({"hang"}, 1s), Lines.Writer());
  runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  ASSERT_EQ(Lines.Lines().size(), 1u);
  EXPECT_NE(Lines.Lines()[0].find("1 秒内未结束，已终止"), std::string::npos) << Lines.Lines()[0];
}

TEST_F(CommandRunner, AKillReachesWhatTheCommandStarted) {
  const std::string pidFile = Directory.File("grandchild");
  // The helper starts a child of its own, writes that child's process id to pidFile and hangs. The
  // kill after 1 s must reach the grandchild too.
  TAlertCommandRunner runner(Settings({"hang-with-child", pidFile}, 1s), Lines.Writer());
  runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  std::ifstream in(Utf8Path(pidFile));
  int64_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild) << "the command started its own child";
  // The kill is sent before the command is reaped; the grandchild may take a moment to go.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  // Polls every 10 ms until the grandchild is gone or the generous bound passes.
  while (ProcessRuns(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(ProcessRuns(grandchild));
}

// Run only queues: it is back while the command still runs, and the runner's end kills it.
TEST_F(CommandRunner, NothingWaitsForTheCommand) {
  {
    // With a one-hour timeout nothing ends by itself, so the 100 ms wait must fail and no line
    // exists yet. Leaving the scope destroys the runner, which must kill the command and write the
    // single line checked below.
    TAlertCommandRunner runner(Settings({"hang"}, 3600s), Lines.Writer());
    runner.Run(Recovery());
    EXPECT_FALSE(runner.WaitUntilIdle(100ms));
    EXPECT_TRUE(Lines.Lines().empty());
  }
  ASSERT_EQ(Lines.Lines().size(), 1u);
  EXPECT_NE(Lines.Lines()[0].find("程序退出时告警命令仍在运行，已终止"), std::string::npos)
      << Lines.Lines()[0];
}

TEST_F(CommandRunner, DropsChangesBeyondTheQueueAndSaysWhatWasLeftAtExit) {
  {
    // The two trailing 1s are the limits the test name refers to. With the hour-long hang nothing
    // finishes, so the first line written inside this scope must be a drop notice.
    TAlertCommandRunner runner(Settings({"hang"}, 3600s), Lines.Writer(), 1, 1);
    for (int i = 0; i < 3; ++i) runner.Run(Recovery());
    // One runs, one waits, one is dropped; or, before the thread took the first, two dropped.
    const std::vector<std::string> lines = Lines.Lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].find("在排队，本次不再执行"), std::string::npos) << lines[0];
  }
  // Every change is accounted for: dropped, killed at the end, or left in the queue.
  const std::vector<std::string> lines = Lines.Lines();
  // Three changes must give three lines, each reporting one of the three possible endings.
  EXPECT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.find("本次不再执行") != std::string::npos ||
                line.find("仍在运行，已终止") != std::string::npos ||
                line.find("还在排队，未执行") != std::string::npos)
        << line;
  }
}

TEST_F(CommandRunner, RunsOnlyForChangesWorthTelling) {
  const std::string record = Directory.File("args");
  // The helper would record {new}, so any run would leave the file behind.
  TAlertCommandRunner runner(Settings({"record", record, "{new}"}), Lines.Writer());
  TAlertEvent quiet = Recovery();
  quiet.Notify = false;
  runner.Run(quiet);
  TAlertEvent start = Recovery();
  // A change out of Unknown is not reported, just like one with Notify false. Neither may run the
  // command or write a line.
  start.OldState = TAlertState::Unknown;
  runner.Run(start);
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  EXPECT_TRUE(Lines.Lines().empty());
  EXPECT_FALSE(std::filesystem::exists(Utf8Path(record)));
}

TEST_F(CommandRunner, RunsManyAtOnceAndReportsEach) {
  // Four commands run at a time for twenty changes. Each change must end in exactly one report
  // line.
  TAlertCommandRunner runner(Settings({"exit", "0"}), Lines.Writer(), 4);
  for (int i = 0; i < 20; ++i) runner.Run(Recovery());
  ASSERT_TRUE(runner.WaitUntilIdle(kGenerous));
  EXPECT_EQ(Lines.Lines().size(), 20u);
}

}  // namespace
