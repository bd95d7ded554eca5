// GetPrivateProfileIntA on Linux: the INI file read with the Windows rules
// (ini_reader.h), and only when it is a plain file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/ini_reader.h"
#include "platform/inspection.h"
#include "platform/platform.h"

namespace platform {

std::uint32_t GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                    const char* fileName) {
  NoteProfileRead(fileName);
  const auto fallback = static_cast<std::uint32_t>(defaultValue);
  // Only a plain file is read, as on Windows: a folder under the name made
  // std::ifstream throw from its read, and opening a FIFO would wait for a
  // writer (O_NONBLOCK opens it at once, then it is refused).
  const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fallback;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return fallback;
  // At most kMaxProfileSize bytes: a huge (or sparse) file costs no more.
  std::string text;
  char chunk[4096];
  while (text.size() < kMaxProfileSize) {
    const std::size_t wanted = std::min(sizeof chunk, kMaxProfileSize - text.size());
    const ssize_t n = read(fd, chunk, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fallback;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return ReadProfileInt(text, section, key, defaultValue);
}

}  // namespace platform
