// The fake backend's state, fault plan and the adapter and heap operations.
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {

#ifdef DEVICECODE_FAKE_ON_DISK
const char kPathSeparator = '/';
#else
const char kPathSeparator = '\\';
#endif

namespace fake {
namespace {

// Guards the step counter, trace and fault plan inside EnterCall, and the whole state in Reset;
// the operations read and change the state after EnterCall returns, outside this lock.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// What GetAdaptersInfo and GetIfTable2 report when the fault plan fails them, so a planned failure
// is told apart from kErrorNoData and kErrorBufferOverflow.
constexpr std::uint32_t kErrorNotSupported = 50;

}  // namespace

State& Get() {
  static State state;
  return state;
}

void Reset() {
  std::lock_guard<std::mutex> hold(Lock());
  Get() = State{};
}

// Steps count from 1. With faultStep 3, kFailOnce fails only the third call, kFailFrom fails the
// third and each later one, and kThrowAt throws at the third. The step and its operation are
// recorded first, so the trace includes the call that failed or threw.
bool EnterCall(const char* operation) {
  std::lock_guard<std::mutex> hold(Lock());
  State& s = Get();
  const std::uint64_t step = ++s.steps;
  s.trace.push_back(operation);
  bool fail = false;
  switch (s.faultMode) {
    case FaultMode::kNone:
      break;
    case FaultMode::kFailOnce:
      fail = step == s.faultStep;
      break;
    case FaultMode::kFailFrom:
      fail = step >= s.faultStep;
      break;
    case FaultMode::kThrowAt:
      if (step == s.faultStep) {
        s.faultReached = true;
        throw std::bad_alloc();
      }
      break;
  }
  if (fail) s.faultReached = true;
  return fail;
}

}  // namespace fake

std::uint32_t GetAdaptersInfo(AdapterInfo* buffer, std::uint32_t* size) {
  if (fake::EnterCall("GetAdaptersInfo")) return fake::kErrorNotSupported;
  fake::State& s = fake::Get();
  // The size query of a pair comes without a buffer.
  const bool first = buffer == nullptr;
  std::vector<AdapterInfo> list = s.adapters;
  // With growingCalls 1 and one record in appearBetweenCalls, the first call (adapterCalls 0) sees
  // the base list, and every later call sees it plus that record once. A call the plan fails
  // returns before adapterCalls counts it.
  const std::uint64_t growths = std::min<std::uint64_t>(s.adapterCalls, s.growingCalls);
  for (std::uint64_t i = 0; i < growths; ++i) {
    list.insert(list.end(), s.appearBetweenCalls.begin(), s.appearBetweenCalls.end());
  }
  ++s.adapterCalls;

  std::uint32_t result;
  const auto needed = static_cast<std::uint32_t>(list.size() * sizeof(AdapterInfo));
  if (list.empty()) {
    result = kErrorNoData;
  } else if (buffer == nullptr || *size < needed) {
    *size = needed;
    result = kErrorBufferOverflow;
  } else {
    for (std::size_t i = 0; i < list.size(); ++i) {
      buffer[i] = list[i];
      buffer[i].Next = i + 1 < list.size() ? &buffer[i + 1] : nullptr;
    }
    result = kErrorSuccess;
  }
  // A call with a null buffer is the first of a pair, whatever the call order. An override
  // replaces only the returned code, after *size or the buffer has been written.
  if (first && s.overrideFirstResult) result = s.firstResult;
  if (!first && s.overrideSecondResult) result = s.secondResult;
  return result;
}

AdapterIdentity DescribeAdapter(const AdapterInfo& adapter) {
  AdapterIdentity identity;
  // strnlen stops at the array's end, so a name that fills AdapterName without a terminator is
  // taken whole.
  identity.interfaceName.assign(adapter.AdapterName,
                                strnlen(adapter.AdapterName, sizeof adapter.AdapterName));
  return identity;
}

InterfaceTable GetIfTable2() {
  InterfaceTable table;
  if (fake::EnterCall("GetIfTable2")) {
    table.result = fake::kErrorNotSupported;
  } else {
    table.rows = fake::Get().interfaces;
  }
  return table;
}

// A failed step allocates nothing, and liveAllocations counts only the blocks handed out.
void* Malloc(std::size_t size) {
  if (fake::EnterCall("Malloc")) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) ++fake::Get().liveAllocations;
  return block;
}

// Null is not counted, so a run that frees each Malloc block ends with liveAllocations at zero.
void Free(void* block) {
  if (block == nullptr) return;
  --fake::Get().liveAllocations;
  std::free(block);
}

}  // namespace platform
