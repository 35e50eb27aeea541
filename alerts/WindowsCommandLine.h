#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command line that CreateProcessW needs for an argument vector, such that the program's C
// runtime (and CommandLineToArgvW) splits it back into exactly these arguments. Plain text, so it
// is built and tested on every platform; only the Windows side runs it.
//
// argv[0] is split by a simpler rule, up to the next quote, without escapes: it is always quoted
// and must hold no '"' (no Windows file name does). Each other argument is left bare when it is
// not empty and holds no blank, tab, line break or quote; otherwise it is quoted, each '"' is
// escaped with a backslash, and the backslashes right before a '"' or before the closing quote
// are doubled. Throws std::invalid_argument for an empty vector or a quote in argv[0].
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// Whether Windows would run `program` through cmd.exe (a .bat or .cmd file), whose own parsing
// of the command line no quoting makes safe; the alerts refuse such programs. Windows drops
// trailing dots and blanks from a file name, so "run.bat. " counts too.
bool RunsThroughCmd(std::string_view program);
