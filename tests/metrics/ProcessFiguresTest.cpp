// The process's own figures, from the system: present, plausible, and following what the process
// does (CPU it burns, files it opens).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ProcessFigures.h"
#include "TempDirectory.h"

namespace {

using namespace std::chrono;

// Wine keeps no handle count, so under Wine the open handles are left out; everywhere else every
// figure is there.
constexpr bool kUnderWine = HALVORO_TESTS_UNDER_WINE;

// Skips only under Wine and only when the count is absent, so a Wine run that did report handles
// is still checked.
bool SkipWithoutOpenFds(const TProcessFigures& figures) {
  return kUnderWine && !figures.OpenFds;
}

// Each figure is optional, so each one's presence is asserted before it is dereferenced.
TEST(ProcessFigures, AreAllThere) {
  const TProcessFigures figures = ReadProcessFigures();
  ASSERT_TRUE(figures.CpuSeconds);
  ASSERT_TRUE(figures.ResidentBytes);
  ASSERT_TRUE(figures.VirtualBytes);
  ASSERT_TRUE(figures.MaxFds);
  ASSERT_TRUE(figures.StartTimeSeconds);
  EXPECT_GE(*figures.CpuSeconds, 0.0);
  EXPECT_GT(*figures.ResidentBytes, 1024u * 1024u) << "a running test program";
  EXPECT_GT(*figures.VirtualBytes, 1024u * 1024u);
  const double now = duration<double>(system_clock::now().time_since_epoch()).count();
  // The start time may be at most a second ahead of now, to allow for rounding, and at most a day
  // old.
  EXPECT_LE(*figures.StartTimeSeconds, now + 1);
  EXPECT_GT(*figures.StartTimeSeconds, now - 24 * 3600) << "this program started today";
  if (SkipWithoutOpenFds(figures)) GTEST_SKIP() << "Wine counts no handles";
  ASSERT_TRUE(figures.OpenFds);
  EXPECT_GT(*figures.OpenFds, 0u);
  EXPECT_GE(*figures.MaxFds, *figures.OpenFds);
}

TEST(ProcessFigures, CpuTimeFollowsWork) {
  // value() throws if CPU time is missing, which fails the test.
  const double before = ReadProcessFigures().CpuSeconds.value();
  // Burns CPU until 0.1 s more has been counted or 30 s of wall time have passed; the volatile
  // sink keeps the loop from being optimised away.
  const auto giveUp = steady_clock::now() + seconds(30);
  volatile uint64_t sink = 0;
  double now = before;
  while (now < before + 0.1 && steady_clock::now() < giveUp) {
    for (int i = 0; i < 1000000; ++i) sink = sink + i;
    now = ReadProcessFigures().CpuSeconds.value();
  }
  EXPECT_GE(now, before + 0.1);
}

TEST(ProcessFigures, OpenDescriptorsCountOpenedFiles) {
  TTempDirectory directory;
  const std::string path = directory.File("file");
  // The file is created and closed before the baseline is read, so the descriptor used to create
  // it is not counted.
  std::fclose(std::fopen(path.c_str(), "wb"));
  if (SkipWithoutOpenFds(ReadProcessFigures())) GTEST_SKIP() << "Wine counts no handles";
  const uint64_t before = ReadProcessFigures().OpenFds.value();
  // Each FILE is closed by fclose when its unique_ptr goes, so clear() closes all eight and the
  // count must return to the baseline.
  std::vector<std::unique_ptr<std::FILE, int (*)(std::FILE*)>> files;
  for (int i = 0; i < 8; ++i) files.emplace_back(std::fopen(path.c_str(), "rb"), &std::fclose);
  EXPECT_EQ(ReadProcessFigures().OpenFds.value(), before + 8);
  files.clear();
  EXPECT_EQ(ReadProcessFigures().OpenFds.value(), before);
}

}  // namespace
