#include "IcmpRemedy.h"

TIcmpRemedy IcmpRemedyFor(const std::string&) {
  return TIcmpRemedy::None;  // the ICMP functions of iphlpapi.dll need no rights
}
