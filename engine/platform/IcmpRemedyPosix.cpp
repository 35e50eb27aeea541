/*
 * Gathers three facts and lets ChooseIcmpRemedy choose: whether CAP_NET_RAW is in the bounding
 * set, whether the executable's file system is mounted nosuid, and whether the file carries a
 * capability.
 */
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include "IcmpRemedy.h"

TIcmpRemedy IcmpRemedyFor(const std::string& executablePath) {
  TIcmpRightsFacts facts;
  facts.BoundingSetHasNetRaw = ::prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0) == 1;
  struct statvfs fileSystem {};
  facts.NoSuidMount =
      ::statvfs(executablePath.c_str(), &fileSystem) == 0 && (fileSystem.f_flag & ST_NOSUID);
  // A null buffer asks only for the attribute's size. A missing attribute or an error gives 0 or
  // less.
  facts.FileHasCapability =
      ::getxattr(executablePath.c_str(), "security.capability", nullptr, 0) > 0;
  return ChooseIcmpRemedy(facts);
}
