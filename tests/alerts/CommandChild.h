#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The test command's own argument vector in UTF-8, as its platform hands it over: argv on Linux,
// the command line split by CommandLineToArgvW on Windows (where main's argv would pass through
// the ANSI code page).
std::vector<std::string> ChildArguments(int argc, char** argv);

// Where the test programs find the test command: beside themselves.
std::string CommandChildPath();

// Starts the test command once more in "hang" mode, writes that one's process id to `pidFile`,
// then hangs itself: a script that started something.
[[noreturn]] void HangWithAGrandchild(const std::string& pidFile);

// Whether process `pid` still runs; a zombie has ended.
bool ProcessRuns(int64_t pid);
