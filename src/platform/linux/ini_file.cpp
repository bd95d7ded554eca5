// GetPrivateProfileIntA on Linux: the INI file read with the Windows rules
// (ini_reader.h), only when it is a plain file, and in a folder other users
// can write only when it passes the shared-folder rule (shared_folder.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/ini_reader.h"
#include "platform/inspection.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/shared_folder.h"
#include "platform/platform.h"

namespace platform {
namespace {

// The text of the INI file `fileName`, at most kMaxProfileSize bytes; false
// when it is missing, cannot be read or is refused (then `refusal` says why
// when there is a file to refuse).
bool ReadIniText(const char* fileName, std::string* text, const char** refusal) {
  const std::string path = fileName;
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const Descriptor folder{open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  struct stat status {};
  if (folder.fd < 0 || fstat(folder.fd, &status) != 0) return false;
  const bool shared = IsSharedFolder(status);
  // O_NOCTTY: a terminal under the name (a symlink to another user's
  // pseudo-terminal) would otherwise become the controlling terminal of a
  // host that has none, and its owner could signal the host. O_NONBLOCK:
  // opening a FIFO would wait for a writer, a serial line for its carrier.
  // In a shared folder a symlink is never followed: its target is whatever
  // another user chose.
  const Descriptor file{
      openat(folder.fd, name.c_str(),
             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (shared ? O_NOFOLLOW : 0))};
  if (file.fd < 0) {
    if (errno == ELOOP && shared) *refusal = "a symbolic link in a folder other users can write";
    // A socket under the name opens as nothing.
    if (errno == ENXIO) *refusal = "not a plain file";
    return false;
  }
  if (fstat(file.fd, &status) != 0) return false;
  // Only a plain file is read, as on Windows: a folder under the name made
  // std::ifstream throw from its read.
  if (shared) {
    *refusal = SharedFileRefusal(status);
  } else if (!S_ISREG(status.st_mode)) {
    *refusal = "not a plain file";
  }
  if (*refusal != nullptr) return false;
  // At most kMaxProfileSize bytes: a huge (or sparse) file costs no more.
  char chunk[4096];
  while (text->size() < kMaxProfileSize) {
    const std::size_t wanted = std::min(sizeof chunk, kMaxProfileSize - text->size());
    const ssize_t n = read(file.fd, chunk, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::uint32_t GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                    const char* fileName) {
  std::string text;
  const char* refusal = nullptr;
  const bool read = ReadIniText(fileName, &text, &refusal);
  if (refusal != nullptr) {
    NoteProfileRefused(fileName, refusal);
  } else {
    NoteProfileRead(fileName);
  }
  if (!read) return static_cast<std::uint32_t>(defaultValue);
  return ReadProfileInt(text, section, key, defaultValue);
}

}  // namespace platform
