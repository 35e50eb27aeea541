#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "FilesLocation.h"
#include "WindowSettings.h"

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A symbolic link counts, wherever it points.
bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string HomeDirectory() {
  std::string home = Variable("HOME");
  if (!home.empty()) return home;
  const passwd* user = ::getpwuid(::getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

// Each missing part of `directory` (which ends in '/') is made for the user alone, as XDG asks
// of configuration directories; parts that exist are left as they are.
void MakeDirectories(const std::string& directory) {
  for (std::size_t end = directory.find('/', 1); end != std::string::npos;
       end = directory.find('/', end + 1)) {
    if (::mkdir(directory.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

std::string FilesDirectoryFor(const std::string& executablePath) {
  TFilesPlace place;
  place.ExecutableDirectory = executablePath.substr(0, executablePath.rfind('/') + 1);
  // The process has no privilege left by now, so access() answers for the user who runs it.
  place.Writable = ::access(place.ExecutableDirectory.c_str(), W_OK) == 0;
  place.HoldsFiles = Exists(place.ExecutableDirectory + "hostconfig.json") ||
                     Exists(SettingsPathFor(executablePath));
  place.Home = HomeDirectory();
  place.ConfigHome = Variable("XDG_CONFIG_HOME");
  const std::string directory = ChooseFilesDirectory(place);
  if (directory != place.ExecutableDirectory) MakeDirectories(directory);
  return directory;
}
