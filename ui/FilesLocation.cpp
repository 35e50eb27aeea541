#include "FilesLocation.h"

#include <array>
#include <string_view>

#include "WindowSettings.h"

namespace {

std::size_t NameStart(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

// Directories that many programs share: files of ours there would be nobody's and everybody's.
// Even root, who may write anywhere, keeps its files in its own home rather than here.
bool HoldsInstalledPrograms(const TFilesPlace& place, const std::string& home) {
  static constexpr std::array<std::string_view, 8> kSystem = {
      "/bin/",       "/sbin/",          "/usr/bin/",        "/usr/sbin/",
      "/usr/games/", "/usr/local/bin/", "/usr/local/sbin/", "/usr/local/games/"};
  for (const std::string_view directory : kSystem) {
    if (place.ExecutableDirectory == directory) return true;
  }
  return !home.empty() && place.ExecutableDirectory == home + "/.local/bin/";
}

// "/home/li/" and "/home/li" are one directory; "/" becomes "", so that a join adds the one "/".
std::string WithoutTrailingDelimiters(std::string directory) {
  while (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

std::string ChooseFilesDirectory(const TFilesPlace& place) {
  const std::string home = WithoutTrailingDelimiters(place.Home);
  // Files that are there already stay the user's files, even where only they may be written.
  if ((place.Writable || place.HoldsFiles) && !HoldsInstalledPrograms(place, home)) {
    return place.ExecutableDirectory;
  }
  if (!place.ConfigHome.empty() && place.ConfigHome.front() == '/') {
    return WithoutTrailingDelimiters(place.ConfigHome) + "/halvoro/";
  }
  if (!place.Home.empty()) return home + "/.config/halvoro/";
  return place.ExecutableDirectory;
}

std::string HostConfigPathFor(const std::string& executablePath) {
  return FilesDirectoryFor(executablePath) + "hostconfig.json";
}

std::string WindowSettingsPathFor(const std::string& executablePath) {
  return FilesDirectoryFor(executablePath) +
         SettingsPathFor(executablePath.substr(NameStart(executablePath)));
}

std::string HistoryPathFor(const std::string& executablePath) {
  std::string name = SettingsPathFor(executablePath.substr(NameStart(executablePath)));
  name.resize(name.size() - std::string_view(".ini").size());
  return FilesDirectoryFor(executablePath) + name + "-history.db";
}
