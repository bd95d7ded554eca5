// The temporary folder on Linux: $TMPDIR, else a folder of the user's own,
// never the shared /tmp itself, where another user could plant the files the
// library reads and writes.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/inspection.h"
#include "platform/platform.h"
#include "platform/text_query.h"

namespace platform {

namespace {

// A folder that only this user can change: a real folder (no symlink) that
// the effective user owns and nobody else may write.
bool IsPrivateFolder(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The first (by name) folder of this user's own among the /tmp entries
// named `prefix`..., or the empty text.
std::string FindPrivateFolder(const std::string& prefix) {
  // Closed on every way out, running out of memory included.
  const std::unique_ptr<DIR, int (*)(DIR*)> tmp(opendir("/tmp"), closedir);
  if (tmp == nullptr) return {};
  std::string found;
  while (const dirent* entry = readdir(tmp.get())) {
    const std::string path = std::string("/tmp/") + entry->d_name;
    if (path.compare(0, prefix.size(), prefix) == 0 && (found.empty() || path < found) &&
        IsPrivateFolder(path)) {
      found = path;
    }
  }
  return found;
}

// The user's private folder, ending with "/": $XDG_RUNTIME_DIR, else
// /tmp/devicecode-<uid>/ made with mode 0700. A /tmp/devicecode-<uid> that
// another user made first (or a symlink there) is never used; then one of
// ours named /tmp/devicecode-<uid>.XXXXXX is, made once rather than by every
// load. Empty when none can be had: a folder inside another user's would
// let that user plant the option file. An inspection makes nothing and notes
// the folder it would make.
std::string PrivateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    std::string folder = runtime;
    return folder.back() == '/' ? folder : folder + '/';
  }
  const std::string folder = "/tmp/devicecode-" + std::to_string(geteuid());
  if (Inspecting()) {
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 && errno == ENOENT) {
      NoteFolderCreation(folder + '/');
      return folder + '/';
    }
  } else {
    // One that exists already is judged below like a new one.
    mkdir(folder.c_str(), 0700);
  }
  if (IsPrivateFolder(folder)) return folder + '/';
  const std::string made = FindPrivateFolder(folder + '.');
  if (!made.empty()) return made + '/';
  std::string unique = folder + ".XXXXXX";
  if (Inspecting()) {
    NoteFolderCreation(unique + '/');
  } else if (mkdtemp(&unique[0]) == nullptr) {
    return {};
  }
  return unique + '/';
}

}  // namespace

std::uint32_t GetTempPathA(std::uint32_t size, char* buffer) {
  // Only an absolute path to a folder counts: a relative one would name a
  // folder of whatever the host's working directory is.
  const char* variable = std::getenv("TMPDIR");
  struct stat status {};
  std::string folder;
  if (variable != nullptr && variable[0] == '/' && stat(variable, &status) == 0 &&
      S_ISDIR(status.st_mode)) {
    folder = variable;
    if (folder.back() != '/') folder += '/';
  } else {
    folder = PrivateFolder();
    if (folder.empty()) return 0;
  }
  return CopyOut(folder, buffer, size);
}

std::string GetFallbackTempRoot() { return PrivateFolder(); }

}  // namespace platform
