#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AlertCommand.h"
#include "AlertTestSupport.h"
#include "TempDirectory.h"

namespace {

// cmd.exe parses a batch file's command line by rules of its own, which no quoting makes safe
// for a memo that holds "&" or "%": such programs are refused, never run.
TEST(CommandRunnerOnWindows, RefusesABatchFile) {
  TTempDirectory directory;
  const std::string marker = directory.File("marker");
  const std::string batch = directory.File("notify.bat");
  std::ofstream(std::filesystem::path(std::u8string(batch.begin(), batch.end())))
      << "echo ran > \"" << marker << "\"\r\n";
  TLineCollector lines;
  TAlertCommandRunner runner({{batch, "a & b"}, std::chrono::seconds(30)}, lines.Writer());
  TAlertEvent event;
  event.Key = "10.0.0.1";
  event.Notify = true;
  event.OldState = TAlertState::Normal;
  event.NewState = TAlertState::Down;
  runner.Run(event);
  ASSERT_TRUE(runner.WaitUntilIdle(std::chrono::seconds(60)));
  ASSERT_EQ(lines.Lines().size(), 1u);
  EXPECT_NE(lines.Lines()[0].find("cmd.exe"), std::string::npos) << lines.Lines()[0];
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(std::u8string(marker.begin(), marker.end()))));
}

}  // namespace
