// The Linux backend's descriptors when memory runs out: allocation n of a
// call throws std::bad_alloc, for n = 1, 2, ... until a call ends before
// reaching n; every run must leave as many descriptors open as before.
#include <dirent.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "allocation_faults.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The process's open descriptors (readdir allocates with malloc only).
int OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int n = 0;
  while (readdir(folder) != nullptr) ++n;
  closedir(folder);
  return n;
}

// Runs `call` with allocation n failing, for every n the call reaches.
void SweepAllocations(const char* name, const std::function<void()>& call) {
  SCOPED_TRACE(name);
  for (std::uint64_t n = 1;; ++n) {
    const int before = OpenDescriptors();
    allocationCount = 0;
    allocationFailAt = n;
    allocationFailed = false;
    allocationArmed = true;
    try {
      call();
    } catch (const std::bad_alloc&) {
    }
    allocationArmed = false;
    EXPECT_EQ(OpenDescriptors(), before) << "allocation " << n << " failing";
    if (!allocationFailed) break;
  }
}

TEST(LinuxAllocationTest, NoDescriptorIsLeftWhenMemoryRunsOut) {
  SweepAllocations("GetAdaptersInfo, size query", [] {
    std::uint32_t size = 0;
    platform::GetAdaptersInfo(nullptr, &size);
  });
  SweepAllocations("GetAdaptersInfo, fresh list", [] {
    std::vector<platform::AdapterInfo> records(64);
    auto size = static_cast<std::uint32_t>(records.size() * sizeof(platform::AdapterInfo));
    platform::GetAdaptersInfo(records.data(), &size);
  });
  char pattern[] = "/tmp/linux_allocation_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path ini = fs::path(pattern) / "plugin.ini";
  std::ofstream(ini) << "[Common]\nLogLevel=600\n";
  SweepAllocations("GetPrivateProfileIntA", [&ini] {
    platform::GetPrivateProfileIntA("Common", "LogLevel", 9, ini.c_str());
  });
  fs::remove_all(pattern);
}

}  // namespace
