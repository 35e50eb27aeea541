/*
 * Parses a subcommand's arguments into a map from option name to value, checked against the given
 * lists of valued options and flags, and keeps everything after "--" as a command. The accessors
 * only read that map. Text falls back to a default, Required throws when the option is absent, and
 * Number accepts only a value that is a number as a whole.
 */
#include "Options.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

TOptions::TOptions(int argc, char** argv, const std::vector<std::string>& valued,
                   const std::vector<std::string>& flags) {
  const auto known = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Scanning starts at index 0, so argv must hold only options, with no program name. Every
  // element before "--" must start with "--".
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      FCommand.assign(argv + i + 1, argv + argc);
      return;
    }
    if (arg.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument: " + arg);
    const std::string name = arg.substr(2);
    if (known(flags, name)) {
      // A flag is stored as "1" so that Has reports it; repeating any option overwrites its
      // earlier value.
      FValues[name] = "1";
    } else if (known(valued, name)) {
      // The next element is taken as the value even when it looks like an option, so "--format
      // --silent" sets format to "--silent".
      if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
      FValues[name] = argv[++i];
    } else {
      throw std::invalid_argument("unknown option: " + arg);
    }
  }
}

std::string TOptions::Text(const std::string& name, const std::string& fallback) const {
  const auto found = FValues.find(name);
  return found == FValues.end() ? fallback : found->second;
}

std::string TOptions::Required(const std::string& name) const {
  if (!Has(name)) throw std::invalid_argument("--" + name + " is required");
  return Text(name);
}

double TOptions::Number(const std::string& name, double fallback) const {
  if (!Has(name)) return fallback;
  const std::string text = Text(name);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must parse: "12" gives 12, while "12ms" or an empty value throws.
  if (text.empty() || *end != '\0') {
    throw std::invalid_argument("--" + name + " needs a number, not \"" + text + "\"");
  }
  return value;
}
