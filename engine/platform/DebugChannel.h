#pragma once

#include <chrono>
#include <string_view>

// The platform's debugger output: standard error on Linux, OutputDebugStringW on Windows.
// Called with the channel lock held, one whole line at a time; it never waits for whoever reads
// the channel.
void WriteToDebugChannel(std::string_view line);

// Waits at most `limit` until every line handed over so far has been written; false when some
// are still waiting (a reader that does not read).
bool FlushDebugChannel(std::chrono::milliseconds limit);

// True when nothing can read what the channel writes (standard error is /dev/null or closed).
bool DebugChannelDiscards();
