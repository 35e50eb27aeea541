#include "FilesLocation.h"

// Windows users keep the program in a folder of their own choice, which the README asks to be
// writable: the files always lie beside the executable, whichever delimiter its path uses.
std::string FilesDirectoryFor(const std::string& executablePath) {
  const std::size_t separator = executablePath.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : executablePath.substr(0, separator + 1);
}
