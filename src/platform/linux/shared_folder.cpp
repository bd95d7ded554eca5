// The acceptance rule for files in folders that other users can write.
#include "platform/linux/shared_folder.h"

#include <unistd.h>

namespace platform {

// A folder that another user owns counts as shared even with no group or other write bit, because
// its owner can still change the names in it.
bool IsSharedFolder(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || folder.st_uid != geteuid();
}

const char* SharedFileRefusal(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return "not a plain file";
  // A file owned by root passes here as well as one of the effective user.
  if (file.st_uid != geteuid() && file.st_uid != 0) return "owned by another user";
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  // One link only: any second name could be a link planted in the folder.
  if (file.st_nlink != 1) return "has another name (a hard link)";
  return nullptr;
}

bool IsAcceptedSharedFile(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && SharedFileRefusal(status) == nullptr;
}

// Unlike IsSharedFolder, a folder owned by root with no group or other write bit is not counted
// here.
bool IsWritableByOthers(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         (folder.st_uid != geteuid() && folder.st_uid != 0);
}

bool IsOwnFolder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && folder.st_uid == geteuid();
}

}  // namespace platform
