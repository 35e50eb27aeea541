#include "IcmpRemedy.h"

TIcmpRemedy ChooseIcmpRemedy(const TIcmpRightsFacts& facts) {
  // A capability given to the file would be ignored at the next start: when the bounding set
  // lacks it (a container, or a parent that dropped it), on a nosuid mount, and wherever a
  // capability that is already there did not reach the process (no_new_privs from the parent,
  // another user namespace). The kernel setting does not depend on any of these.
  if (facts.BoundingSetHasNetRaw && !facts.NoSuidMount && !facts.FileHasCapability) {
    return TIcmpRemedy::FileCapability;
  }
  return TIcmpRemedy::PingGroupRange;
}
