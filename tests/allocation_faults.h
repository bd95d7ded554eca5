// Allocation faults for a test program: while armed, the n-th operator new
// of the process (its libraries' included) throws std::bad_alloc. Replaces
// operator new and delete for the whole program: include it in one file of
// the program only (and build that file with -Wno-mismatched-new-delete,
// since new and delete become malloc and free).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> allocationArmed{false};
std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> allocationFailAt{0};
std::atomic<bool> allocationFailed{false};
}  // namespace

void* operator new(std::size_t size) {
  if (allocationArmed.load(std::memory_order_relaxed) &&
      ++allocationCount == allocationFailAt.load()) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
