/*
 * Parses the agent's arguments, stopping at the first bad one with a result that carries only
 * Error. --help does not stop the scan, so a later bad argument still refuses the command line.
 */
#include "AgentOptions.h"

TAgentOptions ParseAgentOptions(const std::vector<std::string>& arguments) {
  TAgentOptions options;
  const auto refuse = [](std::string why) {
    TAgentOptions refused;
    refused.Error = std::move(why);
    return refused;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.Help = true;
    } else if (argument == "--config") {
      if (i + 1 == arguments.size()) return refuse("--config 后缺少路径");
      if (!options.ConfigPath.empty()) return refuse("--config 只能给一次");
      options.ConfigPath = arguments[++i];
    } else if (argument.rfind("--config=", 0) == 0) {
      if (!options.ConfigPath.empty()) return refuse("--config 只能给一次");
      // 9 is the length of "--config=". "--config=" alone gives an empty path, which the final
      // check refuses unless help was asked for.
      options.ConfigPath = argument.substr(9);
    } else {
      return refuse("未知参数 " + argument);
    }
  }
  if (!options.Help && options.ConfigPath.empty()) return refuse("缺少 --config");
  return options;
}
