// The fake's log file. On disk: real files reached by their paths (the
// fake's folders are plain paths), each operation a step of the fault plan,
// so that a test can fail any of them. In the in-memory tree there are no
// real files: no log folder opens.
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

#ifdef DEVICECODE_FAKE_ON_DISK
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Each operation first asks the fault plan through fake::EnterCall, and a true answer fails that
// step. The folder is only its path: descriptor stays -1 and shared stays false, so every later
// name is joined to the path.
std::optional<LogFolder> OpenLogFolder(const std::string& path) {
  if (fake::EnterCall("OpenLogFolder")) return std::nullopt;
  LogFolder folder;
  folder.path = path;
  return folder;
}

// Nothing to give back: OpenLogFolder opens no descriptor.
void CloseLogFolder(const LogFolder&) {}

int CreateFileA(const LogFolder& folder, const std::string& name, int mode) {
  if (fake::EnterCall("CreateFileA")) return -1;
  const int descriptor = open((folder.path + name).c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  // As on Linux, a descriptor of 0, 1 or 2 is duplicated to the lowest free one from 3 up,
  // close-on-exec, and the original is closed. For example, an open that returns 1 gives the first
  // free descriptor at or above 3.
  if (descriptor < 0 || descriptor > 2) return descriptor;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  close(descriptor);
  return moved;
}

bool WriteFile(int descriptor, const std::string& text) {
  if (fake::EnterCall("WriteFile")) return false;
  // A single write: fewer bytes written than the text holds gives false.
  return write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

const bool kAppendIsAtomic = true;

bool LockFileEx(int descriptor, bool exclusive) {
  if (fake::EnterCall("LockFileEx")) return false;
  return flock(descriptor, exclusive ? LOCK_EX : LOCK_SH) == 0;
}

void UnlockFileEx(int descriptor) {
  // The plan's answer is not used, since an unlock reports nothing, but the call is still entered.
  fake::EnterCall("UnlockFileEx");
  flock(descriptor, LOCK_UN);
}

std::int64_t GetFileSizeEx(int descriptor) {
  if (fake::EnterCall("GetFileSizeEx")) return -1;
  // The offset returned by seeking to the end is the size. Moving the offset does not matter,
  // because O_APPEND writes go to the end anyway.
  return lseek(descriptor, 0, SEEK_END);
}

namespace {

FileIdentity IdentityOf(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), status.st_ino};
}

}  // namespace

std::optional<FileIdentity> GetFileInformationByHandle(int descriptor) {
  struct stat status {};
  if (fake::EnterCall("GetFileInformationByHandle") || fstat(descriptor, &status) != 0) {
    return std::nullopt;
  }
  return IdentityOf(status);
}

std::optional<FileIdentity> GetFileInformationByName(const LogFolder& folder,
                                                     const std::string& name) {
  struct stat status {};
  // lstat: a symlink gives its own identity, not its target's.
  if (fake::EnterCall("GetFileInformationByName") ||
      lstat((folder.path + name).c_str(), &status) != 0) {
    return std::nullopt;
  }
  return IdentityOf(status);
}

bool MoveFileA(const LogFolder& folder, const std::string& from, const std::string& to) {
  // A path listed in the fake's heldFiles refuses both a rename and a delete before the disk is
  // touched.
  if (fake::EnterCall("MoveFileA") || fake::Get().heldFiles.count(folder.path + from) != 0) {
    return false;
  }
  // RENAME_NOREPLACE makes the rename fail when `to` exists, as MoveFileA's contract requires.
  return renameat2(AT_FDCWD, (folder.path + from).c_str(), AT_FDCWD, (folder.path + to).c_str(),
                   RENAME_NOREPLACE) == 0;
}

bool DeleteFileA(const LogFolder& folder, const std::string& name) {
  if (fake::EnterCall("DeleteFileA") || fake::Get().heldFiles.count(folder.path + name) != 0) {
    return false;
  }
  return unlink((folder.path + name).c_str()) == 0;
}

}  // namespace platform

#else

namespace platform {

// The call is still entered so that the plan sees it, but no folder ever opens here, so none of
// the calls below can be reached.
std::optional<LogFolder> OpenLogFolder(const std::string&) {
  fake::EnterCall("OpenLogFolder");
  return std::nullopt;
}

// Never reached: no folder opens.
void CloseLogFolder(const LogFolder&) {}
// Each returns its failure value: -1, false or empty.
int CreateFileA(const LogFolder&, const std::string&, int) { return -1; }
bool WriteFile(int, const std::string&) { return false; }
const bool kAppendIsAtomic = true;
bool LockFileEx(int, bool) { return false; }
void UnlockFileEx(int) {}
std::int64_t GetFileSizeEx(int) { return -1; }
std::optional<FileIdentity> GetFileInformationByHandle(int) { return std::nullopt; }
std::optional<FileIdentity> GetFileInformationByName(const LogFolder&, const std::string&) {
  return std::nullopt;
}
bool MoveFileA(const LogFolder&, const std::string&, const std::string&) { return false; }
bool DeleteFileA(const LogFolder&, const std::string&) { return false; }

}  // namespace platform

#endif
