#include "ProcessPrivileges.h"

// The ICMP functions of iphlpapi.dll need no rights, and the program asks for none: there is
// nothing to give up, and no signal for a broken pipe.

bool DropPrivileges(std::string&) {
  return true;
}

bool RunsWithPrivileges() {
  return false;
}

void IgnoreBrokenPipes() {}
