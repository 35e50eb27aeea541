#pragma once

#include <string>

// For a process that runs with privileges (root): the toolkit may load code only from places
// that only root can change. Nothing the user's environment or the command line names is loaded:
// QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, -platformpluginpath, styles and themes named by
// variables, or the modules a theme or library would take from variables such as GTK_MODULES.
// The toolkit also looks beside the executable, for a qt.conf and for plugin folders: that
// directory must belong to root and be writable by nobody else, or the program does not start.
// Call before the application object exists; `argc` becomes 1, since the program takes no
// arguments and the toolkit's own options name plugins and paths. False, with one line saying
// why, when the program must not start.
bool LockDownToolkit(int& argc, std::string& why);
