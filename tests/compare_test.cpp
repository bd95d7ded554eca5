// --compare, --match over permanent addresses and the address warnings, over
// before-and-after adapter lists given as tables: records and the interface
// table (GetIfTable2) that gives their permanent addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compare.h"
#include "devicecode/device_code.h"
#include "platform/fake/fake_platform.h"
#include "report.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// kCard and kCard2 differ only in the last byte, so their texts, 001A2B3C4D5E and 001A2B3C4D5F,
// differ only in the last digit.
const Bytes kCard = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const Bytes kCard2 = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
const Bytes kDock = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01};
// Used as a replaced current address; its text, 3A1122334455, is the one the "readdressed" message
// expects.
const Bytes kRandom = {0x3A, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kZero = {0, 0, 0, 0, 0, 0};

// One interface: a record of the adapter list and its row of the interface
// table, joined by `index`.
struct Nic {
  // Goes into both AdapterName and the table row; the changes list is keyed by it, as in
  // "gone:eth0".
  std::string name;
  std::string description;
  Bytes address;
  // The join key: a record and the table row with the same index are the same interface.
  std::uint32_t index;
  // Left empty, the interface has no known permanent address.
  Bytes permanent = {};
  // Written to IpAddressList.Context; the default of 1 is nonzero.
  std::uint32_t context = 1;
};

// Gives uppercase hex with two digits per byte, the same form the expected messages and reports
// use; an empty vector gives "".
std::string Hex(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    // Two digits plus the terminating NUL that snprintf writes.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

std::string Code(const Bytes& address) {
  // The string is built from the returned characters up to the first NUL.
  return devicecode::ComputeDeviceCode(Hex(address)).data();
}

// Next pointers link records inside the records vector, so that vector must not grow after Build
// links it. Moving a Machine keeps its buffer and so keeps the links.
struct Machine {
  std::vector<platform::AdapterInfo> records;
  std::vector<platform::InterfaceRow> rows;
};

Machine Build(const std::vector<Nic>& nics, const std::vector<Nic>& unlisted = {}) {
  Machine m;
  for (const Nic& nic : nics) {
    platform::AdapterInfo r;
    // Zeroing leaves the last record's Next null and every unused byte of the text fields zero.
    std::memset(&r, 0, sizeof r);
    // snprintf cuts a text longer than the field and always ends it with a NUL.
    std::snprintf(r.Description, sizeof r.Description, "%s", nic.description.c_str());
    std::snprintf(r.AdapterName, sizeof r.AdapterName, "%s", nic.name.c_str());
    r.AddressLength = static_cast<std::uint32_t>(nic.address.size());
    std::memcpy(r.Address, nic.address.data(), nic.address.size());
    r.IpAddressList.Context = nic.context;
    r.Index = nic.index;
    m.records.push_back(r);
  }
  // Written as i + 1 < size so that an empty list makes no pass instead of wrapping size() - 1.
  for (std::size_t i = 0; i + 1 < m.records.size(); ++i) m.records[i].Next = &m.records[i + 1];
  // Rows come from the listed interfaces first, then the unlisted ones, which appear only in the
  // interface table, as for the tunnel in MatchTest.
  for (const std::vector<Nic>* list : {&nics, &unlisted}) {
    for (const Nic& nic : *list) {
      m.rows.push_back({nic.index, nic.name, nic.description, nic.address, nic.permanent});
    }
  }
  return m;
}

devicecode::Report Explain(const std::vector<Nic>& nics, const std::vector<Nic>& unlisted = {}) {
  const Machine m = Build(nics, unlisted);
  // An empty list is explained from a null head; the rows are still passed in.
  return devicecode::ExplainAdapterList(m.records.empty() ? nullptr : &m.records[0], m.rows);
}

// The permanent address equals the current one, so no address warning arises.
const Nic kEth0{"eth0", "Network interface eth0", kCard, 2, kCard};
const Nic kEth1{"eth1", "Network interface eth1", kCard2, 3, kCard2};
const Nic kUsb0{"usb0", "Network interface usb0", kDock, 7, kDock};
// The description names it virtual, so the physical strategy skips it; it has no permanent
// address.
const Nic kBridge{"br0", "Virtual network interface br0", kRandom, 4};

// Takes its own copy of the base interface, applies one change and returns it; the captureless
// lambdas below convert to this function pointer.
Nic With(Nic nic, void (*change)(Nic&)) {
  change(nic);
  return nic;
}

// The tables of before and after: what changed, and what moved the choice.
TEST(CompareTest, BeforeAndAfter) {
  struct Case {
    const char* name;
    std::vector<Nic> then, now;
    // One entry per change; an adapter with several changes gives several entries.
    std::vector<std::string> changes;  // "change:name" per adapter that differs, in answer order
    const char* cause;                 // kind, or "" when the code is the same
    std::vector<std::string> says;     // parts of the cause's message
  };
  const Nic eth0Readdressed = With(kEth0, [](Nic& n) { n.address = kRandom; });
  const Nic eth0Renamed = With(kEth0, [](Nic& n) { n.name = "enp3s0"; });
  const Nic eth0Virtual =
      With(kEth0, [](Nic& n) { n.description = "Virtual network interface eth0"; });
  const Nic eth0Zero = With(kEth0, [](Nic& n) { n.address = kZero; });
  const Nic bridge1 = With(kBridge, [](Nic& n) {
    n.name = "br1";
    n.index = 5;
  });
  // In "renamed", the permanent address ties enp3s0 to eth0, so the change is a rename, the code
  // stays the same and no cause is given.
  const Case cases[] = {
      {"nothing changed", {kEth0, kBridge}, {kEth0, kBridge}, {}, "", {}},
      {"a link removed",
       {kEth0, kEth1},
       {kEth1},
       {"gone:eth0", "moved:eth1"},
       "gone",
       {"adapter 0 (Network interface eth0), chosen then by the physical strategy, is gone"}},
      {"a link added in front",
       {kEth0},
       {kUsb0, kEth0},
       {"moved:eth0", "added:usb0"},
       "added",
       {"adapter 0 (Network interface usb0) was added and is now chosen by the physical"}},
      {"an address changed",
       {kEth0, kBridge},
       {eth0Readdressed, kBridge},
       {"readdressed:eth0"},
       "readdressed",
       {"still chosen, but its address changed from 001A2B3C4D5E to 3A1122334455"}},
      {"renamed, matched by its permanent address",
       {kEth0},
       {eth0Renamed},
       {"renamed:enp3s0"},
       "",
       {}},
      {"now judged virtual",
       {kEth0, kEth1},
       {eth0Virtual, kEth1},
       {},
       "judged-differently",
       {"chosen then by the physical strategy, is now skipped: description names a virtual"}},
      {"the chosen one's address now zero, nothing qualifies",
       {kEth0},
       {eth0Zero},
       {"readdressed:eth0"},
       "judged-differently",
       {"is now skipped: all-zero address"}},
      {"a later card moves ahead",
       {kEth0, kEth1},
       {kEth1, kEth0},
       {"moved:eth0", "moved:eth1"},
       "ahead",
       {"adapter 0 (Network interface eth1) qualified then too, at position 1"}},
      // The card behind qualified then too, but moved ahead only because
      // the chosen one is gone.
      {"the chosen card gone, with virtual ones before it",
       {kBridge, bridge1, kEth0, kEth1},
       {kEth1},
       {"gone:br0", "gone:br1", "gone:eth0", "moved:eth1"},
       "gone",
       {"adapter 2 (Network interface eth0), chosen then by the physical strategy, is gone"}},
      {"a card where only the fallback decided",
       {kBridge},
       {kBridge, kEth0},
       {"added:eth0"},
       "added",
       {"now chosen by the physical strategy"}},
      // A card gone and another added at its place: the walk meets the new
      // one first.
      {"a card replaced",
       {kEth0, kBridge},
       {kUsb0, kBridge},
       {"gone:eth0", "added:usb0"},
       "added",
       {"usb0) was added"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const devicecode::Report then = Explain(c.then);
    const devicecode::Report now = Explain(c.now);
    const devicecode::Comparison comparison = devicecode::CompareReports(then, now);
    EXPECT_EQ(comparison.thenCode, then.deviceCode);
    EXPECT_EQ(comparison.nowCode, now.deviceCode);
    std::vector<std::string> changes;
    for (const devicecode::AdapterDifference& d : comparison.adapters) {
      for (const std::string& change : d.changes) {
        // A gone adapter has no record now, so its name comes from the earlier report.
        changes.push_back(change + ":" + (d.now ? d.now : d.then)->interfaceName);
      }
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(comparison.cause ? comparison.cause->kind : "", c.cause);
    // The renamed case shows that changes alone do not make a cause; only a different device code
    // does.
    EXPECT_EQ(comparison.cause.has_value(), then.deviceCode != now.deviceCode);
    for (const std::string& part : c.says) {
      ASSERT_TRUE(comparison.cause.has_value());
      EXPECT_NE(comparison.cause->message.find(part), std::string::npos)
          << part << " in " << comparison.cause->message;
    }
    // A report saved as JSON and read back compares the same.
    const devicecode::SavedReport saved = devicecode::ParseReport(devicecode::FormatJson(then));
    ASSERT_TRUE(saved.report.has_value()) << saved.error;
    EXPECT_EQ(devicecode::FormatComparisonJson(devicecode::CompareReports(*saved.report, now)),
              devicecode::FormatComparisonJson(comparison));
  }
}

TEST(CompareTest, SavedReportsOfUnknownShapeAreRefused) {
  std::string v1 = devicecode::FormatJson(Explain({kEth0}));
  // 18 is the length of "schemaVersion": 2 with its quotes, colon and space, so exactly that text
  // becomes version 1, which is still read.
  v1.replace(v1.find("\"schemaVersion\": 2"), 18, "\"schemaVersion\": 1");
  struct Case {
    const char* name;
    std::string text;
    // With "" the find below matches at position 0 for any error, so only whether the report was
    // read decides the case.
    const char* error;  // "" when it is read
  };
  std::string zeros;
  // One hundred thousand numbers under a name a million bytes long.
  for (int i = 0; i < 100000; ++i) zeros += "0, ";
  const Case cases[] = {
      {"version 1", v1, ""},
      {"not JSON", "{\"schemaVersion\": 2,", "not JSON"},
      {"empty", "", "not JSON"},
      {"an array", "[1, 2]", "not a devicecode --explain --json report"},
      {"no version", "{\"adapters\": []}", "not a devicecode --explain --json report"},
      {"unknown version", "{\"schemaVersion\": 3}", "schema version 3, which this tool does not"},
      {"version as text", "{\"schemaVersion\": \"2\"}", "not a devicecode --explain --json"},
      {"adapters not a list",
       "{\"schemaVersion\": 2, \"adapters\": {}, \"strategy\": \"none\", \"chosenIndex\": null, "
       "\"hardwareAddressText\": \"\", \"deviceCode\": \"D41D8CD98F00B204E9800998ECF8427E\"}",
       "not a devicecode --explain --json report"},
      // Each level's path holds those above it: a deep text must not cost
      // memory by the square of its size.
      {"nested deeply", std::string(100000, '[') + std::string(100000, ']'),
       "nested deeper than any devicecode report"},
      // So must a long name above many values.
      {"long name", "{\"" + std::string(1000000, 'a') + "\": [" + zeros + "0]}",
       "not a devicecode --explain --json report"},
      {"chosen index past the list",
       "{\"schemaVersion\": 2, \"adapters\": [], \"strategy\": \"physical\", \"chosenIndex\": 0, "
       "\"hardwareAddressText\": \"\", \"deviceCode\": \"D41D8CD98F00B204E9800998ECF8427E\"}",
       "not a devicecode --explain --json report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const devicecode::SavedReport saved = devicecode::ParseReport(c.text);
    // A case expects the report to be read exactly when its error text is empty.
    EXPECT_EQ(saved.report.has_value(), c.error[0] == '\0') << saved.error;
    EXPECT_NE(saved.error.find(c.error), std::string::npos) << saved.error;
  }
}

// A saved report is anyone's text: whatever it holds reaches the terminal
// with its control characters escaped.
TEST(CompareTest, SavedTextReachesTheTerminalEscaped) {
  std::string json = devicecode::FormatJson(Explain({kEth0}));
  const std::string code = "\"deviceCode\": \"";
  // Escaped control characters go into the device code, and then the strategy text (22 bytes with
  // quotes) becomes a BEL.
  json.insert(json.find(code) + code.size(), "\\u001b[2J\\u009b");
  json.replace(json.find("\"strategy\": \"physical\""), 22, "\"strategy\": \"\\u0007\"");
  const devicecode::SavedReport saved = devicecode::ParseReport(json);
  ASSERT_TRUE(saved.report.has_value()) << saved.error;
  const std::string text =
      devicecode::FormatComparisonText(devicecode::CompareReports(*saved.report, Explain({kEth0})));
  // Only newline and printable ASCII may appear; where char is signed, bytes of 0x80 and up
  // compare below 0x20 and fail too.
  for (const char byte : text) {
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
  }
  // The JSON escapes decode to ESC and to U+009B, whose two UTF-8 bytes C2 9B are then shown as
  // \xC2\x9B.
  EXPECT_NE(text.find("\\x1B[2J\\xC2\\x9B"), std::string::npos) << text;
}

// --match tries the permanent address beside the current one, and the
// interfaces the adapter list does not hold; the code never uses either.
TEST(MatchTest, PermanentAddressesAndUnlistedInterfaces) {
  // Its current address is replaced by kRandom; the table still holds kCard2 as its permanent one.
  const Nic randomised{"wlan0", "Network interface wlan0", kRandom, 3, kCard2};
  // It exists only in the interface table, so only otherInterfaces can hold it.
  const Nic tunnel{"{GUID-TUNNEL}", "Teredo Tunneling Pseudo-Interface", kDock, 9, {}};
  const devicecode::Report report = Explain({kEth0, randomised}, {tunnel});
  // The code follows eth0's current address; permanent addresses and unlisted interfaces never
  // change it.
  EXPECT_EQ(report.deviceCode, Code(kCard));
  EXPECT_EQ(report.adapters[1].permanentAddress, Hex(kCard2));
  ASSERT_EQ(report.otherInterfaces.size(), 1u);

  struct Case {
    const char* name;
    std::string code;
    bool found;
    std::vector<std::string> says;
  };
  // The kZero code is the "nowhere" case, since no interface here has that address, current or
  // permanent.
  const Case cases[] = {
      {"current address", Code(kCard), true, {"address 001A2B3C4D5E", "chosen now"}},
      {"permanent address",
       Code(kCard2),
       true,
       {"adapter 1 (Network interface wlan0), permanent address 001A2B3C4D5F (its current one "
        "is 3A1122334455)",
        "qualifies too but comes later"}},
      {"unlisted interface",
       Code(kDock),
       true,
       {"interface 9 ({GUID-TUNNEL}: Teredo Tunneling Pseudo-Interface), address 00E04C680001",
        "not in the selection's list"}},
      {"nowhere", Code(kZero), false, {"code of no address of this machine, current or permanent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const devicecode::MatchAnswer answer = devicecode::AnswerMatch(report, c.code);
    EXPECT_EQ(answer.found, c.found);
    for (const std::string& part : c.says) {
      EXPECT_NE(answer.text.find(part), std::string::npos) << part << " in " << answer.text;
    }
  }
}

// Through the fake platform: the table joins by index, and a failed table
// leaves the permanent addresses out but the report whole.
TEST(MatchTest, InterfaceTableFromThePlatform) {
  platform::fake::Reset();
  const Nic randomised{"wlan0", "Network interface wlan0", kRandom, 3, kCard2};
  const Machine m = Build({randomised});
  // The fake gets copies of the records and rows of one wlan0, so the library reads them through
  // its own calls.
  platform::fake::Get().adapters = m.records;
  platform::fake::Get().interfaces = m.rows;
  std::optional<devicecode::Report> report = devicecode::ExplainAdapters();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->adapters[0].permanentAddress, Hex(kCard2));
  EXPECT_TRUE(devicecode::AnswerMatch(*report, Code(kCard2)).found);

  platform::fake::Get().faultMode = platform::fake::FaultMode::kFailOnce;
  // Failing the step after the last one taken so far makes the next ExplainAdapters's first call,
  // GetIfTable2, fail once.
  platform::fake::Get().faultStep = platform::fake::Get().steps + 1;  // GetIfTable2 comes first
  report = devicecode::ExplainAdapters();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->adapters[0].permanentAddress, "");
  // Without the table the report is still complete, and the code is still the current address's.
  EXPECT_EQ(report->deviceCode, Code(kRandom));
  EXPECT_FALSE(devicecode::AnswerMatch(*report, Code(kCard2)).found);
  // Other tests that use the fake start from a clean state.
  platform::fake::Reset();
}

std::vector<std::string> WarningCodes(const devicecode::Report& report) {
  std::vector<std::string> codes;
  for (const devicecode::Warning& w : report.warnings) codes.push_back(w.code);
  return codes;
}

TEST(WarningTest, KnownVirtualPrefixNamesTheVendor) {
  struct Case {
    Bytes address;
    const char* vendor;  // nullptr: no such warning
  };
  // Each listed prefix must name its vendor, and a prefix one byte off, or kCard, must give no
  // such warning.
  const Case cases[] = {
      {{0x52, 0x54, 0x00, 1, 2, 3}, "QEMU/KVM"},
      {{0x00, 0x50, 0x56, 1, 2, 3}, "VMware"},
      {{0x00, 0x0C, 0x29, 1, 2, 3}, "VMware"},
      {{0x00, 0x05, 0x69, 1, 2, 3}, "VMware"},
      {{0x00, 0x1C, 0x14, 1, 2, 3}, "VMware"},
      {{0x00, 0x15, 0x5D, 1, 2, 3}, "Hyper-V"},
      {{0x08, 0x00, 0x27, 1, 2, 3}, "VirtualBox"},
      {{0x00, 0x16, 0x3E, 1, 2, 3}, "Xen"},
      {{0x00, 0x1C, 0x42, 1, 2, 3}, "Parallels"},
      {{0x02, 0x42, 0xAC, 0x11, 0, 2}, "Docker"},
      {{0x52, 0x54, 0x01, 1, 2, 3}, nullptr},
      {{0x00, 0x50, 0x57, 1, 2, 3}, nullptr},
      {kCard, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.address));
    // A single non-virtual interface with no permanent address, so only the prefix can raise a
    // warning.
    const devicecode::Report report = Explain({{"eth0", "Network interface eth0", c.address, 2}});
    const devicecode::Warning* warning = devicecode::FindWarning(report, "known-virtual-prefix");
    ASSERT_EQ(warning != nullptr, c.vendor != nullptr);
    if (warning != nullptr) {
      // The vendor name must stand between spaces, so it is found as a whole word.
      EXPECT_NE(warning->message.find(std::string(" ") + c.vendor + " "), std::string::npos)
          << warning->message;
    }
  }
}

TEST(WarningTest, AddressNotPermanent) {
  // The current address is kCard2, and the table gives kCard as the permanent one.
  const Nic randomised{"wlan0", "Network interface wlan0", kCard2, 3, kCard};
  const devicecode::Report report = Explain({randomised});
  const devicecode::Warning* warning = devicecode::FindWarning(report, "address-not-permanent");
  ASSERT_NE(warning, nullptr);
  EXPECT_NE(warning->message.find("001A2B3C4D5F is not its permanent one, 001A2B3C4D5E"),
            std::string::npos)
      << warning->message;
  // The same address, or none known: no warning.
  EXPECT_EQ(WarningCodes(Explain({kEth0})), std::vector<std::string>{});
  // With no permanent address known there is nothing to compare, and kCard's prefix raises no
  // warning either.
  EXPECT_EQ(WarningCodes(Explain({{"eth0", "Network interface eth0", kCard, 2}})),
            std::vector<std::string>{});
  // The code is the current address's, whatever the permanent one.
  EXPECT_EQ(report.deviceCode, Code(kCard2));
}

}  // namespace
