// A DLL with the runtime clean-up that locks more statically initialised
// mutexes than the clean-up's table holds (32, in runtime_cleanup.cpp), so
// that the reload test sees a full table reported rather than left to leak.
#include <windows.h>

#include <mutex>

namespace {

std::mutex mutexes[64];

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    for (std::mutex& mutex : mutexes) {
      mutex.lock();
      mutex.unlock();
    }
  }
  return TRUE;
}
