// Process, heap, time, module, file and debugger-output operations on Linux.
// The temporary folder, the INI file and the log file have files of their own.
//
// Each keeps the contract of the Windows call it stands for (platform.h);
// docs/linux.md lists the mapping.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/inspection.h"
#include "platform/platform.h"
#include "platform/text_query.h"

namespace platform {

const char kPathSeparator = '/';

void* Malloc(std::size_t size) { return std::malloc(size); }

void Free(void* block) { std::free(block); }

void GetLocalTime(SystemTime* time) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  time->wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  time->wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  time->wDay = static_cast<std::uint16_t>(local.tm_mday);
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

int ProcessIdToSessionId(std::uint32_t processId, std::uint32_t* sessionId) {
  // The audit login session; 4294967295 means the process has none.
  std::ifstream in("/proc/" + std::to_string(processId) + "/sessionid");
  unsigned long long value = 0;
  if (!(in >> value) || value >= 4294967295ull) return 0;
  *sessionId = static_cast<std::uint32_t>(value);
  return 1;
}

std::uint32_t GetLongPathNameA(const char* shortPath, char* longPath, std::uint32_t size) {
  char resolved[PATH_MAX];
  if (realpath(shortPath, resolved) == nullptr) return 0;
  std::string text = resolved;
  const std::size_t length = std::strlen(shortPath);
  if (length > 0 && shortPath[length - 1] == '/' && text.back() != '/') text += '/';
  return CopyOut(text, longPath, size);
}

int CreateDirectoryA(const char* path) {
  // The report reads the folders from the log's plan; this only makes sure
  // an inspection never creates one.
  if (Inspecting()) return 1;
  return mkdir(path, 0777) == 0 ? 1 : 0;
}

ModuleHandle GetModuleHandleA(const char* moduleName) {
  if (moduleName != nullptr) return nullptr;
  // The main program's load base: the object that holds its program headers.
  Dl_info info{};
  const auto headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (headers == nullptr || dladdr(headers, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::uint32_t GetModuleFileNameA(ModuleHandle module, char* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  std::string path;
  const bool host = module == nullptr || module == GetModuleHandleA(nullptr);
  if (const std::string* inspected = InspectedModulePath(module, host)) {
    path = *inspected;
  } else if (host) {
    char link[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return 0;
    path.assign(link, static_cast<std::size_t>(n));
    // An executable replaced on disk (a package upgrade) reads as
    // "PATH (deleted)"; its name is still PATH's.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
  } else {
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
      return 0;
    }
    char resolved[PATH_MAX];
    path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  }
  return CopyModulePath(path, buffer, size);
}

std::size_t VirtualQuery(const void* address, MemoryBasicInformation* info, std::size_t length) {
  if (length < sizeof *info) return 0;
  if (Inspecting()) {
    info->AllocationBase = InspectedLibrary();
    return sizeof *info;
  }
  Dl_info found{};
  if (dladdr(address, &found) == 0 || found.dli_fbase == nullptr) return 0;
  info->AllocationBase = found.dli_fbase;
  return sizeof *info;
}

std::uint32_t GetFileAttributesA(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return kInvalidFileAttributes;
  constexpr std::uint32_t kFileAttributeNormal = 0x80u;
  return S_ISDIR(status.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

int PathRemoveFileSpecA(char* path) {
  if (path == nullptr) return 0;
  // The root "/" stays; otherwise cut at the last separator (or cut all).
  char* name = path[0] == '/' ? path + 1 : path;
  for (char* p = name; *p != '\0'; ++p) {
    if (*p == '/') name = p;
  }
  if (*name == '\0') return 0;
  *name = '\0';
  return 1;
}

void OutputDebugStringA(const char* text) {
  // No openlog: the host's own syslog identity and options stay as they are.
  syslog(LOG_USER | LOG_DEBUG, "%s", text);
}

}  // namespace platform
