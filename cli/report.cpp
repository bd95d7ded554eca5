// The support report: the library's selection logic run in the tool, and
// the report's text and JSON forms.
#include "report.h"

#include <log4cpp/Priority.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "devicecode/device_code.h"
#include "json_writer.h"

namespace devicecode {
namespace {

// Gives the text name of a strategy for the report; kNone, and any value outside the three cases,
// falls through the switch to "none".
const char* StrategyName(Strategy strategy) {
  switch (strategy) {
    case Strategy::kPhysical:
      return "physical";
    case Strategy::kFallback:
      return "fallback";
    case Strategy::kNone:
      break;
  }
  return "none";
}

// What one strategy decided about one record. `chosen` tells whether the
// record is the one whose address gives the code; `ran` whether the library
// ran the strategy at all (the fallback runs only when the first finds
// nothing); a strategy that did not run is judged all the same, marked so.
StrategyVerdict DescribeVerdict(Verdict verdict, const platform::AdapterInfo& adapter, bool chosen,
                                bool ran) {
  // The switch sets only `code` and `message`, so a verdict outside the four cases leaves both at
  // their defaults, and `ran` is already set.
  StrategyVerdict result;
  result.ran = ran;
  switch (verdict) {
    case Verdict::kChosen:
      result.code = chosen ? "chosen" : "qualified";
      // A qualifier that is not the chosen one under a strategy that ran comes later in list order
      // than the chosen one; under a strategy that did not run, there is no chosen one to come
      // after.
      result.message = chosen ? "chosen" : ran ? "qualified, after the chosen one" : "qualified";
      break;
    case Verdict::kSkippedVirtual:
      result.code = "virtual";
      result.message = "skipped: description names a virtual adapter";
      break;
    case Verdict::kSkippedUnusable:
      // One verdict covers two causes, told apart by length: a zero length means no address at
      // all, and any other length means the bytes are all zero.
      result.code = adapter.AddressLength == 0 ? "no-address" : "zero-address";
      result.message =
          adapter.AddressLength == 0 ? "skipped: no address" : "skipped: all-zero address";
      break;
    case Verdict::kSkippedNoContext:
      result.code = "no-context";
      result.message = "skipped: no IPv4 context and not the last";
      break;
  }
  // Appended after the switch, so every verdict of the fallback in a run where the physical
  // strategy decided ends in " (not run)".
  if (!ran) result.message += " (not run)";
  return result;
}

// Maps the platform's identity kind to report text; kUnknown, and any value outside the cases,
// gives "unknown".
const char* KindName(platform::AdapterIdentity::Kind kind) {
  switch (kind) {
    case platform::AdapterIdentity::Kind::kHardware:
      return "hardware";
    case platform::AdapterIdentity::Kind::kSoftware:
      return "software";
    case platform::AdapterIdentity::Kind::kUnknown:
      break;
  }
  return "unknown";
}

// The records of `all` without those at `removed`, linked anew, with each
// one's index in `all`.
struct SubList {
  // Copies of the kept records. Their `Next` links are rebuilt so that they point only into this
  // vector.
  std::vector<platform::AdapterInfo> records;
  // `indices[j]` is the position in the full list of `records[j]`, so a choice made in the sublist
  // can be mapped back.
  std::vector<int> indices;
};

// For example, with four records and `removed` {0, 2}, the result holds copies of records 1 and 3,
// and `indices` is {1, 3}.
SubList Without(const std::vector<platform::AdapterInfo>& all, const std::vector<int>& removed) {
  SubList list;
  // A set makes each lookup logarithmic, and a repeated index in `removed` counts once.
  std::set<int> gone(removed.begin(), removed.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (gone.count(static_cast<int>(i)) != 0) continue;
    list.records.push_back(all[i]);
    list.indices.push_back(static_cast<int>(i));
  }
  // Links are set only after the last push_back, since growth can move the records; the copies
  // still point into the caller's list until this loop runs.
  for (std::size_t i = 0; i < list.records.size(); ++i) {
    list.records[i].Next = i + 1 < list.records.size() ? &list.records[i + 1] : nullptr;
  }
  return list;
}

// Reruns the library's selection on the list without the `removed` records and states the outcome
// in full-list indices, so it can be set beside the real report.
WhatIf AskWhatIf(const std::vector<platform::AdapterInfo>& all, const std::vector<int>& removed) {
  const SubList list = Without(all, removed);
  // An empty sublist is passed as a null head, the same as a platform that lists nothing.
  const Choice choice = SelectAdapter(list.records.empty() ? nullptr : &list.records[0]);
  WhatIf answer;
  answer.removed = removed;
  answer.strategy = StrategyName(choice.strategy);
  // `choice.index` counts within the sublist: if records 1 and 3 remain and the sublist's second
  // record wins, this gives 3.
  answer.chosenIndex =
      choice.index >= 0 ? list.indices[static_cast<std::size_t>(choice.index)] : -1;
  answer.hardwareAddressText = choice.text;
  answer.deviceCode = ComputeDeviceCode(choice.text).data();
  return answer;
}

// Upper-case hex of `bytes`, as WriteAddressText writes an address; empty
// for an all-zero or empty one, which never gives a code and which no
// interface has burned in.
std::string HexUnlessZero(const std::vector<std::uint8_t>& bytes) {
  // For example, bytes {0x00, 0x1A} give "001A", while {0x00, 0x00} or no bytes give "".
  std::string text;
  bool nonZero = false;
  for (std::uint8_t byte : bytes) {
    char digits[3];
    // `%02X` keeps a leading zero, so each byte takes exactly two characters and the text lines up
    // with the prefixes below.
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
    text += digits;
    nonZero = nonZero || byte != 0;
  }
  return nonZero ? text : std::string();
}

// Address prefixes that virtualisation software assigns from its vendors'
// blocks, as hex text.
struct VendorPrefix {
  // Matched against the start of the hex address text, so a prefix of four characters compares two
  // bytes and one of six compares three.
  const char* prefix;
  const char* vendor;
};
constexpr VendorPrefix kVirtualPrefixes[] = {
    {"525400", "QEMU/KVM"},  {"005056", "VMware"},  {"000C29", "VMware"},     {"000569", "VMware"},
    {"001C14", "VMware"},    {"00155D", "Hyper-V"}, {"080027", "VirtualBox"}, {"00163E", "Xen"},
    {"001C42", "Parallels"}, {"0242", "Docker"},
};

// Inserts a colon between each pair of hex digits for the warning text: "525400" becomes
// "52:54:00".
std::string ColonText(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    text += (i == 0 ? "" : ":") + hex.substr(i, 2);
  }
  return text;
}

// Called after `report.adapters` is filled, because it indexes that vector by `choice.index`. The
// warnings are appended in a fixed order: vendor prefix, non-permanent address, locally
// administered address, order dependence, fallback, no qualifier.
void AddWarnings(const Choice& choice, const platform::AdapterInfo* chosen,
                 std::size_t distinctQualified, Report& report) {
  if (chosen != nullptr) {
    // `chosen` is non-null only when `choice.index` is non-negative, so the index is valid here.
    const AdapterReport& entry = report.adapters[static_cast<std::size_t>(choice.index)];
    for (const VendorPrefix& known : kVirtualPrefixes) {
      if (entry.address.rfind(known.prefix, 0) != 0) continue;
      report.warnings.push_back(
          {"known-virtual-prefix",
           "the chosen address starts with " + ColonText(known.prefix) + ", a prefix that " +
               known.vendor +
               " assigns to virtual adapters: the code may belong to a virtual "
               "machine or container rather than this hardware"});
      // Only the first matching prefix gives a warning.
      break;
    }
    // Only runs when the interface table supplied a nonzero permanent address; an empty one means
    // nothing can be compared.
    if (!entry.permanentAddress.empty() && entry.permanentAddress != entry.address) {
      report.warnings.push_back(
          {"address-not-permanent",
           "the chosen adapter's current address " + entry.address + " is not its permanent one, " +
               entry.permanentAddress +
               ": it was randomised or overridden, and the code changes when that ends"});
    }
  }
  if (chosen != nullptr && (chosen->Address[0] & 0x02) != 0) {
    report.warnings.push_back(
        {"locally-administered-address",
         "locally administered address: bit 0x02 of its first byte is set, so software "
         "assigned it (a virtual machine, container, VPN or address randomisation) and it may "
         "change"});
  }
  // Counts distinct addresses rather than records, so two records with the same address do not
  // make the choice depend on order, since either one gives the same code.
  if (distinctQualified > 1) {
    report.warnings.push_back(
        {"order-dependent",
         "the choice depends on list order alone: " + std::to_string(distinctQualified) +
             " adapters with different addresses qualified under the " + report.strategy +
             " strategy; the first in list order decided"});
  }
  if (choice.strategy == Strategy::kFallback) {
    report.warnings.push_back(
        {"fallback-decided",
         "the fallback decided: no adapter with a usable address has a description free of "
         "\"virtual\" and \"vmware\""});
  }
  if (choice.strategy == Strategy::kNone) {
    report.warnings.push_back(
        {"no-adapter-qualified",
         "no adapter qualified: the code is the digest of the empty text, which every such "
         "machine shares"});
  }
}

// The adapter as the text report names it: its index and description, which
// people recognise on every platform (Windows names an interface by a GUID;
// a Linux description holds the interface's name).
std::string Label(const AdapterReport& a) {
  return std::to_string(a.index) + " (" + EscapeControls(a.description) + ")";
}

// The separator goes only between items; for example, {"a", "b"} with ", " gives "a, b".
std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// For example, 600 gives "600 (INFO)", while 650 gives just "650".
std::string LevelText(std::uint32_t level) {
  std::string text = std::to_string(level);
  // log4cpp's own names, for its named levels only (it would name any other
  // level after a neighbour).
  if (level % 100 == 0 && level <= log4cpp::Priority::NOTSET) {
    text += " (" + log4cpp::Priority::getPriorityName(static_cast<int>(level)) + ")";
  }
  return text;
}

// Writes a verdict as the value of a key the caller has already written, as an object with `code`,
// `ran` and `message`.
void WriteVerdict(JsonWriter& json, const StrategyVerdict& v) {
  json.BeginObject()
      .Member("code", v.code)
      .Member("ran", v.ran)
      .Member("message", v.message)
      .EndObject();
}

}  // namespace

// Judges the list headed by `first` with the library, then builds one AdapterReport for each
// record, lists the interfaces the adapter list lacks, and adds warnings and what-if answers. Each
// record's position in the list is its index everywhere in the report.
Report ExplainAdapterList(const platform::AdapterInfo* first,
                          const std::vector<platform::InterfaceRow>& interfaces) {
  Report report;
  std::vector<platform::AdapterInfo> records;
  // The copies keep their original `Next` pointers, which is why AskWhatIf relinks them through
  // Without.
  for (const platform::AdapterInfo* a = first; a != nullptr; a = a->Next) records.push_back(*a);

  // Judges the original list, so `selection.records[i]` lines up with `records[i]` by list order.
  const Selection selection = JudgeAdapters(first);
  const Choice& choice = selection.choice;
  report.strategy = StrategyName(choice.strategy);
  report.chosenIndex = choice.index;
  report.hardwareAddressText = choice.text;
  report.deviceCode = ComputeDeviceCode(choice.text).data();

  std::set<std::string> qualifiedAddresses;  // under the deciding strategy
  std::vector<int> qualified;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const platform::AdapterInfo& record = records[i];
    AdapterReport entry;
    entry.index = static_cast<int>(i);
    const platform::AdapterIdentity identity = platform::DescribeAdapter(record);
    entry.interfaceName = identity.interfaceName;
    entry.kind = KindName(identity.kind);
    entry.kindDetail = identity.detail;
    // The description is a fixed-size array that may fill completely; strnlen stops at the array's
    // end if no terminator is found.
    entry.description.assign(record.Description,
                             strnlen(record.Description, sizeof record.Description));
    entry.address = WriteAddressText(record, &entry.usable);
    entry.addressLength = record.AddressLength;
    entry.context = record.IpAddressList.Context;
    // Matched by interface index; if several rows share an index, the last one's permanent address
    // stands.
    for (const platform::InterfaceRow& row : interfaces) {
      if (row.InterfaceIndex == record.Index) {
        entry.permanentAddress = HexUnlessZero(row.PermanentPhysicalAddress);
      }
    }
    const bool isChosen = entry.index == choice.index;
    const RecordVerdicts& verdicts = selection.records[i];
    // The physical strategy is always run, so its `ran` is always true; the fallback's comes from
    // the selection.
    entry.physical = DescribeVerdict(verdicts.physical, record,
                                     isChosen && choice.strategy == Strategy::kPhysical, true);
    entry.fallback =
        DescribeVerdict(verdicts.fallback, record,
                        isChosen && choice.strategy == Strategy::kFallback, selection.fallbackRan);
    // Collects the qualifiers under the deciding strategy only; with no deciding strategy, the
    // list stays empty and no what-ifs follow.
    if (choice.strategy != Strategy::kNone && verdicts.Under(choice.strategy) == Verdict::kChosen) {
      qualifiedAddresses.insert(entry.address);
      qualified.push_back(entry.index);
    }
    report.adapters.push_back(std::move(entry));
  }
  // An interface row goes into `otherInterfaces` only if no adapter record has the same index, so
  // the two sections never overlap.
  for (const platform::InterfaceRow& row : interfaces) {
    const bool listed = std::any_of(records.begin(), records.end(), [&row](const auto& r) {
      return r.Index == row.InterfaceIndex;
    });
    if (listed) continue;
    OtherInterface other;
    other.interfaceIndex = row.InterfaceIndex;
    other.name = row.name;
    other.description = row.Description;
    other.address = HexUnlessZero(row.PhysicalAddress);
    other.permanentAddress = HexUnlessZero(row.PermanentPhysicalAddress);
    report.otherInterfaces.push_back(std::move(other));
  }

  const platform::AdapterInfo* chosen =
      choice.index >= 0 ? &records[static_cast<std::size_t>(choice.index)] : nullptr;
  // Runs after the loop, since AddWarnings reads the chosen entry out of `report.adapters`.
  AddWarnings(choice, chosen, qualifiedAddresses.size(), report);

  // Each later qualifier with those before it gone, and last all of them
  // gone: when the first strategy decided, the fallback's answer.
  for (std::size_t k = 1; k <= qualified.size(); ++k) {
    // With qualifiers {1, 3}, this asks first without {1}, then without {1, 3}.
    report.whatIf.push_back(
        AskWhatIf(records, std::vector<int>(qualified.begin(), qualified.begin() + k)));
  }
  return report;
}

std::optional<Report> ExplainAdapters() {
  // Read first: the adapter list's own enumeration then stays one
  // query-and-fill pair.
  const platform::InterfaceTable table = platform::GetIfTable2();
  // Built once without adapters, so if the enumeration never calls back, the report still lists
  // every interface row as an "other" interface.
  Report report = ExplainAdapterList(nullptr, table.rows);
  // The callback replaces the whole report with the judged list, while the interface table read
  // above stays in use.
  const AdapterList read = EnumerateAdapters([&report, &table](const platform::AdapterInfo* first) {
    report = ExplainAdapterList(first, table.rows);
  });
  // Only an unreadable list gives no report; an empty but readable one gives the report built
  // above.
  if (read == AdapterList::kUnreadable) return std::nullopt;
  return report;
}

// Returns the first warning with that code, or null when there is none; the pointer points into
// `report.warnings`.
const Warning* FindWarning(const Report& report, const std::string& code) {
  for (const Warning& warning : report.warnings) {
    if (warning.code == code) return &warning;
  }
  return nullptr;
}

// Looks for the adapter or interface whose current or permanent address gives `code`, writes one
// line for each match, and says why the selection does or does not pick it. The empty text's code
// is tried only when nothing else matched.
MatchAnswer AnswerMatch(const Report& report, const std::string& code) {
  MatchAnswer answer;
  // A pointer into `report.adapters`, so `fate` can tell the chosen entry by its address.
  const AdapterReport* chosen = report.chosenIndex >= 0
                                    ? &report.adapters[static_cast<std::size_t>(report.chosenIndex)]
                                    : nullptr;
  const auto describe = [](const AdapterReport& a) {
    return "adapter " + std::to_string(a.index) + " (" + EscapeControls(a.description) + ")";
  };
  // What the selection does with adapter `a` now.
  const auto fate = [&](const AdapterReport& a) -> std::string {
    if (chosen == &a) return "it is the adapter chosen now";
    // Any strategy other than "physical", including "none", is explained by the fallback verdict.
    const StrategyVerdict& own = report.strategy == "physical" ? a.physical : a.fallback;
    if (chosen == nullptr) {
      return "no adapter is chosen now (for the fallback it is " + a.fallback.message +
             "), and the code is the empty text's, " + report.deviceCode;
    }
    const std::string adapter = "adapter " + std::to_string(a.index);
    return "it is not the chosen one now: " + describe(*chosen) + " decides, the first " +
           "in list order that the " + report.strategy + " strategy chooses; " +
           (own.code == "qualified" ? adapter + " qualifies too but comes later"
                                    : "for that strategy " + adapter + " is " + own.message);
  };
  const auto gives = [&code](const std::string& address) {
    // An empty address never matches, so the empty text's code is handled separately below.
    return !address.empty() && ComputeDeviceCode(address).data() == code;
  };
  for (const AdapterReport& a : report.adapters) {
    // Only usable addresses count: the library never chooses another.
    const bool current = a.usable && gives(a.address);
    // A permanent address is tried only when it differs from the current one, so the same address
    // is never reported twice.
    const bool permanent = a.permanentAddress != a.address && gives(a.permanentAddress);
    if (!current && !permanent) continue;
    answer.found = true;
    answer.text += code + " is the code of " + describe(a) + ", " +
                   (current ? "address " + a.address
                            : "permanent address " + a.permanentAddress + " (its current one is " +
                                  (a.address.empty() ? "none" : a.address) + ")") +
                   "; " + fate(a) + "\n";
  }
  for (const OtherInterface& other : report.otherInterfaces) {
    // No usability test is made here; these interfaces are never chosen, so the line only says
    // which one the code belongs to.
    const bool current = gives(other.address);
    if (!current && !gives(other.permanentAddress)) continue;
    answer.found = true;
    answer.text += code + " is the code of interface " + std::to_string(other.interfaceIndex) +
                   " (" + EscapeControls(other.name) + ": " + EscapeControls(other.description) +
                   "), " + (current ? "address " : "permanent address ") +
                   (current ? other.address : other.permanentAddress) +
                   "; it is not in the selection's list (the platform's adapter list does not "
                   "hold it)\n";
  }
  // When no adapter is chosen, the device code comes from the empty text, which matches no address
  // above.
  if (!answer.found && chosen == nullptr && code == report.deviceCode) {
    answer.found = true;
    answer.text = code +
                  " is the code of the empty address text, this machine's code: no adapter "
                  "qualifies\n";
  }
  if (!answer.found) {
    answer.text = code + " is the code of no address of this machine, current or permanent; " +
                  (chosen != nullptr ? "the adapter chosen now is " + describe(*chosen)
                                     : std::string("no adapter is chosen now")) +
                  ", its code " + report.deviceCode + "\n";
  }
  return answer;
}

// Control bytes and invalid UTF-8 are written as \xHH escapes, so adapter names can neither move
// the terminal nor break the text; printable ASCII and valid UTF-8 above U+009F pass through
// unchanged.
std::string EscapeControls(const std::string& text) {
  std::string out;
  const auto escape = [&out](unsigned char byte) {
    char hex[5];
    // `hex` holds the four characters of "\xHH" and the terminator.
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    if (lead < 0x20 || lead == 0x7F) {
      escape(lead);
      ++i;
      continue;
    }
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length, the smallest value of that length, and
    // the value; a bad one is escaped byte by byte.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    std::uint32_t value = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
    bool valid = length != 0 && lead <= 0xF4 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      value = (value << 6) | (bytes[i + k] & 0x3Fu);
    }
    // Rejects overlong forms: "\xC0\xAF" decodes to 0x2F, below 0x80, so it is invalid.
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Surrogate values (0xD800 to 0xDFFF) and values above 0x10FFFF are not characters, so they
    // are escaped as well.
    valid = valid && value >= kSmallest[length] && value <= 0x10FFFF &&
            (value < 0xD800 || value > 0xDFFF);
    // C1 controls (U+0080 to U+009F) act like C0 ones on many terminals.
    if (!valid || value <= 0x9F) {
      // A valid C1 sequence such as C2 85 has both bytes escaped. An invalid sequence escapes only
      // its lead byte and resumes at the next one, so "\xC0\xAF" becomes "\xC0\xAF" as two
      // escapes.
      const std::size_t count = valid ? length : 1;
      for (std::size_t k = 0; k < count; ++k) escape(bytes[i + k]);
      i += count;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// Writes the report as text in sections: adapters, other interfaces, the decision, warnings,
// what-ifs, then the log environment.
std::string FormatText(const Report& report) {
  std::string out = "Adapters, in the platform's list order:\n";
  if (report.adapters.empty()) out += "  none (the platform gave no list)\n";
  for (const AdapterReport& a : report.adapters) {
    out += "  " + std::to_string(a.index) + "  " +
           (a.interfaceName.empty() ? "" : EscapeControls(a.interfaceName) + ": ") +
           EscapeControls(a.description) + "\n";
    out += "     " + a.kind + " device" +
           (a.kindDetail.empty() ? "" : " (" + EscapeControls(a.kindDetail) + ")") + ", address " +
           (a.address.empty() ? "(none)" : a.address) +
           (a.permanentAddress.empty() ? "" : ", permanent " + a.permanentAddress) + ", length " +
           std::to_string(a.addressLength) + ", context " + std::to_string(a.context) + "\n";
    out += "     physical: " + a.physical.message + "\n";
    out += "     fallback: " + a.fallback.message + "\n";
  }
  if (!report.otherInterfaces.empty()) {
    out += "Other interfaces (not in the adapter list, never chosen):\n";
  }
  for (const OtherInterface& o : report.otherInterfaces) {
    out += "  interface " + std::to_string(o.interfaceIndex) + "  " + EscapeControls(o.name) +
           ": " + EscapeControls(o.description) + ", address " +
           (o.address.empty() ? "(none)" : o.address) +
           (o.permanentAddress.empty() ? "" : ", permanent " + o.permanentAddress) + "\n";
  }
  out += "Strategy: " + report.strategy + "\n";
  out += "Chosen adapter: ";
  if (report.chosenIndex >= 0) {
    const AdapterReport& chosen = report.adapters[static_cast<std::size_t>(report.chosenIndex)];
    out += std::to_string(chosen.index) + " (" + EscapeControls(chosen.description) + ")\n";
  } else {
    out += "none\n";
  }
  out += "Hardware-address text: " + report.hardwareAddressText + "\n";
  out += "Device code: " + report.deviceCode + "\n";
  out += "Warnings:" + std::string(report.warnings.empty() ? " none\n" : "\n");
  for (const Warning& warning : report.warnings) out += "  - " + warning.message + "\n";
  if (!report.whatIf.empty()) {
    out += "If adapters went away (the adapters gone: what decides then):\n";
  }
  for (const WhatIf& w : report.whatIf) {
    std::vector<std::string> gone;
    for (int index : w.removed) {
      // `removed` holds indices into the full list, so they index `report.adapters` directly.
      gone.push_back(Label(report.adapters[static_cast<std::size_t>(index)]));
    }
    out += "  without " + Join(gone, ", ") + ": ";
    if (w.chosenIndex >= 0) {
      out += "adapter " + Label(report.adapters[static_cast<std::size_t>(w.chosenIndex)]) +
             " under the " + w.strategy + " strategy";
    } else {
      out += "no adapter qualifies";
    }
    out += ", code " + w.deviceCode + "\n";
  }

  const LogReport& log = report.log;
  const LogEnvironment& e = log.plan.environment;
  // Pads each name to 18 columns; the longest name used, 16 characters, fits, and `head` has room
  // for any name up to 29.
  const auto line = [&out](const char* name, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-18s ", name);
    out += head + EscapeControls(value) + "\n";
  };
  out += "\nLog environment:\n";
  line("host", log.host);
  line("library", log.library);
  line("categoryName", e.categoryName);
  line("logFolder", e.logFolder);
  line("configFolder", e.configFolder);
  line("tempFolder", e.tempFolder);
  line("logFileName", e.logFileName);
  line("baseFolder", e.baseFolder);
  if (log.iniFilesRead.empty() && log.iniFilesRefused.empty()) {
    line("INI files read", "none found");
  }
  for (const std::string& file : log.iniFilesRead) line("INI file read", file);
  for (const platform::RefusedFile& file : log.iniFilesRefused) {
    line("INI file refused", file.path + ": " + file.reason);
  }
  line("optionLogLevel", LevelText(log.plan.optionLogLevel));
  line("pluginLogLevel", LevelText(log.plan.pluginLogLevel));
  line("combinedLogLevel", LevelText(log.plan.logLevel) + (log.plan.requestLinesWritten
                                                               ? ": request lines written"
                                                               : ": request lines not written"));
  for (std::size_t i = 0; i < log.plan.logFiles.size(); ++i) {
    line(i == 0 ? "logFile" : "else logFile", log.plan.logFiles[i]);
  }
  for (const std::string& folder : log.plan.foldersToCreate) line("set-up creates", folder);
  out +=
      "Nothing was created or written; the session and process in categoryName are this "
      "tool's.\n";
  return out;
}

// Writes the report as one JSON object whose member order is fixed: adapters, other interfaces,
// the decision, warnings, what-ifs, then log. Each Begin call has a matching End call, and the
// final EndObject closes the object opened on the next line.
std::string FormatJson(const Report& report) {
  JsonWriter json;
  json.BeginObject().Member("schemaVersion", kReportSchemaVersion);
  json.Key("adapters").BeginArray();
  for (const AdapterReport& a : report.adapters) {
    json.BeginObject()
        .Member("index", a.index)
        .MemberOrNull("interfaceName", a.interfaceName)
        .Member("kind", a.kind)
        .MemberOrNull("kindDetail", a.kindDetail)
        .Member("description", a.description)
        .Member("address", a.address)
        .MemberOrNull("permanentAddress", a.permanentAddress)
        .Member("addressLength", a.addressLength)
        .Member("context", a.context)
        .Member("usable", a.usable);
    // Key leaves the writer waiting for a value, which WriteVerdict supplies as an object.
    WriteVerdict(json.Key("physical"), a.physical);
    WriteVerdict(json.Key("fallback"), a.fallback);
    json.EndObject();
  }
  json.EndArray().Key("otherInterfaces").BeginArray();
  for (const OtherInterface& o : report.otherInterfaces) {
    json.BeginObject()
        .Member("interfaceIndex", o.interfaceIndex)
        .Member("name", o.name)
        .Member("description", o.description)
        .MemberOrNull("address", o.address)
        .MemberOrNull("permanentAddress", o.permanentAddress)
        .EndObject();
  }
  json.EndArray()
      .Member("strategy", report.strategy)
      .MemberOrNull("chosenIndex", report.chosenIndex)
      .Member("hardwareAddressText", report.hardwareAddressText)
      .Member("deviceCode", report.deviceCode)
      .Key("warnings")
      .BeginArray();
  for (const Warning& w : report.warnings) {
    json.BeginObject().Member("code", w.code).Member("message", w.message).EndObject();
  }
  json.EndArray().Key("whatIf").BeginArray();
  for (const WhatIf& w : report.whatIf) {
    json.BeginObject().Key("removed").BeginArray();
    for (int index : w.removed) json.Number(index);
    json.EndArray()
        .Member("strategy", w.strategy)
        .MemberOrNull("chosenIndex", w.chosenIndex)
        .Member("hardwareAddressText", w.hardwareAddressText)
        .Member("deviceCode", w.deviceCode)
        .EndObject();
  }
  const LogReport& log = report.log;
  const LogEnvironment& e = log.plan.environment;
  json.EndArray()
      .Key("log")
      .BeginObject()
      .Member("host", log.host)
      .Member("library", log.library)
      .Member("categoryName", e.categoryName)
      .Member("logFolder", e.logFolder)
      .Member("configFolder", e.configFolder)
      .Member("tempFolder", e.tempFolder)
      .Member("logFileName", e.logFileName)
      .Member("baseFolder", e.baseFolder)
      .Member("iniFilesRead", log.iniFilesRead)
      .Key("iniFilesRefused")
      .BeginArray();
  for (const platform::RefusedFile& file : log.iniFilesRefused) {
    json.BeginObject().Member("path", file.path).Member("reason", file.reason).EndObject();
  }
  json.EndArray()
      .Member("optionLogLevel", log.plan.optionLogLevel)
      .Member("pluginLogLevel", log.plan.pluginLogLevel)
      .Member("combinedLogLevel", log.plan.logLevel)
      .Member("requestLinesWritten", log.plan.requestLinesWritten)
      .Member("logFiles", log.plan.logFiles)
      .Member("foldersToCreate", log.plan.foldersToCreate)
      .EndObject();
  // Closes the top-level object; the `log` object was closed just above.
  return json.EndObject().Finish();
}

}  // namespace devicecode
