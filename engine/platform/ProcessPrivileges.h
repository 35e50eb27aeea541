#pragma once

#include <string>

// What a program that sends echo requests does with its privileges: it opens, before anything
// else runs, the privileged sockets its probes will need (PrepareEchoSockets), then gives up every
// privilege for good, as iputils' ping and mtr-packet do. Nothing that reads the user's input, no
// toolkit and no plugin ever runs with a capability.

// Gives up every privilege the process holds: a set-user-ID or set-group-ID program becomes the
// user who started it; the effective, permitted, inheritable and ambient capabilities are emptied
// (and the bounding set where that is allowed); and no later exec can gain any (no_new_privs).
// False, with one line saying why, when some privilege is left that could not be given up.
bool DropPrivileges(std::string& why);

// True when the process runs as root (by its real or effective user) or holds any capability.
// Such a process takes nothing from the user's environment that could load code into it.
bool RunsWithPrivileges();

// A reader of a pipe or socket that goes away must not end the program: the write fails instead.
void IgnoreBrokenPipes();
