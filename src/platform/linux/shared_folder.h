// What the library trusts in a folder that another user can write (a sticky
// /tmp, a Logs or Config folder with group or other write): the one rule for
// every file it reads or writes there.
#pragma once

#include <sys/stat.h>

namespace platform {

// Whether another user can change what a name in this folder refers to.
bool IsSharedFolder(const struct stat& folder);

// Why a file with this status may not be used although its folder is shared,
// or null when it may: it must be a plain file of this user (or root) that
// no other user may write, with no other name. A hard link planted under the
// name would otherwise make the library write into (or read) another file,
// and a file others may write could be changed under it.
const char* SharedFileRefusal(const struct stat& file);

// Whether the file open as `descriptor` may be used although its folder is
// shared (SharedFileRefusal).
bool IsAcceptedSharedFile(int descriptor);

// Whether a user other than this one and root can change what a name in
// this folder refers to: then a folder met there is used only when
// IsOwnFolder.
bool IsWritableByOthers(const struct stat& folder);

// Whether a folder met in such a folder may hold the library's files: a
// real folder (the caller opened it without following a symlink) of this
// user.
bool IsOwnFolder(const struct stat& folder);

}  // namespace platform
