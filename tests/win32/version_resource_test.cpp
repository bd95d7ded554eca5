// What Windows and installers read from the shipped binaries without running
// them: the version resource, through GetFileVersionInfoA and
// VerQueryValueA, and the PE header's required Windows version and time stamp.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "win32_test_files.h"

namespace {

// Checks the version resource and PE header of each shipped binary by reading the files without
// loading or running them. The fixture loads the whole version block once per test in SetUp, and
// each test queries it or parses the file's headers. The tests are parameterized over kBinaries,
// so every test runs once for each listed file. Each entry's description and file type are the
// values the resource must report.
struct ShippedBinary {
  const char* name;
  const char* description;
  DWORD fileType;
};

// Test names and messages show the file.
void PrintTo(const ShippedBinary& binary, std::ostream* out) { *out << binary.name; }

const ShippedBinary kBinaries[] = {
    {"devicecode.dll", "Device code plug-in", VFT_DLL},
    {"devicecode.exe", "Device code tool", VFT_APP},
};

class VersionResourceTest : public testing::TestWithParam<ShippedBinary> {
 protected:
  void SetUp() override {
    // ExecutableFolder() is used as a prefix with no separator added, so it must already end with
    // one.
    path_ = testing_support::ExecutableFolder() + GetParam().name;
    DWORD ignored = 0;
    // A zero size means the file has no version resource or cannot be read, so every test of that
    // binary stops here.
    const DWORD size = ::GetFileVersionInfoSizeA(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path_ << ": no version resource, error " << ::GetLastError();
    // info_ owns the block, and the pointers VerQueryValueA returns point into it, so they stay
    // valid only while the fixture lives.
    info_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path_.c_str(), 0, size, info_.data()));
  }

  std::string Text(const char* field) {
    // Only this one string-table block is looked up, so strings stored under another language or
    // code page key read as "(missing)".
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + field;
    char* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(info_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
      return "(missing)";
    }
    return value;
  }

  std::string path_;
  std::vector<char> info_;
};

TEST_P(VersionResourceTest, FixedInfoHasTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG puts its second argument in the high word, so version 2.5.3 gives MS 0x00020005 and
  // LS 0x00030000, with the fourth field always 0.
  const DWORD high = MAKELONG(DEVICECODE_VERSION_MINOR, DEVICECODE_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, DEVICECODE_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
}

TEST_P(VersionResourceTest, StringsNameTheFileAndTheProduct) {
  const std::string name = GetParam().name;
  EXPECT_EQ(Text("FileVersion"), DEVICECODE_VERSION);
  EXPECT_EQ(Text("ProductVersion"), DEVICECODE_VERSION);
  EXPECT_EQ(Text("FileDescription"), GetParam().description);
  EXPECT_EQ(Text("ProductName"), "devicecode");
  EXPECT_EQ(Text("OriginalFilename"), name);
  // The part before the last dot, so "devicecode.dll" expects "devicecode".
  EXPECT_EQ(Text("InternalName"), name.substr(0, name.rfind('.')));
  // rfind starting at position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(Text("LegalCopyright").rfind("Copyright (c) ", 0), 0u) << Text("LegalCopyright");
}

// The PE header as the loader reads it: Windows 6.0 (Vista) as the oldest
// system and subsystem, and no link time stamp.
TEST_P(VersionResourceTest, HeaderNeedsWindowsVistaAndHasNoTimeStamp) {
  std::ifstream file(path_, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  // e_lfanew comes from the file, so the NT headers must fit inside the bytes read before they are
  // copied.
  ASSERT_LE(static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS32), bytes.size());
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.TimeDateStamp, 0u);
  EXPECT_EQ(nt.OptionalHeader.MajorOperatingSystemVersion, 6);
  EXPECT_EQ(nt.OptionalHeader.MinorOperatingSystemVersion, 0);
  EXPECT_EQ(nt.OptionalHeader.MajorSubsystemVersion, 6);
  EXPECT_EQ(nt.OptionalHeader.MinorSubsystemVersion, 0);
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionResourceTest, testing::ValuesIn(kBinaries),
                         [](const testing::TestParamInfo<ShippedBinary>& info) {
                           // Skips the 11 characters of "devicecode.", so the test names end in
                           // "dll" and "exe".
                           return std::string(info.param.name).substr(11);
                         });

}  // namespace
