// The Linux backend's adapter records against what sysfs and the kernel's
// ioctl interface say about this machine's interfaces, and its judgement of
// each link against the answers of other kernels and other sysfs trees.
#include <dirent.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devicecode/adapter_selection.h"
#include "platform/linux/links.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

struct SysfsInterface {
  int index;
  std::string name;
  std::string address;  // as sysfs writes it: lower-case hex, colons
  bool isVirtual;
  bool hasIpv4;
};

// Returns an empty string when the file cannot be opened or is empty, since a failed `getline`
// leaves `line` untouched.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Asks the kernel for the interface's IPv4 address with `SIOCGIFADDR` on a throwaway datagram
// socket; a successful ioctl means an address is assigned. A socket that cannot be opened counts
// as no address. Copying at most `IFNAMSIZ - 1` bytes into the zeroed request keeps the name
// terminated.
bool HasIpv4(const std::string& name) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  request.ifr_addr.sa_family = AF_INET;
  const bool found = ioctl(fd, SIOCGIFADDR, &request) == 0;
  close(fd);
  return found;
}

// Builds the reference list straight from `/sys/class/net`, skipping `bonding_masters`, which sits
// there but names no interface. An entry counts as virtual only when its symlink resolves under
// `/devices/virtual/`; a failed `readlink` makes it non-virtual. `std::stoi` throws if `ifindex`
// is unreadable. The list is sorted by index because the test walks the backend's records in the
// same order.
std::vector<SysfsInterface> ReadSysfs() {
  std::vector<SysfsInterface> result;
  DIR* dir = opendir("/sys/class/net");
  if (dir == nullptr) return result;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "bonding_masters") continue;
    const std::string base = "/sys/class/net/" + name;
    char target[512] = {};
    const ssize_t n = readlink(base.c_str(), target, sizeof target - 1);
    const bool isVirtual = n > 0 && std::strstr(target, "/devices/virtual/") != nullptr;
    result.push_back({std::stoi(ReadFirstLine(base + "/ifindex")), name,
                      ReadFirstLine(base + "/address"), isVirtual, HasIpv4(name)});
  }
  closedir(dir);
  std::sort(result.begin(), result.end(),
            [](const auto& a, const auto& b) { return a.index < b.index; });
  return result;
}

// "00:1a:2b" -> "001A2B"
std::string SysfsAddressText(const std::string& address) {
  // Turns the sysfs form into the backend's address text; an interface without an address, such as
  // a tun device, writes an empty line and yields an empty string.
  std::string text;
  for (char c : address) {
    if (c != ':') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// Uses the two-call pattern: a null buffer reports overflow and writes the needed byte count into
// `size`, then a buffer of exactly that size must succeed. The records are then followed through
// `Next` and compared one by one with sysfs.
TEST(LinuxAdaptersTest, RecordsMatchSysfs) {
  const auto expected = ReadSysfs();
  ASSERT_FALSE(expected.empty()) << "no /sys/class/net entries";

  std::uint32_t size = 0;
  ASSERT_EQ(platform::GetAdaptersInfo(nullptr, &size), platform::kErrorBufferOverflow);
  std::vector<unsigned char> storage(size);
  auto* first = reinterpret_cast<platform::AdapterInfo*>(storage.data());
  ASSERT_EQ(platform::GetAdaptersInfo(first, &size), platform::kErrorSuccess);

  std::size_t i = 0;
  for (const platform::AdapterInfo* a = first; a != nullptr; a = a->Next, ++i) {
    // Stops before indexing past the reference list if the backend returns extra records; the
    // check after the loop catches too few.
    ASSERT_LT(i, expected.size());
    const SysfsInterface& e = expected[i];
    SCOPED_TRACE(e.name);
    const std::string description = a->Description;
    EXPECT_NE(description.find(e.name), std::string::npos) << description;
    EXPECT_EQ(description.find("Virtual") != std::string::npos, e.isVirtual) << description;
    bool usable = false;
    EXPECT_EQ(devicecode::WriteAddressText(*a, &usable), SysfsAddressText(e.address));
    // `IpAddressList.Context` is non-zero only for links with IPv4; the `DescribeLinks` tests show
    // it carries the link's index then, for example 4 for tun0.
    EXPECT_EQ(a->IpAddressList.Context != 0, e.hasIpv4);
  }
  EXPECT_EQ(i, expected.size());
}

// A buffer one byte short of the reported size must still fail, and the call must write the full
// required size back, not leave the caller's value.
TEST(LinuxAdaptersTest, SmallBufferAsksForTheSize) {
  std::uint32_t size = 0;
  ASSERT_EQ(platform::GetAdaptersInfo(nullptr, &size), platform::kErrorBufferOverflow);
  std::uint32_t tooSmall = size - 1;
  std::vector<unsigned char> storage(size);
  EXPECT_EQ(platform::GetAdaptersInfo(reinterpret_cast<platform::AdapterInfo*>(storage.data()),
                                      &tooSmall),
            platform::kErrorBufferOverflow);
  EXPECT_EQ(tooSmall, size);
}

namespace fs = std::filesystem;

// A sysfs tree in a private folder: class/net entries with their ifindex,
// pointing into devices/virtual/ or at a PCI device with a driver.
class DescribeLinksTest : public testing::Test {
 protected:
  // Builds a fake tree with one PCI device, 0000:00:19.0, reachable from `bus/pci/devices` and
  // carrying a `driver` link to `bus/pci/drivers/e1000e`, so a driver name can be read from the
  // link's target. `mkdtemp` rewrites the X's in `pattern` in place, which is why `root_` is taken
  // from it afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/describe_links.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bus/pci/drivers/e1000e");
    fs::create_directories(root_ / "devices/pci0000:00/0000:00:19.0");
    fs::create_directories(root_ / "bus/pci/devices");
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:19.0",
                                 root_ / "bus/pci/devices/0000:00:19.0");
    fs::create_directory_symlink("../../../bus/pci/drivers/e1000e",
                                 root_ / "devices/pci0000:00/0000:00:19.0/driver");
    fs::create_directories(root_ / "class/net");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A class/net entry for `link`; `device` empty: a software device.
  void AddEntry(const platform::Link& link, const std::string& device) {
    // A software link goes under `devices/virtual/net/<name>`; a hardware one goes under
    // `devices/<device>/net/<name>` and gets a `device` link back to its device.
    const std::string& name = link.name;
    const fs::path target = device.empty() ? root_ / "devices/virtual/net" / name
                                           : root_ / "devices" / device / "net" / name;
    fs::create_directories(target);
    testing_support::WriteAll(target / "ifindex", std::to_string(link.index) + "\n");
    // As the kernel writes it: "02:11:22:33:44:55", an empty line for none.
    std::string address;
    for (const std::uint8_t byte : link.address) {
      char text[4];
      // For kNicAddress this writes "00:1a:2b:3c:4d:5e"; `text[4]` holds ":xx" plus the
      // terminator.
      std::snprintf(text, sizeof text, address.empty() ? "%02x" : ":%02x", byte);
      address += text;
    }
    testing_support::WriteAll(target / "address", address + "\n");
    if (!device.empty()) {
      fs::create_directory_symlink(root_ / "devices" / device, target / "device");
    }
    // The class/net link is relative, for example "../../devices/virtual/net/lo", so it resolves
    // inside the private root.
    fs::create_directory_symlink(fs::relative(target, root_ / "class/net"),
                                 root_ / "class/net" / name);
  }

  fs::path root_;
};

// Every link starts as an Ethernet link with no kind; callers override the type for loopback and
// tun.
platform::Link MakeLink(unsigned index, const std::string& name, std::vector<std::uint8_t> address,
                        const std::string& kind = "") {
  platform::Link link;
  link.index = index;
  link.type = ARPHRD_ETHER;
  link.name = name;
  link.address = std::move(address);
  link.kind = kind;
  return link;
}

const std::vector<std::uint8_t> kNicAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// The 0x02 first octet marks a locally administered address, as veth devices get; the "another
// namespace" case gives this address to eth0.
const std::vector<std::uint8_t> kVethAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// lo, a NIC and a veth; a tun device without a link-layer address.
std::vector<platform::Link> TypicalLinks(bool kernelNamesParents) {
  // The returned vector is in index order 1, 2, 3, 4 even though tun0 is built before veth0. Only
  // eth0 gets parent fields, and only when `kernelNamesParents` is set, matching the device and
  // driver that SetUp creates.
  platform::Link lo = MakeLink(1, "lo", {0, 0, 0, 0, 0, 0});
  lo.type = ARPHRD_LOOPBACK;
  lo.hasIpv4 = true;
  platform::Link nic = MakeLink(2, "eth0", kNicAddress);
  if (kernelNamesParents) {
    nic.parentBus = "pci";
    nic.parentDevice = "0000:00:19.0";
    nic.driver = "e1000e";
  }
  platform::Link tun = MakeLink(4, "tun0", {}, "tun");
  tun.type = ARPHRD_NONE;
  tun.hasIpv4 = true;
  return {lo, nic, MakeLink(3, "veth0", kVethAddress, "veth"), tun};
}

struct Expected {
  const char* description;
  bool hardware;
  const char* detail;
};

// The size check is an ASSERT, so a count mismatch returns before `records[i]` or `expected[i]`
// could run past either vector.
void ExpectRecords(const std::vector<platform::AdapterInfo>& records,
                   const std::vector<Expected>& expected) {
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].description);
    EXPECT_STREQ(records[i].Description, expected[i].description);
    EXPECT_EQ(records[i].hardware, expected[i].hardware);
    EXPECT_STREQ(records[i].kindDetail, expected[i].detail);
  }
}

// With the third argument true, the parent fields decide. eth0 is hardware and shows its driver in
// both the description and the detail. The other links are virtual: lo gets "loopback" from its
// ARP type, and veth0 and tun0 show their kind.
TEST_F(DescribeLinksTest, ParentDeviceMakesHardware) {
  // The sysfs tree is empty: the kernel's own answer decides.
  ExpectRecords(platform::DescribeLinks(TypicalLinks(true), root_.string(), true),
                {{"Virtual network interface lo", false, "loopback"},
                 {"Network interface eth0 (driver e1000e)", true, "e1000e"},
                 {"Virtual network interface veth0", false, "veth"},
                 {"Virtual network interface tun0", false, "tun"}});
}

// Without a driver, the detail falls back to the parent bus and the description drops the "(driver
// ...)" part.
TEST_F(DescribeLinksTest, ParentWithoutDriverNamesTheBus) {
  platform::Link nic = TypicalLinks(true)[1];
  nic.driver.clear();
  ExpectRecords(platform::DescribeLinks({nic}, root_.string(), true),
                {{"Network interface eth0", true, "pci"}});
}

// tun0 sits last. It has no address, so its length is 0, and its context is its index, 4, because
// it has IPv4. eth0 has a 6-byte address and no IPv4, so its context is 0.
TEST_F(DescribeLinksTest, LinkWithoutAddressIsListedWithLengthZero) {
  const auto records = platform::DescribeLinks(TypicalLinks(true), root_.string(), true);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].AddressLength, 0u);
  EXPECT_EQ(records[3].IpAddressList.Context, 4u);
  EXPECT_EQ(records[1].AddressLength, 6u);
  EXPECT_EQ(records[1].IpAddressList.Context, 0u);
}

// A kernel that names parents is believed when it names none: the sysfs
// tree (here the host's, whose names, indexes and addresses a namespace of
// software links happens to share) is not asked.
TEST_F(DescribeLinksTest, KernelThatNamesParentsIsBelievedWithoutParents) {
  // The tree does place eth0 under the PCI device, yet eth0 still comes out virtual with an empty
  // detail, because its kind is empty.
  const std::vector<platform::Link> links = TypicalLinks(false);
  AddEntry(links[0], "");
  AddEntry(links[1], "pci0000:00/0000:00:19.0");
  AddEntry(links[2], "");
  AddEntry(links[3], "");
  ExpectRecords(platform::DescribeLinks(links, root_.string(), true),
                {{"Virtual network interface lo", false, "loopback"},
                 {"Virtual network interface eth0", false, ""},
                 {"Virtual network interface veth0", false, "veth"},
                 {"Virtual network interface tun0", false, "tun"}});
}

// Parents count as named from 5.14 on. The comparison is numeric: "10.0" passes although it sorts
// before "5.14" as text. A release without a minor number ("5") or an empty release does not pass.
TEST(KernelNamesParentsTest, FromTheRelease) {
  struct Case {
    const char* release;
    bool namesParents;
  };
  for (const Case& c : {Case{"5.14.0-70.el9.x86_64", true}, Case{"5.13.19", false},
                        Case{"6.1.0-18-amd64", true}, Case{"4.19.0", false}, Case{"5.4", false},
                        Case{"10.0", true}, Case{"5", false}, Case{"", false}}) {
    EXPECT_EQ(platform::KernelNamesParents(c.release), c.namesParents) << c.release;
  }
}

// A kernel before 5.14 names no parent: sysfs judges, but only a tree that
// lists exactly the caller's links under their indexes and addresses.
TEST_F(DescribeLinksTest, WithoutParentsSysfsJudgesOnlyWhenItIsOurs) {
  // These are the results when the tree is accepted: eth0's driver and hardware flag come from its
  // `device/driver` links.
  const std::vector<Expected> bySysfs = {{"Virtual network interface lo", false, "loopback"},
                                         {"Network interface eth0 (driver e1000e)", true, "e1000e"},
                                         {"Virtual network interface veth0", false, "veth"},
                                         {"Virtual network interface tun0", false, "tun"}};
  // These are the results when the tree is rejected: eth0 has no kind, so its detail is empty.
  const std::vector<Expected> allSoftware = {{"Virtual network interface lo", false, "loopback"},
                                             {"Virtual network interface eth0", false, ""},
                                             {"Virtual network interface veth0", false, "veth"},
                                             {"Virtual network interface tun0", false, "tun"}};
  const std::vector<platform::Link> links = TypicalLinks(false);
  AddEntry(links[0], "");
  AddEntry(links[1], "pci0000:00/0000:00:19.0");
  // tun0 is left out for now, so the first lookup sees a tree that lacks one of the caller's
  // links.
  AddEntry(links[2], "");
  {
    SCOPED_TRACE("a link missing from the tree");
    ExpectRecords(platform::DescribeLinks(TypicalLinks(false), root_.string(), false), allSoftware);
  }
  // With tun0 added, the tree lists exactly the four links under the same indexes and addresses.
  AddEntry(links[3], "");
  {
    SCOPED_TRACE("the caller's tree");
    ExpectRecords(platform::DescribeLinks(TypicalLinks(false), root_.string(), false), bySysfs);
  }
  {
    SCOPED_TRACE("another namespace: same names and indexes, other addresses");
    auto others = TypicalLinks(false);
    // eth0's address no longer matches the tree's, so the tree is rejected; the detail "veth"
    // comes from the kind set here.
    others[1].address = kVethAddress;
    others[1].kind = "veth";
    ExpectRecords(platform::DescribeLinks(others, root_.string(), false),
                  {allSoftware[0],
                   {"Virtual network interface eth0", false, "veth"},
                   allSoftware[2],
                   allSoftware[3]});
  }
  {
    SCOPED_TRACE("another namespace: same names, another index");
    auto others = TypicalLinks(false);
    // A differing index alone rejects the tree; clearing the kind leaves veth0 with an empty
    // detail.
    others[2].index = 7;
    others[2].kind.clear();
    ExpectRecords(platform::DescribeLinks(others, root_.string(), false),
                  {allSoftware[0],
                   allSoftware[1],
                   {"Virtual network interface veth0", false, ""},
                   allSoftware[3]});
  }
  // eth1 at index 5 is in the tree but not among the caller's links, which is enough to reject the
  // tree.
  AddEntry(MakeLink(5, "eth1", kNicAddress), "pci0000:00/0000:00:19.0");
  {
    SCOPED_TRACE("another namespace: one more interface in the tree");
    ExpectRecords(platform::DescribeLinks(TypicalLinks(false), root_.string(), false), allSoftware);
  }
  // The tree is removed entirely; a missing tree gives the same all-software answer.
  fs::remove_all(root_);
  {
    SCOPED_TRACE("no sysfs");
    ExpectRecords(platform::DescribeLinks(TypicalLinks(false), root_.string(), false), allSoftware);
  }
}

}  // namespace
