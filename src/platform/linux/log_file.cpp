// The log file on Linux: its folder opened once and every name reached
// through the folder's descriptor, so that neither the first open nor a
// roll-over can be steered into another folder; in a folder other users can
// write, never a symlink, FIFO or file that another user planted.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/shared_folder.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Moves `descriptor` to 3 or above, close-on-exec. A host that closed its
// standard streams would otherwise find the log as its stdout (its output
// then lands in the log) or the log's lines on a stream it opens later.
int KeepAboveStandardStreams(int descriptor) {
  if (descriptor < 0 || descriptor > 2) return descriptor;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  close(descriptor);
  return moved;
}

}  // namespace

std::optional<LogFolder> OpenLogFolder(const std::string& path) {
  LogFolder folder;
  folder.path = path;
  // The folder's own name and its parent: "/a/Logs/2024-03-05/" gives
  // "/a/Logs/" and "2024-03-05".
  std::string parentPath = path;
  while (parentPath.size() > 1 && parentPath.back() == '/') parentPath.pop_back();
  const std::size_t slash = parentPath.rfind('/');
  const std::string name = slash == std::string::npos ? parentPath : parentPath.substr(slash + 1);
  parentPath.resize(slash == std::string::npos ? 0 : slash + 1);
  if (parentPath.empty()) parentPath = ".";

  const int parent = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return std::nullopt;
  struct stat status {};
  int descriptor;
  if (name.empty() || name == "/" || fstat(parent, &status) != 0 || !IsWritableByOthers(status)) {
    descriptor = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    // Another user can write the parent (a shared Logs folder): they may
    // have planted the day's folder as a symlink to a folder of their
    // choosing, or made it themselves. Only our own real folder is used.
    descriptor = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || !IsOwnFolder(status))) {
      close(descriptor);
      descriptor = -1;
    }
  }
  close(parent);
  folder.descriptor = KeepAboveStandardStreams(descriptor);
  if (folder.descriptor < 0) return std::nullopt;
  folder.shared = fstat(folder.descriptor, &status) == 0 && IsSharedFolder(status);
  return folder;
}

void CloseLogFolder(const LogFolder& folder) {
  if (folder.descriptor >= 0) close(folder.descriptor);
}

int CreateFileA(const LogFolder& folder, const std::string& name, int mode) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  // In a shared folder (a sticky /tmp among them) another user may have
  // planted a symlink, a file or a FIFO under the name. Without O_NONBLOCK,
  // opening a FIFO would wait for a reader forever, inside the set-up's lock;
  // with it, a FIFO without a reader fails at once (ENXIO).
  if (folder.shared) flags |= O_NOFOLLOW | O_NONBLOCK;
  int descriptor = openat(folder.descriptor, name.c_str(), flags, static_cast<mode_t>(mode));
  if (descriptor >= 0 && folder.shared) {
    // O_NONBLOCK only guarded the open; writes block as usual.
    const int status = fcntl(descriptor, F_GETFL);
    if (!IsAcceptedSharedFile(descriptor) || status < 0 ||
        fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
      close(descriptor);
      return -1;
    }
  }
  return KeepAboveStandardStreams(descriptor);
}

bool WriteFile(int descriptor, const std::string& text) {
  // One write for the whole line: a regular file takes it whole unless the
  // disk is full or a signal cuts it, and a line written again in pieces
  // could interleave with other processes' lines.
  ssize_t written;
  do {
    written = write(descriptor, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(text.size());
}

// O_APPEND: the kernel moves to the end and writes in one step.
const bool kAppendIsAtomic = true;

// flock locks the open file, not a range, and every process that opens the
// same file meets the same lock; it is released with the last descriptor.
bool LockFileEx(int descriptor, bool exclusive) {
  int result;
  do {
    result = flock(descriptor, exclusive ? LOCK_EX : LOCK_SH);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void UnlockFileEx(int descriptor) { flock(descriptor, LOCK_UN); }

std::int64_t GetFileSizeEx(int descriptor) {
  // As log4cpp takes it: the end of the file, where O_APPEND writes.
  return lseek(descriptor, 0, SEEK_END);
}

std::optional<FileIdentity> GetFileInformationByHandle(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), status.st_ino};
}

std::optional<FileIdentity> GetFileInformationByName(const LogFolder& folder,
                                                     const std::string& name) {
  struct stat status {};
  if (fstatat(folder.descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), status.st_ino};
}

bool MoveFileA(const LogFolder& folder, const std::string& from, const std::string& to) {
  if (renameat2(folder.descriptor, from.c_str(), folder.descriptor, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a new link fails as well when
  // the name exists.
  if (linkat(folder.descriptor, from.c_str(), folder.descriptor, to.c_str(), 0) != 0) {
    return false;
  }
  unlinkat(folder.descriptor, from.c_str(), 0);
  return true;
}

bool DeleteFileA(const LogFolder& folder, const std::string& name) {
  return unlinkat(folder.descriptor, name.c_str(), 0) == 0;
}

}  // namespace platform
