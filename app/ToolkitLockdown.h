#pragma once

// For a process that runs with privileges (root): the toolkit may load code only from its own
// installed plugin directory. Nothing the user's environment, the command line or the
// executable's directory names is loaded: not QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH or
// -platformpluginpath, not a qt.conf or a plugin folder beside the executable, not the modules a
// theme or library would take from variables such as GTK_MODULES. Call before the application
// object exists; `argc` becomes 1, since the program takes no arguments and the toolkit's own
// options name plugins and paths.
void LockDownToolkit(int& argc);
