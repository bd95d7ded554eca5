// The log file on Windows: opened with CreateFileA so that other processes
// of the host may rename and delete it while it is open (a roll-over in one
// of them must not fail because another holds the file), and then given to
// the C runtime, whose descriptor log4cpp's file appender keeps.
// platform.h first: it includes the Windows headers in the order they need.
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>

#include <string>

namespace platform {

namespace {

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// The one byte every lock of the log takes: far past any end the file will
// reach, so that the lock never covers (and never blocks) the data itself.
OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x3FFFFFFFu;
  return at;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Folders are plain paths here: the names below are joined to them.
std::optional<LogFolder> OpenLogFolder(const std::string& path) {
  LogFolder folder;
  folder.path = path;
  return folder;
}

void CloseLogFolder(const LogFolder&) {}

int CreateFileA(const LogFolder& folder, const std::string& name, int) {
  // FILE_READ_ATTRIBUTES for GetFileInformationByHandle; the handle is not
  // inheritable (no security attributes), so a host's children never get it.
  HANDLE file = ::CreateFileA((folder.path + name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  // Text mode, as the runtime's own open gives log4cpp: each line feed is
  // written as CR LF.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_TEXT);
  if (descriptor < 0) ::CloseHandle(file);
  return descriptor;
}

bool WriteFile(int descriptor, const std::string& text) {
  // The runtime's write: it seeks to the end (_O_APPEND), turns line feeds
  // into CR LF and calls WriteFile, possibly more than once for one line.
  // Two steps at least, so kAppendIsAtomic is false and every write is made
  // under the exclusive lock.
  return _write(descriptor, text.data(), static_cast<unsigned>(text.size())) ==
         static_cast<int>(text.size());
}

// Neither the runtime's append mode nor an append-only handle kept every
// line under Wine with several processes writing; the exclusive lock around
// the seek and the write did.
const bool kAppendIsAtomic = false;

bool LockFileEx(int descriptor, bool exclusive) {
  OVERLAPPED at = LockedByte();
  return ::LockFileEx(HandleOf(descriptor), exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0,
                      &at) != 0;
}

void UnlockFileEx(int descriptor) {
  OVERLAPPED at = LockedByte();
  ::UnlockFileEx(HandleOf(descriptor), 0, 1, 0, &at);
}

std::int64_t GetFileSizeEx(int descriptor) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(HandleOf(descriptor), &size)) return -1;
  return size.QuadPart;
}

std::optional<FileIdentity> GetFileInformationByHandle(int descriptor) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(HandleOf(descriptor), &info)) return std::nullopt;
  return IdentityOf(info);
}

std::optional<FileIdentity> GetFileInformationByName(const LogFolder& folder,
                                                     const std::string& name) {
  // Attributes only, sharing everything: the look never hinders another
  // process's move, delete or write.
  HANDLE file = ::CreateFileA((folder.path + name).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  return IdentityOf(info);
}

bool MoveFileA(const LogFolder& folder, const std::string& from, const std::string& to) {
  return ::MoveFileA((folder.path + from).c_str(), (folder.path + to).c_str()) != 0;
}

bool DeleteFileA(const LogFolder& folder, const std::string& name) {
  return ::DeleteFileA((folder.path + name).c_str()) != 0;
}

}  // namespace platform
