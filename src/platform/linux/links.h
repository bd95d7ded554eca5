// The Linux backend's adapter records from what rtnetlink says about the
// caller's own network namespace, apart from the reading, so that the
// judgement of each link can be tried on any kernel's answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// One link of an RTM_GETLINK dump, with what the RTM_GETADDR dump adds.
struct Link {
  unsigned index = 0;
  unsigned short type = 0;                     // ifi_type (ARPHRD_*)
  std::string name;                            // IFLA_IFNAME
  std::vector<std::uint8_t> address;           // IFLA_ADDRESS; empty for tun, wireguard, ...
  std::vector<std::uint8_t> permanentAddress;  // IFLA_PERM_ADDRESS; empty when none
  std::string parentBus;                       // IFLA_PARENT_DEV_BUS_NAME (kernel 5.14+)
  std::string parentDevice;                    // IFLA_PARENT_DEV_NAME (kernel 5.14+)
  std::string kind;                            // IFLA_INFO_KIND: veth, bridge, tun, ...
  std::string driver;  // for a link with a parent: its driver, as ethtool says
  bool hasIpv4 = false;
};

// Whether a kernel of this release (uname's, "5.14.0-...") names the parent
// device of every link that has one (IFLA_PARENT_DEV_NAME, since 5.14).
bool KernelNamesParents(const char* release);

// The records for `links` (Next unset), in the order given. A link with a
// parent device is hardware, described with its driver. Where the kernel
// names parents (`kernelNamesParents`) no other link is, even where no link
// has one (a namespace of software links only). An older kernel names none:
// then the sysfs tree under `sysfsRoot` ("/sys") judges, but only when its
// class/net folder lists exactly these links under these indexes with these
// addresses: a /sys mounted for another network namespace (the host's, left
// in place by `unshare -n`) shows that namespace's interfaces, whose names
// and indexes may well be the caller's too, and then every link counts as a
// software device.
std::vector<AdapterInfo> DescribeLinks(const std::vector<Link>& links, const std::string& sysfsRoot,
                                       bool kernelNamesParents);

}  // namespace platform
