// The thin layer through which the library reaches the operating system.
//
// Every operation is named after the Windows call it stands for and keeps that
// call's contract: what it is asked and which result the caller relies on.
// The Win32 backend maps each one onto the real call; the Linux backend gives
// each the nearest Linux meaning (see docs/linux.md); the fake backend lets tests set
// every result and fail any call. The backend is chosen at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// winsock2.h must come before windows.h, iphlpapi.h after both; the blank
// lines keep clang-format from sorting them.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#endif

namespace platform {

#ifdef _WIN32
using AdapterInfo = IP_ADAPTER_INFO;
using SystemTime = SYSTEMTIME;
using MemoryBasicInformation = MEMORY_BASIC_INFORMATION;
using ModuleHandle = HMODULE;
#else
// The members of IP_ADAPTER_INFO that the adapter selection reads, under their
// Windows names, so the selection compiles unchanged against the real record.
struct IpAddrString {
  std::uint32_t Context;
};
struct AdapterInfo {
  AdapterInfo* Next;
  char Description[132];
  std::uint32_t AddressLength;
  std::uint8_t Address[8];
  IpAddrString IpAddressList;
  // Windows' own members of those names; on Linux the interface's name and
  // index.
  char AdapterName[260];
  std::uint32_t Index;
  // Linux only: what the kernel says the device is (see DescribeAdapter).
  bool hardware;
  char kindDetail[32];
};
struct SystemTime {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
};
struct MemoryBasicInformation {
  void* AllocationBase;
};
using ModuleHandle = void*;
#endif

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorBufferOverflow = 111;
constexpr std::uint32_t kErrorNoData = 232;
constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
constexpr std::uint32_t kFileAttributeDirectory = 0x10u;
constexpr std::uint32_t kMaxPath = 260;

// The folder separator of this platform's paths: '\\' on Windows and in the
// fake, '/' on Linux. Folder texts always end with it.
extern const char kPathSeparator;

// Where the log's fixed fallback folder is made when the temporary folder
// cannot be had (the folder's name is the log's own business): "C:\\" on
// Windows and in the fake; on Linux the user's private folder (see
// GetTempPathA), since /tmp is shared by all users, and the empty text (no
// folder) when the user has none. Ends with the separator.
std::string GetFallbackTempRoot();

// --- The log file -------------------------------------------------------------
//
// The log file and its copies live in one folder, opened once by
// OpenLogFolder; every name below is a file name inside it. Descriptors are
// the C runtime's, as log4cpp's file appender keeps them. The logic decides
// when to lock, compare, roll over and reopen (src/log/log_file_appender.cpp).

// An opened log folder: its path, ending with the separator, and on Linux
// the folder's descriptor, through which every later name is reached.
struct LogFolder {
  std::string path;
  int descriptor = -1;
  // Other users can write the folder: only a plain file of this user with
  // one link is taken from it (see CreateFileA).
  bool shared = false;
};

// Opens the folder `path` (ending with the separator) for the log. Empty
// when it is missing or must not be used: in a parent folder that other
// users can write, only a real folder of this user is taken (Linux). The
// result is given back with CloseLogFolder.
std::optional<LogFolder> OpenLogFolder(const std::string& path);
void CloseLogFolder(const LogFolder& folder);

// Opens `name` in `folder` for appending, creating it with `mode` when
// missing and keeping what it holds; other processes may read, write,
// rename and delete it meanwhile; child processes do not inherit it; it is
// never descriptor 0, 1 or 2 (Linux). -1 when it cannot be opened or, in a
// shared folder, is not a plain file of this user with one link.
int CreateFileA(const LogFolder& folder, const std::string& name, int mode);

// Appends `text` to the file open as `descriptor` (on Windows in the
// runtime's text mode: each line feed as CR LF); false when not all of it
// was written.
bool WriteFile(int descriptor, const std::string& text);
// Whether such a write lands whole at the file's end even while other
// processes write to it. Where it does not, every write is made under the
// exclusive lock.
extern const bool kAppendIsAtomic;

// Waits for a lock on the file open as `descriptor`: shared with other
// shared holders, or exclusive. Processes that hold the same file, however
// opened, exclude each other; true when the lock is held.
bool LockFileEx(int descriptor, bool exclusive);
// Releases the lock LockFileEx took.
void UnlockFileEx(int descriptor);

// The size of the file open as `descriptor`; -1 when it cannot be had.
std::int64_t GetFileSizeEx(int descriptor);

// What tells one file from another on the machine: its volume and index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};
// The identity of the file open as `descriptor`; empty on failure.
std::optional<FileIdentity> GetFileInformationByHandle(int descriptor);
// The identity of what `name` in `folder` names now, a symlink itself and
// not its target; empty when nothing is there.
std::optional<FileIdentity> GetFileInformationByName(const LogFolder& folder,
                                                     const std::string& name);

// Renames `from` to `to` in `folder`; fails (false) when `to` exists, which
// it never replaces, or `from` is missing. Works while processes hold the
// file open.
bool MoveFileA(const LogFolder& folder, const std::string& from, const std::string& to);
// Deletes `name` in `folder`; false when it cannot.
bool DeleteFileA(const LogFolder& folder, const std::string& name);

// --- Network adapters -------------------------------------------------------

// Fills `buffer` with the adapter records chained through Next. With a
// `*size` too small (0 included) returns kErrorBufferOverflow and stores the
// size the list needs; with a buffer of that size fills it and returns
// kErrorSuccess. kErrorNoData: there are no adapters. Any other result is a
// failure: the list cannot be had.
// The selection tells a software device only by its Description: one that
// holds "virtual" or "VMware" (in any case) is passed over in the search for
// a physical adapter (JudgePhysical in devicecode/adapter_selection.cpp), and
// is taken only by the fallback. Many Windows drivers name their virtual
// adapters so; any other backend must write one of those words into the
// description of each adapter it knows is a software device (the Linux
// backend: "Virtual network interface NAME").
std::uint32_t GetAdaptersInfo(AdapterInfo* buffer, std::uint32_t* size);

// What a record does not say about its adapter, for the support report:
// the interface's name, whether it is a hardware or a software device, and
// its link kind (veth, bridge, tun, ...) or driver where the platform tells.
struct AdapterIdentity {
  enum class Kind { kUnknown, kHardware, kSoftware };
  std::string interfaceName;
  Kind kind = Kind::kUnknown;
  std::string detail;
};
AdapterIdentity DescribeAdapter(const AdapterInfo& adapter);

// One interface of GetIfTable2's table: the members of its MIB_IF_ROW2 that
// the support tool reads. `name` is what AdapterName holds for the same
// interface (Windows: its GUID in braces; Linux: its name).
struct InterfaceRow {
  std::uint32_t InterfaceIndex = 0;  // AdapterInfo's Index
  std::string name;
  std::string Description;  // ANSI
  std::vector<std::uint8_t> PhysicalAddress;
  // The burned-in address; empty where the interface has none or the
  // platform does not tell (Linux: IFLA_PERM_ADDRESS, from kernel 5.5).
  std::vector<std::uint8_t> PermanentPhysicalAddress;
};
struct InterfaceTable {
  std::uint32_t result = kErrorSuccess;  // anything else: no table
  std::vector<InterfaceRow> rows;
};
// Every interface of the machine, with its current and permanent address;
// Windows lists interfaces here (loopback, tunnels, filter drivers' rows)
// that GetAdaptersInfo does not. For the support tool only: the device code
// never depends on it, and the plug-in never calls it.
InterfaceTable GetIfTable2();

// --- The library's own heap -------------------------------------------------

// The library's runtime malloc; null when memory is exhausted.
void* Malloc(std::size_t size);
// The library's runtime free; ignores null.
void Free(void* block);

// --- Process, time and files ------------------------------------------------

// The local date (wYear, wMonth, wDay are relied on).
void GetLocalTime(SystemTime* time);
std::uint32_t GetCurrentProcessId();
// Nonzero on success, with `*sessionId` set to the process's session.
int ProcessIdToSessionId(std::uint32_t processId, std::uint32_t* sessionId);
// Writes the temporary folder, ending with the separator, and returns its
// length (Linux: $TMPDIR when it is an absolute path to a folder, else the
// user's private folder: $XDG_RUNTIME_DIR, else /tmp/devicecode-<uid>/, or
// one of ours named /tmp/devicecode-<uid>.XXXXXX/ when another user holds
// that name);
// returns 0 on failure, or the size needed (more than `size`) when `size` is
// too small. The buffer's content is then unspecified: Windows versions
// differ (some clear it), so a caller must compare the result with the size.
std::uint32_t GetTempPathA(std::uint32_t size, char* buffer);
// Writes the long form of `shortPath` into `longPath` (they may be the same
// buffer); returns its length, or 0 on failure (the target is then unchanged).
std::uint32_t GetLongPathNameA(const char* shortPath, char* longPath, std::uint32_t size);
// Creates one folder level; nonzero on success.
int CreateDirectoryA(const char* path);
// Writes the full path of `module`'s file (null: the host executable) and
// returns its length; 0 on failure. A path that does not fit is cut to
// size - 1 characters and `size` is returned.
std::uint32_t GetModuleFileNameA(ModuleHandle module, char* buffer, std::uint32_t size);
// With null: the host executable's module.
ModuleHandle GetModuleHandleA(const char* moduleName);
// Fills `info->AllocationBase` with the load address of the image that holds
// `address`; returns nonzero on success, 0 on failure.
std::size_t VirtualQuery(const void* address, MemoryBasicInformation* info, std::size_t length);
// kInvalidFileAttributes when nothing is at `path`, else its attribute bits
// (kFileAttributeDirectory set for a folder).
std::uint32_t GetFileAttributesA(const char* path);
// The integer under `key` in `section` of the INI file `fileName`, or
// `defaultValue` when the file, section or key is missing (see ini_reader.h
// for how the value text is read).
std::uint32_t GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                    const char* fileName);
// Removes the last path component and the separator before it, in place;
// nonzero when something was removed.
int PathRemoveFileSpecA(char* path);
// Sends a text to the debugger output (on Linux: the system log at debug
// priority).
void OutputDebugStringA(const char* text);

}  // namespace platform
