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

#include "platform/platform.h"

namespace {
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> count{0};
std::atomic<std::uint64_t> failAt{0};
std::atomic<bool> failed{false};
}  // namespace

void* operator new(std::size_t size) {
  if (armed.load(std::memory_order_relaxed) && ++count == failAt.load()) {
    failed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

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
    count = 0;
    failAt = n;
    failed = false;
    armed = true;
    try {
      call();
    } catch (const std::bad_alloc&) {
    }
    armed = false;
    EXPECT_EQ(OpenDescriptors(), before) << "allocation " << n << " failing";
    if (!failed) break;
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
