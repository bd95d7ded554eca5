// The support report over adapter lists: verdict codes, warnings, what-if
// answers, --match answers and text safe for a terminal.
#include "report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_list.h"
#include "devicecode/device_code.h"
#include "platform/fake/fake_platform.h"

namespace {

using testing_support::Adapter;
using testing_support::MakeChain;

// kNic and kNic2 are two distinct card addresses, and kSoft and kSoft2 two distinct addresses for
// virtual adapters. Having two of each lets one list hold two qualifying adapters with different
// codes. kZero is the address the verdicts call zero-address.
const std::vector<unsigned char> kNic = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const std::vector<unsigned char> kNic2 = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
const std::vector<unsigned char> kSoft = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
const std::vector<unsigned char> kSoft2 = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
const std::vector<unsigned char> kZero = {0, 0, 0, 0, 0, 0};

// Passes null for an empty list, so the "no list" case reaches ExplainAdapterList with no chain at
// all rather than an empty one.
devicecode::Report Explain(const std::vector<Adapter>& adapters) {
  const auto chain = MakeChain(adapters);
  return devicecode::ExplainAdapterList(chain.empty() ? nullptr : &chain[0]);
}

// Builds the code the library should report for an address. The bytes become upper-case two-digit
// hex, e.g. {0x00, 0x1A} gives "001A", and that text goes to ComputeDeviceCode. An empty vector
// gives "", so Code({}) equals kEmptyCode.
std::string Code(const std::vector<unsigned char>& address) {
  std::string text;
  for (unsigned char byte : address) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  return devicecode::ComputeDeviceCode(text).data();
}

// Expected wherever no adapter decides: the none strategy, what-if answers with chosenIndex -1,
// and a report over an empty list.
const std::string kEmptyCode = devicecode::ComputeDeviceCode("").data();

// What each strategy says of each adapter, and the warnings, by code.
TEST(ReportTest, VerdictCodesAndWarnings) {
  // physical and fallback hold each strategy's verdict code per adapter, in list order.
  // fallbackRan says whether the fallback evaluated adapters at all.
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::string strategy;
    std::vector<std::string> physical, fallback;
    bool fallbackRan;
    std::vector<std::string> warnings;
  };
  // In "every reason" the physical strategy takes the first card and marks the second qualified.
  // Their two different addresses bring the order-dependent warning, so the fallback is not run.
  // With one address twice, the order cannot change the code, so no warning is given.
  const Case cases[] = {
      {"every reason",
       {{"VMware NAT", kSoft, 1},
        {"NIC zero", kZero, 1},
        {"NIC empty", {}, 0},
        {"NIC", kNic, 0},
        {"NIC 2", kNic2, 0}},
       "physical",
       {"virtual", "zero-address", "no-address", "chosen", "qualified"},
       {"qualified", "zero-address", "no-context", "no-context", "qualified"},
       false,
       {"order-dependent"}},
      {"one address twice is no order dependence",
       {{"NIC", kNic}, {"NIC team", kNic}},
       "physical",
       {"chosen", "qualified"},
       {"no-context", "qualified"},
       false,
       {}},
      {"fallback",
       {{"Virtual A", kSoft, 0}, {"Virtual B", kSoft2, 7}, {"Virtual C", kSoft, 0}},
       "fallback",
       {"virtual", "virtual", "virtual"},
       {"no-context", "chosen", "qualified"},
       true,
       {"locally-administered-address", "order-dependent", "fallback-decided"}},
      {"none",
       {{"Virtual A", kSoft, 0}, {"Virtual B", kZero, 3}, {"Virtual C", {}, 0}},
       "none",
       {"virtual", "virtual", "virtual"},
       {"no-context", "zero-address", "no-address"},
       true,
       {"no-adapter-qualified"}},
      {"no list", {}, "none", {}, {}, true, {"no-adapter-qualified"}},
  };
  // Every adapter must show the physical strategy as run, and the same fallback-ran flag as the
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const devicecode::Report report = Explain(c.adapters);
    EXPECT_EQ(report.strategy, c.strategy);
    std::vector<std::string> physical, fallback, warnings;
    for (const devicecode::AdapterReport& a : report.adapters) {
      physical.push_back(a.physical.code);
      fallback.push_back(a.fallback.code);
      EXPECT_TRUE(a.physical.ran);
      EXPECT_EQ(a.fallback.ran, c.fallbackRan);
    }
    for (const devicecode::Warning& w : report.warnings) warnings.push_back(w.code);
    EXPECT_EQ(physical, c.physical);
    EXPECT_EQ(fallback, c.fallback);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// The code if adapters went away: each answer names the adapters gone and
// the adapter (by its index in the full list) that decides then.
TEST(ReportTest, WhatIfAdaptersGoAway) {
  // removed and chosenIndex are indexes into the full list, not the shortened one. chosenIndex is
  // -1 when nothing decides.
  struct Answer {
    std::vector<int> removed;
    std::string strategy;
    int chosenIndex;
    std::string code;
  };
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<Answer> answers;
  };
  // Tracing the first case: without Wi-Fi (1), Dock (2) is the first card left, so physical picks
  // index 2 and Code(kNic2). Without both cards only the virtual adapter remains, and the fallback
  // picks index 0. "Nothing qualifies" expects no answers at all.
  const Case cases[] = {
      {"two cards, then the fallback",
       {{"Hyper-V Virtual Ethernet", kSoft, 1}, {"Wi-Fi", kNic, 0}, {"Dock", kNic2, 0}},
       {{{1}, "physical", 2, Code(kNic2)}, {{1, 2}, "fallback", 0, Code(kSoft)}}},
      // The card is the last record: without it another record is last and
      // becomes the fallback's candidate.
      {"the last record goes",
       {{"Virtual A", kSoft, 0}, {"Virtual B", kSoft2, 0}, {"NIC", kNic, 0}},
       {{{2}, "fallback", 1, Code(kSoft2)}}},
      {"the fallback's candidates",
       {{"Virtual A", kSoft, 0}, {"Virtual B", kNic, 7}, {"Virtual C", kSoft2, 0}},
       {{{1}, "fallback", 2, Code(kSoft2)}, {{1, 2}, "fallback", 0, Code(kSoft)}}},
      {"the only card", {{"NIC", kNic, 3}}, {{{0}, "none", -1, kEmptyCode}}},
      {"a zero address decides nothing",
       {{"NIC", kNic, 0}, {"NIC zero", kZero, 0}},
       {{{0}, "none", -1, kEmptyCode}}},
      {"nothing qualifies", {{"Virtual", kZero, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const devicecode::Report report = Explain(c.adapters);
    // ASSERT rather than EXPECT, so a short whatIf list stops the case before the loop indexes
    // past its end.
    ASSERT_EQ(report.whatIf.size(), c.answers.size());
    for (std::size_t k = 0; k < c.answers.size(); ++k) {
      const devicecode::WhatIf& w = report.whatIf[k];
      EXPECT_EQ(w.removed, c.answers[k].removed) << k;
      EXPECT_EQ(w.strategy, c.answers[k].strategy) << k;
      EXPECT_EQ(w.chosenIndex, c.answers[k].chosenIndex) << k;
      EXPECT_EQ(w.deviceCode, c.answers[k].code) << k;
    }
  }
}

// --match: where the code's adapter stands now, and who decides instead.
TEST(ReportTest, MatchSaysWhoDecidesInstead) {
  // says holds fragments that must each appear somewhere in the answer text, not the whole text.
  // found says whether the code matched an adapter of the list.
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::string code;
    bool found;
    std::vector<std::string> says;
  };
  const std::vector<Adapter> cards = {
      {"Virtual switch", kSoft, 4}, {"Wi-Fi", kNic, 0}, {"Dock", kNic2, 0}};
  const std::vector<Adapter> virtualOnly = {
      {"Virtual A", kSoft, 0}, {"Virtual B", kNic, 7}, {"Virtual C", kSoft2, 0}};
  // The empty text's code counts as found only when nothing qualifies, since that is then the
  // current code. With a card qualifying it is named the code of no address and not found.
  // Code(kZero) belongs to no adapter in cards.
  const Case cases[] = {
      {"the chosen one", cards, Code(kNic), true, {"adapter 1 (Wi-Fi)", "chosen now"}},
      {"later in the list",
       cards,
       Code(kNic2),
       true,
       {"adapter 2 (Dock)", "not the chosen one now: adapter 1 (Wi-Fi) decides",
        "the physical strategy chooses; adapter 2 qualifies too but comes later"}},
      // A fallback code from before a card appeared.
      {"a card now decides",
       cards,
       Code(kSoft),
       true,
       {"adapter 0 (Virtual switch)", "adapter 1 (Wi-Fi) decides",
        "for that strategy adapter 0 is skipped: description names a virtual adapter"}},
      {"lost its IPv4 context",
       virtualOnly,
       Code(kSoft),
       true,
       {"adapter 1 (Virtual B) decides, the first in list order that the fallback",
        "adapter 0 is skipped: no IPv4 context and not the last"}},
      {"none chosen",
       {{"Virtual A", kNic, 0}, {"Virtual B", kZero, 0}},
       Code(kNic),
       true,
       {"no adapter is chosen now", kEmptyCode}},
      {"the empty text's code, nothing qualifying",
       {{"Virtual A", kZero, 0}},
       kEmptyCode,
       true,
       {"no adapter qualifies"}},
      {"the empty text's code, a card qualifying",
       cards,
       kEmptyCode,
       false,
       {"code of no address", "adapter 1 (Wi-Fi)"}},
      {"unknown", cards, Code(kZero), false, {"code of no address"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AnswerMatch works on a finished report, so each case first explains its adapter list.
    const devicecode::MatchAnswer answer = devicecode::AnswerMatch(Explain(c.adapters), c.code);
    EXPECT_EQ(answer.found, c.found);
    for (const std::string& part : c.says) {
      EXPECT_NE(answer.text.find(part), std::string::npos) << part << " in " << answer.text;
    }
  }
}

// Bytes below 0x20 and 0x7F become \xHH, and valid multi-byte UTF-8 passes unchanged unless it
// encodes a C1 control. Any invalid sequence is escaped byte by byte, whatever the reason it is
// invalid.
TEST(ReportTest, EscapeControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"eth0", "eth0"},
      {"\x1B[2J", "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\n", "tab\\x09here\\x0A"},
      {"del\x7F", "del\\x7F"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},            // é stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // so does U+1F600
      {"csi\xC2\x9B"
       "2J",
       "csi\\xC2\\x9B2J"},                           // C1 control U+009B
      {"gbk \xB0\xA1", "gbk \\xB0\\xA1"},            // not UTF-8
      {"cut \xE2\x82", "cut \\xE2\\x82"},            // a sequence cut short
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},  // "/" in two bytes
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
  };
  for (const auto& [text, escaped] : cases) {
    // The trace shows the escaped form, so a failure message does not itself send control bytes to
    // the terminal.
    SCOPED_TRACE(escaped);
    EXPECT_EQ(devicecode::EscapeControls(text), escaped);
  }
}

// The report over the platform's list: an unreadable list is no report, as
// it is no code for the library; a machine without adapters is a report.
TEST(ReportTest, UnreadableListGivesNoReport) {
  // After Reset the fake lists no adapters yet reads successfully, so a report exists and carries
  // kEmptyCode.
  platform::fake::Reset();
  ASSERT_TRUE(devicecode::ExplainAdapters().has_value()) << "no adapters";
  EXPECT_EQ(devicecode::ExplainAdapters()->deviceCode, kEmptyCode);
  platform::fake::Get().adapters = MakeChain({{"NIC", kNic, 1}});
  ASSERT_TRUE(devicecode::ExplainAdapters().has_value());
  EXPECT_EQ(devicecode::ExplainAdapters()->deviceCode, Code(kNic));
  // With the fake's second result overridden by an error code, the whole answer becomes empty
  // instead of a report with no adapters.
  platform::fake::Get().overrideSecondResult = true;
  platform::fake::Get().secondResult = 50;  // ERROR_NOT_SUPPORTED
  EXPECT_FALSE(devicecode::ExplainAdapters().has_value());
  // Resets again so later tests in this process start from a fresh fake.
  platform::fake::Reset();
}

// Levels are shown by number, with log4cpp's name where it has one.
TEST(ReportTest, LogLevelsNamedOnlyWhereLog4cppNamesThem) {
  // The levels are set on the plan after Explain, so only formatting is tested. 500 and 800 carry
  // log4cpp's names NOTICE and NOTSET, while 450 and 900 have none and are printed bare.
  devicecode::Report report = Explain({{"NIC", kNic, 0}});
  report.log.plan.optionLogLevel = 500;
  report.log.plan.pluginLogLevel = 450;
  report.log.plan.logLevel = 800;
  const std::string text = devicecode::FormatText(report);
  EXPECT_NE(text.find("optionLogLevel     500 (NOTICE)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pluginLogLevel     450\n"), std::string::npos) << text;
  EXPECT_NE(text.find("combinedLogLevel   800 (NOTSET):"), std::string::npos) << text;
  report.log.plan.logLevel = 900;
  EXPECT_NE(devicecode::FormatText(report).find("combinedLogLevel   900:"), std::string::npos);
}

// An interface can be named ESC [2J (a network namespace allows it): the
// text report shows it escaped, the JSON report keeps it exactly.
TEST(ReportTest, InterfaceNamesCannotDriveTheTerminal) {
  // The description carries an escape sequence ending in BEL, and the interface names are then
  // overwritten with a clear-screen sequence and with a lone high byte.
  auto chain = MakeChain({{"Virtual \x1B]0;title\x07", kSoft, 1}, {"NIC", kNic, 0}});
  std::strcpy(chain[0].AdapterName, "\x1B[2J");
  std::strcpy(chain[1].AdapterName, "eth\x9B");
  devicecode::Report report = devicecode::ExplainAdapterList(&chain[0]);
  // Host and log file paths carry control bytes too, so every printed field has to go through
  // escaping.
  report.log.host = "/opt/\x1B[31mhost";
  report.log.plan.logFiles = {"/var/log/\r/devicecode.log"};

  const std::string text = devicecode::FormatText(report);
  // Only bytes below 0x20 other than newline fail this check. High bytes pass it, so the escaping
  // of the lone 0x9B is checked through "eth\\x9B" below.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "raw byte " << int{byte} << " in:\n" << text;
  }
  for (const char* shown :
       {"\\x1B[2J: Virtual \\x1B]0;title\\x07", "eth\\x9B", "/opt/\\x1B[31mhost",
        "/var/log/\\x0D/devicecode.log", "without 1 (NIC)"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
  }
  // The --match text escapes adapter descriptions as the text report does.
  EXPECT_NE(devicecode::AnswerMatch(report, Code(kSoft)).text.find("\\x1B]0;title\\x07"),
            std::string::npos);

  const std::string json = devicecode::FormatJson(report);
  // The JSON must be plain ASCII, yet parsing it back must restore the control bytes exactly. A
  // byte that is not valid UTF-8 cannot survive that way.
  for (char c : json) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "not ASCII";
  const nlohmann::json parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["adapters"][0]["interfaceName"], "\x1B[2J");
  EXPECT_EQ(parsed["adapters"][1]["interfaceName"], "eth\xEF\xBF\xBD");  // U+FFFD for the byte
}

}  // namespace
