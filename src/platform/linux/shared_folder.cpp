// The acceptance rule for files in folders that other users can write.
#include "platform/linux/shared_folder.h"

#include <unistd.h>

namespace platform {

bool IsSharedFolder(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || folder.st_uid != geteuid();
}

bool IsAcceptedSharedFile(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         status.st_nlink == 1;
}

}  // namespace platform
