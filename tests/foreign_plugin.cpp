// A plug-in with both exports whose "code" is no device code: a terminal
// escape (ESC [2J clears the screen) and no hex digit, as a foreign or
// broken library might return.
#include <cstdlib>
#include <cstring>

#include "devicecode.h"

extern "C" char* GetDeviceCode(void) {
  static const char kText[] = "\033[2J";
  char* buffer = static_cast<char*>(std::malloc(sizeof kText));
  if (buffer != nullptr) std::memcpy(buffer, kText, sizeof kText);
  return buffer;
}

extern "C" void DEVICECODE_STDCALL FreeBuffer(void* buffer) { std::free(buffer); }
