// Adapter selection: both strategies over record lists, and the enumeration
// protocol through the fake platform.
#include "devicecode/adapter_selection.h"

#include <gtest/gtest.h>

#include <optional>

#include "adapter_list.h"
#include "platform/fake/fake_platform.h"

namespace {

using testing_support::Adapter;
using testing_support::MakeChain;
using testing_support::MakeRecord;

// A six-byte address whose text, as the cases expect it, is uppercase hex with two digits per byte
// and no separators: {0x00, 0x1A, ...} gives "001A2B3C4D5E".
const std::vector<unsigned char> kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// A second address, so that the expected text shows which record a strategy took: "02000000000A"
// means this one, "001A2B3C4D5E" means kMac.
const std::vector<unsigned char> kOtherMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
// An all-zero address, which the cases expect both strategies to pass over as unusable.
const std::vector<unsigned char> kZero = {0, 0, 0, 0, 0, 0};

// One adapter list and the text each strategy should return for it; an empty string means that
// strategy chooses no record.
struct SelectionCase {
  const char* name;
  std::vector<Adapter> adapters;
  std::string physical;
  std::string fallback;
};

// Googletest calls this to print a parameter, so a failing case shows its name rather than the
// struct's bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// Taken together, the cases expect the physical strategy to skip records that have "virtual" in
// the description, in any case, or an all-zero or empty address. They expect the fallback to take
// the first usable record with a nonzero third field, else the last record if its address is
// usable.
const SelectionCase kSelectionCases[] = {
    {"Empty", {}, "", ""},
    {"SinglePhysical", {{"Intel(R) Ethernet", kMac, 1}}, "001A2B3C4D5E", "001A2B3C4D5E"},
    {"VirtualFirstThenPhysical",
     {{"Hyper-V Virtual Ethernet Adapter", kOtherMac, 1}, {"Realtek PCIe GbE", kMac, 1}},
     "001A2B3C4D5E",
     "02000000000A"},
    {"CaseMixes",
     {{"VMWARE NAT", kOtherMac}, {"vIrTuAl", kOtherMac}, {"VMware", kOtherMac}},
     "",
     "02000000000A"},
    {"VirtualInsideAWord",
     {{"Supervirtualizer NIC", kOtherMac, 1}, {"NIC", kMac}},
     "001A2B3C4D5E",
     "02000000000A"},
    // Only A-Z fold: a dotless capital I (0xDD in code page 1254) or a byte of
    // 128+ next to "irtual" never turns into a match.
    {"FoldingIgnoresHighBytes", {{"V\xDDRTUAL \xC0", kMac}}, "001A2B3C4D5E", "001A2B3C4D5E"},
    {"EmptyDescriptionPasses", {{"", kMac}}, "001A2B3C4D5E", "001A2B3C4D5E"},
    {"AllZeroAndEmptyAddressesSkipped",
     {{"A", kZero}, {"B", {}}, {"C", kMac}},
     "001A2B3C4D5E",
     "001A2B3C4D5E"},
    {"ZeroBytesInUsableAddress",
     {{"NIC", {0x00, 0x00, 0x5E, 0x00, 0x53, 0x01}}},
     "00005E005301",
     "00005E005301"},
    {"EightByteAddress",
     {{"FireWire", {1, 2, 3, 4, 5, 6, 7, 0xFF}}},
     "01020304050607FF",
     "01020304050607FF"},
    {"FallbackSingleZeroContext", {{"Virtual", kMac, 0}}, "", "001A2B3C4D5E"},
    {"FallbackPrefersContext",
     {{"Virtual A", kOtherMac, 0}, {"Virtual B", kMac, 7}, {"Virtual C", kOtherMac, 0}},
     "",
     "001A2B3C4D5E"},
    {"FallbackLastRecordDespiteZeroContext",
     {{"Virtual A", kZero, 3}, {"Virtual B", kMac, 0}},
     "",
     "001A2B3C4D5E"},
    {"FallbackLastUnusable", {{"Virtual A", kMac, 0}, {"Virtual B", kZero, 0}}, "", ""},
};

class SelectionTest : public testing::TestWithParam<SelectionCase> {};

// Each case checks both strategies alone, then SelectAdapter and JudgeAdapters against them, so
// that all four entry points agree on one list.
TEST_P(SelectionTest, BothStrategies) {
  const SelectionCase& c = GetParam();
  const auto chain = MakeChain(c.adapters);
  // An empty list is handed over as a null head, which every selection function must accept.
  const platform::AdapterInfo* first = chain.empty() ? nullptr : &chain[0];
  EXPECT_EQ(devicecode::ChooseAdapter(first, devicecode::Strategy::kPhysical).text, c.physical);
  EXPECT_EQ(devicecode::ChooseAdapter(first, devicecode::Strategy::kFallback).text, c.fallback);
  // A request's choice: the first strategy, else the fallback; its index is
  // the first record in the list with that text that the strategy accepts.
  const devicecode::Choice choice = devicecode::SelectAdapter(first);
  // The combined text is the physical one when it is non-empty, else the fallback's: in
  // FallbackPrefersContext the physical text is "", so "001A2B3C4D5E" comes from the fallback.
  const std::string& text = c.physical.empty() ? c.fallback : c.physical;
  EXPECT_EQ(choice.text, text);
  EXPECT_EQ(choice.strategy, !c.physical.empty()   ? devicecode::Strategy::kPhysical
                             : !c.fallback.empty() ? devicecode::Strategy::kFallback
                                                   : devicecode::Strategy::kNone);
  // With no text there is no record to point at, and the index is -1.
  if (text.empty()) {
    EXPECT_EQ(choice.index, -1);
  } else {
    ASSERT_GE(choice.index, 0);
    bool usable = false;
    // The index must name a record that itself renders to the chosen text; the usable flag is not
    // checked here.
    EXPECT_EQ(devicecode::WriteAddressText(chain[static_cast<std::size_t>(choice.index)], &usable),
              text);
  }
  // The report's view: the same choice, each record's verdicts, and the
  // fallback run exactly when the first strategy chose nothing.
  const devicecode::Selection selection = devicecode::JudgeAdapters(first);
  EXPECT_EQ(selection.choice.index, choice.index);
  EXPECT_EQ(selection.choice.text, choice.text);
  // The fallback runs exactly when the physical strategy gave an empty text, and only then.
  EXPECT_EQ(selection.fallbackRan, c.physical.empty());
  ASSERT_EQ(selection.records.size(), chain.size());
  // Records after the chosen index are not checked, so a later record that also qualifies may
  // carry any verdict.
  for (int k = 0; k < static_cast<int>(chain.size()); ++k) {
    const devicecode::Verdict verdict =
        selection.records[static_cast<std::size_t>(k)].Under(choice.strategy);
    if (choice.index < 0 || k < choice.index) {
      EXPECT_NE(verdict, devicecode::Verdict::kChosen) << k;
    } else if (k == choice.index) {
      EXPECT_EQ(verdict, devicecode::Verdict::kChosen);
    }
  }
}

// Each instantiation takes the case's name, so a failure reads as, for example,
// Lists/SelectionTest.BothStrategies/CaseMixes.
INSTANTIATE_TEST_SUITE_P(Lists, SelectionTest, testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAddressTextTest, LengthAboveEightIsClamped) {
  Adapter a{"NIC", {1, 2, 3, 4, 5, 6, 7, 8}};
  auto record = MakeRecord(a);
  // An AddressLength far past the field must still print only the eight bytes the field holds, and
  // the record stays usable.
  record.AddressLength = 0xFFFFFFFFu;
  bool usable = false;
  EXPECT_EQ(devicecode::WriteAddressText(record, &usable), "0102030405060708");
  EXPECT_TRUE(usable);
}

TEST(WriteAddressTextTest, DescriptionWithoutNulEndsAtItsField) {
  auto record = MakeRecord({"", kMac});
  // Filling the whole field leaves no NUL, so any scan of the description has to stop at the
  // field's end.
  std::memset(record.Description, 'x', sizeof record.Description);
  // "virtual" begins inside the field and runs past it: no match.
  std::memcpy(record.Description + sizeof record.Description - 3, "vir", 3);
  std::string text;
  EXPECT_EQ(devicecode::JudgePhysical(record, &text), devicecode::Verdict::kChosen);
  // Now all of "virtual" lies inside the last seven bytes, so the record is judged virtual.
  std::memcpy(record.Description + sizeof record.Description - 7, "virtual", 7);
  EXPECT_EQ(devicecode::JudgePhysical(record, &text), devicecode::Verdict::kSkippedVirtual);
  // Skipping writes an empty text, even though the same out-parameter was just used by a call that
  // chose the record.
  EXPECT_EQ(text, "");
}

// The two-call enumeration through the fake platform.
class EnumerationTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    // Each enumeration test starts from one usable NIC with context 1, so that physical selection
    // succeeds.
    platform::fake::Get().adapters = {MakeRecord({"NIC", kMac, 1})};
  }
  // Every buffer the enumeration took through the fake must be freed by the end of the test,
  // whether it succeeded, failed or threw.
  void TearDown() override { EXPECT_EQ(platform::fake::Get().liveAllocations, 0u); }
};

TEST_F(EnumerationTest, BothStrategiesShareOneList) {
  EXPECT_EQ(devicecode::GetMacText(), "001A2B3C4D5E");
  // Two calls: one that asks for the list's size and one that fills the buffer.
  EXPECT_EQ(platform::fake::Get().adapterCalls, 2u);
  // The physical strategy finds nothing; the fallback reads the same list.
  platform::fake::Get().adapters = {MakeRecord({"Virtual", kOtherMac, 1})};
  // Resetting the counter makes the next expectation count only the second GetMacText.
  platform::fake::Get().adapterCalls = 0;
  EXPECT_EQ(devicecode::GetMacText(), "02000000000A");
  EXPECT_EQ(platform::fake::Get().adapterCalls, 2u);
}

TEST_F(EnumerationTest, NoAdaptersGiveTheEmptyText) {
  platform::fake::Get().adapters.clear();
  EXPECT_EQ(devicecode::GetMacText(), "");
  // With no adapters the size query already answers, so there is one call and an empty text rather
  // than nullopt.
  EXPECT_EQ(platform::fake::Get().adapterCalls, 1u);
}

// Only "no adapters" is an answer; every other result means the list is
// unknown, and a code made from it would be some other machine's.
TEST_F(EnumerationTest, CallResults) {
  constexpr std::uint32_t kNoData = platform::kErrorNoData;
  constexpr std::uint32_t kOverflow = platform::kErrorBufferOverflow;
  // Each case can replace the result of the first call (the size query) and of the second (the
  // fill); text nullopt means the list is unknown.
  struct Case {
    const char* name;
    bool overrideFirst;
    std::uint32_t first;
    bool overrideSecond;
    std::uint32_t second;
    std::optional<std::string> text;
    std::uint64_t calls;
  };
  const Case cases[] = {
      {"FirstSucceedsWithoutBuffer", true, platform::kErrorSuccess, false, 0, std::nullopt, 1},
      {"FirstFails", true, 87, false, 0, std::nullopt, 1},
      {"FirstSaysNoAdapters", true, kNoData, false, 0, "", 1},
      {"SecondFails", false, 0, true, 31, std::nullopt, 2},
      {"SecondSaysNoAdapters", false, 0, true, kNoData, "", 2},
      {"SecondAlwaysOverflows", false, 0, true, kOverflow, std::nullopt, 5},
  };
  // The fake is not reset between cases; every case sets all four override fields and the counter,
  // so nothing carries over from the previous one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::State& s = platform::fake::Get();
    s.adapterCalls = 0;
    s.overrideFirstResult = c.overrideFirst;
    s.firstResult = c.first;
    s.overrideSecondResult = c.overrideSecond;
    s.secondResult = c.second;
    EXPECT_EQ(devicecode::GetMacText(), c.text);
    EXPECT_EQ(s.adapterCalls, c.calls);
  }
}

TEST_F(EnumerationTest, ListGrownBetweenCallsIsAskedForAgain) {
  // A record appears between the size query and the fill, so the fill overflows; one more call
  // with a larger buffer reads the list, which makes three calls.
  platform::fake::Get().appearBetweenCalls = {MakeRecord({"NIC 2", kOtherMac, 1})};
  EXPECT_EQ(devicecode::GetMacText(), "001A2B3C4D5E");
  EXPECT_EQ(platform::fake::Get().adapterCalls, 3u);
}

TEST_F(EnumerationTest, ListThatKeepsGrowingIsUnreadable) {
  platform::fake::Get().appearBetweenCalls = {MakeRecord({"NIC 2", kOtherMac, 1})};
  // A list that grows on every call is given up after five calls in all, the same limit
  // SecondAlwaysOverflows reaches.
  platform::fake::Get().growingCalls = 1000;
  EXPECT_EQ(devicecode::GetMacText(), std::nullopt);
  EXPECT_EQ(platform::fake::Get().adapterCalls, 5u);
}

TEST_F(EnumerationTest, ExhaustedHeapIsNotMistakenForNoAdapter) {
  platform::fake::Get().faultMode = platform::fake::FaultMode::kFailFrom;
  // From step 2 on, every fake step fails, starting with the buffer's Malloc; the failure must
  // surface as std::bad_alloc, not as the empty "no adapters" text.
  platform::fake::Get().faultStep = 2;  // the list buffer's Malloc
  EXPECT_THROW(devicecode::GetMacText(), std::bad_alloc);
}

}  // namespace
