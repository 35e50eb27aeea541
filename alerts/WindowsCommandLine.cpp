/*
 * Builds a CreateProcessW command line, quoting each argument only when needed, and recognises
 * programs that would run through cmd.exe by their extension.
 */
#include "WindowsCommandLine.h"

#include <stdexcept>

#include "HostMatch.h"

namespace {

bool NeedsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void AppendQuoted(std::string& line, std::string_view argument) {
  if (!NeedsQuotes(argument)) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote; there they are doubled, and one more
    // escapes the quote itself.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');  // before the closing quote
  line += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("no program");
  if (argv.front().find('"') != std::string::npos) {
    throw std::invalid_argument("a program name holds no quote");
  }
  // argv[0] is quoted with no escaping at all, which is why a quote in it is refused above.
  std::string line = "\"" + argv.front() + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    AppendQuoted(line, argv[i]);
  }
  return line;
}

bool RunsThroughCmd(std::string_view program) {
  while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
    program.remove_suffix(1);
  }
  // A name shorter than four characters cannot hold either extension; the comparison folds
  // letters, so .Bat and .cmd count too.
  if (program.size() < 4) return false;
  const std::string_view extension = program.substr(program.size() - 4);
  return SameHost(extension, ".BAT") || SameHost(extension, ".CMD");
}
