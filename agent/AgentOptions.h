#pragma once

#include <string>
#include <vector>

// The agent's command line: `--config PATH` (or `--config=PATH`) and nothing else.
struct TAgentOptions {
  std::string ConfigPath;
  bool Help = false;
  std::string Error;  // why the command line was refused; empty when it was not
};

TAgentOptions ParseAgentOptions(const std::vector<std::string>& arguments);
