#pragma once

#include <string>

// Where hostconfig.json and the settings file live. Beside the executable whenever the user may
// write there (a copy in a folder of its own, a build folder, Windows), or when they are there
// already. A program installed among the system's programs (/usr/bin) keeps them in the user's
// configuration directory instead, $XDG_CONFIG_HOME/halvoro/ (by default ~/.config/halvoro/),
// under the same names and formats.

// What the choice depends on, as FilesDirectoryFor finds it on the running system.
struct TFilesPlace {
  std::string ExecutableDirectory;  // ends in a path delimiter
  bool Writable = false;            // the running user may create files in it
  bool HoldsFiles = false;          // either of the two files is there already
  std::string Home;                 // the user's home directory; empty when unknown
  std::string ConfigHome;           // $XDG_CONFIG_HOME as given; empty when not set
};

// The directory for the two files, ending in a path delimiter. The executable's own when it is
// writable or holds the files, unless it holds installed programs (bin directories under /, /usr,
// /usr/local and ~/.local); else the configuration directory, where a relative $XDG_CONFIG_HOME
// counts as not set. Without a home either, the executable's directory is all there is.
std::string ChooseFilesDirectory(const TFilesPlace& place);

// The directory for the two files of the program at `executablePath` (absolute), ending in a path
// delimiter. The configuration directory is made (mode 0700) when missing; one that cannot be made
// is left for the save to report.
std::string FilesDirectoryFor(const std::string& executablePath);

// The full paths of the two files: "hostconfig.json", and the executable's file name with its
// extension replaced by ".ini" (SettingsPathFor).
std::string HostConfigPathFor(const std::string& executablePath);
std::string WindowSettingsPathFor(const std::string& executablePath);
// The probe history beside them: the executable's file name without its extension, followed by
// "-history.db" (halvoro-history.db).
std::string HistoryPathFor(const std::string& executablePath);
