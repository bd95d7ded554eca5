// The log file's open on Linux: every open made with the final flags, and in
// a shared folder never a symlink, FIFO or file that another user planted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/linux/shared_folder.h"
#include "platform/platform.h"

namespace platform {

LogFile PrepareLogFile(const std::string& path) {
  LogFile file;
  file.name = path;
  file.flags = O_CLOEXEC;
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string fileName = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // Every text is made before a descriptor is taken, so that running out of
  // memory cannot leave one behind.
  std::string name;
  name.reserve(sizeof "/proc/self/fd/2147483647/" + fileName.size());
  file.folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat folder {};
  if (file.folder >= 0 && fstat(file.folder, &folder) == 0 && IsSharedFolder(folder)) {
    // A sticky /tmp among them: another user may have planted a symlink, a
    // file or a FIFO under the log's name. Without O_NONBLOCK, opening a
    // FIFO would wait for a reader forever, inside the set-up's lock; with
    // it, a FIFO without a reader fails at once (ENXIO).
    file.shared = true;
    file.flags |= O_NOFOLLOW | O_NONBLOCK;
  }
  // The number the folder will take; a non-folder until then, so that the
  // name opens nothing.
  file.reserved = open("/dev/null", O_RDONLY | O_CLOEXEC);
  char reservedName[32];
  std::snprintf(reservedName, sizeof reservedName, "/proc/self/fd/%d", file.reserved);
  if (file.folder < 0 || file.reserved < 0 || access(reservedName, F_OK) != 0) {
    // No /proc: the file is opened by its path, first without the flags,
    // which would follow a symlink (or wait on a FIFO) planted in a shared
    // folder. There the path is refused: the name opens nothing and
    // ActivateLogFile fails, so the next candidate is tried.
    if (file.folder >= 0) close(file.folder);
    if (file.reserved >= 0) close(file.reserved);
    file.folder = file.reserved = -1;
    if (file.shared) file.name.clear();
    return file;
  }
  name = reservedName;
  name += '/';
  name += fileName;
  file.name.swap(name);
  return file;
}

bool ActivateLogFile(const LogFile& file) {
  if (file.reserved < 0) return !file.shared;
  const bool moved = dup3(file.folder, file.reserved, O_CLOEXEC) == file.reserved;
  close(file.folder);
  return moved;
}

bool AcceptLogFile(const LogFile& file, int descriptor) {
  if (!file.shared) return true;
  if (!IsAcceptedSharedFile(descriptor)) return false;
  // O_NONBLOCK only guarded the open; writes block as usual.
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void ReleaseLogFile(const LogFile& file) {
  // The folder's own descriptor is gone: ActivateLogFile closed it.
  if (file.reserved >= 0) close(file.reserved);
}

}  // namespace platform
